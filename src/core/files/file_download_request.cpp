/*
 * Turns download requests, files in progress and their kinds into JSON, text and hashes, and reads
 * the JSON back. The table kKinds links each kind to its name and extension and is used in both
 * directions: by index from the enum, by search from a name. The fromJson functions take each
 * field through the small readers above them, so a missing or mistyped field ends in a TypeError
 * naming the type and the key. toString drops the URL's query, while toJson keeps the URL whole,
 * so its output must not go into a log.
 */
#include "core/files/file_download_request.h"

#include "core/errors.h"
#include "core/url_redaction.h"

#include <array>
#include <charconv>
#include <utility>

namespace qh::core {

namespace {

// The views point at string literals, so the names and extensions handed out to callers stay valid
// for the whole run.
struct KindInfo {
    FileDownloadType type;
    std::string_view name;
    std::string_view extension;
};

// Rows must follow the enum's declaration order, because info() uses the enum value as the index:
// tarDelta is 2 and takes the third row. A new kind needs its row at the same position and a
// higher kFileDownloadTypeCount; if only the count grows, the array ends in a row with an empty
// name.
constexpr std::array<KindInfo, kFileDownloadTypeCount> kKinds = {{
    {FileDownloadType::blend, "blend", ".blend"},
    {FileDownloadType::tarZst, "tarZst", ".tar_zst"},
    {FileDownloadType::tarDelta, "tarDelta", ".tar_delta"},
    {FileDownloadType::tar, "tar", ".tar"},
    {FileDownloadType::zip, "zip", ".zip"},
    {FileDownloadType::mp4, "mp4", ".mp4"},
    {FileDownloadType::wav, "wav", ".wav"},
    {FileDownloadType::jpg, "jpg", ".jpg"},
    {FileDownloadType::png, "png", ".png"},
    {FileDownloadType::exr, "exr", ".exr"},
    {FileDownloadType::json, "json", ".json"},
    {FileDownloadType::hdr, "hdr", ".hdr"},
    {FileDownloadType::glb, "glb", ".glb"},
    {FileDownloadType::mov, "mov", ".mov"},
    {FileDownloadType::m3u8, "m3u8", ".m3u8"},
}};

const KindInfo& info(FileDownloadType type)
{
    // at() throws std::out_of_range for a value beyond the table, such as a bad cast.
    return kKinds.at(static_cast<std::size_t>(type));
}

std::string orNull(const std::optional<std::string>& s)
{
    return s ? *s : std::string("null");
}

Json orJsonNull(const std::optional<std::string>& s)
{
    return s ? Json(*s) : Json(nullptr);
}

// A real as its shortest round-trip text, always with a fraction or an
// exponent ("0.0", "0.25", "1.0"), the way progress prints in log lines.
std::string realText(double v)
{
    std::array<char, 32> buf{};
    // The shortest text of a double has at most 24 characters, so the buffer is large enough.
    // to_chars ignores the locale, so the decimal sign is a point everywhere.
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
    std::string s(buf.data(), ec == std::errc() ? end : buf.data());
    // 1 prints as "1" and becomes "1.0", while "0.25" and "1e+30" stay as they are. The "n" keeps
    // "nan" and "inf" from getting a fraction.
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// An explicit null counts as missing. The result refers into j and is valid only while j lives
// unchanged.
const Json& required(const Json& j, const char* type, const char* key)
{
    if (!j.is_object()) {
        throw TypeError(std::string(type) + " must be a JSON object, not " + j.type_name());
    }
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        throw TypeError(std::string(type) + ": \"" + key + "\" is required");
    }
    return *it;
}

std::string requiredText(const Json& j, const char* type, const char* key)
{
    const Json& v = required(j, type, key);
    if (!v.is_string()) {
        throw TypeError(std::string(type) + ": \"" + key + "\" must be a string, not " + v.type_name());
    }
    return v.get<std::string>();
}

// A missing key and a null both give nullopt. Callers read required fields from j first, so j is
// known to be an object here.
std::optional<std::string> optionalText(const Json& j, const char* type, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw TypeError(std::string(type) + ": \"" + key + "\" must be a string, not " + it->type_name());
    }
    return it->get<std::string>();
}

template<typename T>
void combine(std::size_t& seed, const T& v)
{
    seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

std::string_view getExtension(FileDownloadType type)
{
    return info(type).extension;
}

std::string_view fileDownloadTypeName(FileDownloadType type)
{
    return info(type).name;
}

FileDownloadType fileDownloadTypeFromName(std::string_view name)
{
    // The match is exact and respects case: "tarZst" is found, while the extension's spelling
    // "tar_zst" is not.
    for (const KindInfo& k : kKinds) {
        if (k.name == name) {
            return k.type;
        }
    }
    throw ArgumentError("Unknown FileDownloadType: " + std::string(name));
}

std::string toString(FileDownloadType type)
{
    return "FileDownloadType." + std::string(fileDownloadTypeName(type)) + "()";
}

Json FileDownloadRequest::toJson() const
{
    Json j = Json::object();
    j["checksum"] = checksum;
    j["file_type"] = std::string(fileDownloadTypeName(fileType));
    j["url"] = url;
    j["url_expires_at"] = DateTimeHelpers::toIso8601(urlExpiresAt);
    // The key is written even without a path, as null, which optionalText reads back as nullopt.
    j["extract_zip_path"] = orJsonNull(extractZipPath);
    return j;
}

FileDownloadRequest FileDownloadRequest::fromJson(const Json& j)
{
    constexpr const char* kType = "FileDownloadRequest";
    FileDownloadRequest r;
    // The fields are read in this order, so with several bad ones the first decides which error is
    // thrown.
    r.checksum = requiredText(j, kType, "checksum");
    r.fileType = fileDownloadTypeFromName(requiredText(j, kType, "file_type"));
    r.url = requiredText(j, kType, "url");
    r.urlExpiresAt = DateTimeHelpers::parse(requiredText(j, kType, "url_expires_at"));
    r.extractZipPath = optionalText(j, kType, "extract_zip_path");
    return r;
}

std::string FileDownloadRequest::toString() const
{
    // The kind's toString needs its full qualification, because the member toString hides the free
    // function in here.
    return "FileDownloadRequest(checksum: " + checksum + ", fileType: " + qh::core::toString(fileType) +
           ", url: " + redactUrlQuery(url) + ", urlExpiresAt: " + DateTimeHelpers::toIso8601(urlExpiresAt) +
           ", extractZipPath: " + orNull(extractZipPath) + ")";
}

Json DownloadingFile::toJson() const
{
    Json j = Json::object();
    j["request"] = request.toJson();
    j["progress"] = progress;
    j["file_path"] = filePath;
    j["download_file_path"] = downloadFilePath;
    // Separate from the path inside request: the two may differ, and both are written and read
    // back.
    j["extract_zip_path"] = orJsonNull(extractZipPath);
    return j;
}

DownloadingFile DownloadingFile::fromJson(const Json& j)
{
    constexpr const char* kType = "DownloadingFile";
    DownloadingFile f;
    f.request = FileDownloadRequest::fromJson(required(j, kType, "request"));
    const Json& p = required(j, kType, "progress");
    // A whole number passes too, so a progress stored as 1 reads back as 1.0.
    if (!p.is_number()) {
        throw TypeError(std::string(kType) + ": \"progress\" must be a number, not " + p.type_name());
    }
    f.progress = p.get<double>();
    f.filePath = requiredText(j, kType, "file_path");
    f.downloadFilePath = requiredText(j, kType, "download_file_path");
    f.extractZipPath = optionalText(j, kType, "extract_zip_path");
    return f;
}

std::string DownloadingFile::toString() const
{
    return "DownloadingFile(request: " + request.toString() + ", progress: " + realText(progress) +
           ", filePath: " + filePath + ", downloadFilePath: " + downloadFilePath +
           ", extractZipPath: " + orNull(extractZipPath) + ")";
}

} // namespace qh::core

std::size_t std::hash<qh::core::FileDownloadRequest>::operator()(const qh::core::FileDownloadRequest& r) const noexcept
{
    std::size_t seed = 0;
    qh::core::combine(seed, r.checksum);
    qh::core::combine(seed, static_cast<int>(r.fileType));
    qh::core::combine(seed, r.url);
    // The time point is hashed through its tick count, a plain number that std::hash accepts.
    qh::core::combine(seed, r.urlExpiresAt.time_since_epoch().count());
    // std::hash covers an empty optional itself, so no check is needed.
    qh::core::combine(seed, r.extractZipPath);
    return seed;
}

std::size_t std::hash<qh::core::DownloadingFile>::operator()(const qh::core::DownloadingFile& f) const noexcept
{
    std::size_t seed = std::hash<qh::core::FileDownloadRequest>{}(f.request);
    // Progress is included because operator== compares it as well. A file used as a key in a hash
    // container must therefore not have its progress changed in place.
    qh::core::combine(seed, f.progress);
    qh::core::combine(seed, f.filePath);
    qh::core::combine(seed, f.downloadFilePath);
    qh::core::combine(seed, f.extractZipPath);
    return seed;
}

/*
 * Checks the value types that describe a download: the file kinds, the request, a download in
 * progress and the failures. Requests must compare and hash by all their fields, and survive a
 * trip through JSON unchanged. The two output forms differ on purpose in what they show: toString
 * replaces the URL's query with a marker, while toJson keeps the whole URL so that the request can
 * be rebuilt from it.
 */
#include "core/errors.h"
#include "core/files/file_download_failure.h"
#include "core/files/file_download_request.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace qh::core;
using namespace std::chrono;

namespace {

// Returns equal values on every call, which the tests use to compare separately built requests.
// extractZipPath stays unset, so tests that need it set it themselves.
FileDownloadRequest request()
{
    FileDownloadRequest r;
    r.checksum = "1B2M2Y8AsgTpgAmY7PhCfg==";
    r.fileType = FileDownloadType::tarZst;
    r.url = "https://cdn.example/v/base.tar_zst?Expires=1&Signature=secret&Key-Pair-Id=k";
    r.urlExpiresAt = Instant(sys_days(2024y / 5 / 1) + hours(10));
    return r;
}

} // namespace

TEST(FileDownloadType, FifteenKindsWithFixedExtensions)
{
    struct Case {
        FileDownloadType type;
        const char* extension;
        const char* text;
    };
    const Case cases[] = {
        {FileDownloadType::blend, ".blend", "FileDownloadType.blend()"},
        {FileDownloadType::tarZst, ".tar_zst", "FileDownloadType.tarZst()"},
        {FileDownloadType::tarDelta, ".tar_delta", "FileDownloadType.tarDelta()"},
        {FileDownloadType::tar, ".tar", "FileDownloadType.tar()"},
        {FileDownloadType::zip, ".zip", "FileDownloadType.zip()"},
        {FileDownloadType::mp4, ".mp4", "FileDownloadType.mp4()"},
        {FileDownloadType::wav, ".wav", "FileDownloadType.wav()"},
        {FileDownloadType::jpg, ".jpg", "FileDownloadType.jpg()"},
        {FileDownloadType::png, ".png", "FileDownloadType.png()"},
        {FileDownloadType::exr, ".exr", "FileDownloadType.exr()"},
        {FileDownloadType::json, ".json", "FileDownloadType.json()"},
        {FileDownloadType::hdr, ".hdr", "FileDownloadType.hdr()"},
        {FileDownloadType::glb, ".glb", "FileDownloadType.glb()"},
        {FileDownloadType::mov, ".mov", "FileDownloadType.mov()"},
        {FileDownloadType::m3u8, ".m3u8", "FileDownloadType.m3u8()"},
    };
    // A kind added to the count without a row here stops the build, so the table can't fall behind
    // unnoticed.
    static_assert(std::size(cases) == kFileDownloadTypeCount);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(getExtension(c.type), c.extension);
        EXPECT_EQ(toString(c.type), c.text);
        // The name is a third spelling, besides the extension and the text form, and must map back
        // to the same kind.
        EXPECT_EQ(fileDownloadTypeFromName(fileDownloadTypeName(c.type)), c.type);
    }
    // The extension without its dot is not a name, so it can't be used for the lookup.
    EXPECT_THROW(fileDownloadTypeFromName("tar_zst"), ArgumentError);
    EXPECT_THROW(fileDownloadTypeFromName(""), ArgumentError);
}

TEST(FileDownloadRequest, EqualityCoversEveryField)
{
    const FileDownloadRequest base = request();
    // Copies the base and applies a single change, so each variant differs from it in one field
    // and a failure points at that field.
    auto other = [&](auto change) {
        FileDownloadRequest r = base;
        change(r);
        return r;
    };
    const FileDownloadRequest variants[] = {
        other([](auto& r) { r.checksum = "AAAAAAAAAAAAAAAAAAAAAA=="; }),
        other([](auto& r) { r.fileType = FileDownloadType::tarDelta; }),
        other([](auto& r) { r.url = "https://cdn.example/v/base.tar_zst?Expires=2"; }),
        other([](auto& r) { r.urlExpiresAt += microseconds(1); }),
        other([](auto& r) { r.extractZipPath = "/deps/x"; }),
    };
    // The two requests are built separately but equal, so they must hash alike and collapse into
    // one entry.
    std::unordered_set<FileDownloadRequest> set{base, request()};
    EXPECT_EQ(set.size(), 1u);
    for (const auto& v : variants) {
        EXPECT_NE(v, base);
        set.insert(v);
    }
    // One base plus five variants gives six entries. A field left out of equality would make its
    // variant count as a duplicate.
    EXPECT_EQ(set.size(), 1u + std::size(variants));
}

TEST(FileDownloadRequest, TextFormsCarryNoUrlQuery)
{
    FileDownloadRequest r = request();
    EXPECT_EQ(r.toString(), "FileDownloadRequest(checksum: 1B2M2Y8AsgTpgAmY7PhCfg==, fileType: FileDownloadType.tarZst(), "
                            "url: https://cdn.example/v/base.tar_zst?<redacted>, urlExpiresAt: 2024-05-01T10:00:00.000Z, "
                            "extractZipPath: null)");
    // The members are filled by position: request, progress, file path, download path and zip
    // path.
    DownloadingFile f{r, 0.25, "/deps/x[Quorvel].tar_zst", "/tmp/downloads/uuid", std::nullopt};
    const std::string text = f.toString();
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find(", progress: 0.25, filePath: /deps/x[Quorvel].tar_zst, downloadFilePath: /tmp/downloads/uuid, "
                        "extractZipPath: null)"),
              std::string::npos)
        << text;
    // Whole numbers must keep a decimal part, so 1.0 prints as "1.0" and not "1". Negative
    // progress is printed as it stands, without clamping.
    for (double p : {0.0, 1.0, -2.0}) {
        f.progress = p;
        EXPECT_NE(f.toString().find("progress: " + std::string(p == 0 ? "0.0" : p == 1 ? "1.0" : "-2.0") + ","),
                  std::string::npos);
    }

    // The URL reaches the message in different ways: as an argument of its own, in the middle of a
    // sentence and at the end. The query must be cut out in each case. In the second, only the
    // text up to the blank goes, so " failed" survives.
    const FileDownloadFailure failures[] = {
        FileDownloadFailure::checksumMismatchAt("a==", "b==", r.url),
        FileDownloadFailure::downloadFilesError("GET " + r.url + " failed"),
        FileDownloadFailure::unknown("Exception: " + r.url),
    };
    // The entries follow the order of failures, since the loop pairs them by index.
    // downloadFilesError has no kind of its own and shows up as unknown with a prefix.
    const char* expected[] = {
        "FileDownloadFailure.checksumMismatch(message: Checksum mismatch for a==!=b== at "
        "https://cdn.example/v/base.tar_zst?<redacted>)",
        "FileDownloadFailure.unknown(message: downloadFiles error GET https://cdn.example/v/base.tar_zst?<redacted> "
        "failed)",
        "FileDownloadFailure.unknown(message: Exception: https://cdn.example/v/base.tar_zst?<redacted>)",
    };
    for (std::size_t i = 0; i < std::size(failures); ++i) {
        EXPECT_EQ(failures[i].toString(), expected[i]);
    }
    EXPECT_EQ(FileDownloadFailure::checksumMismatch("a", "b").message, "checksum mismatch a!=b");
    EXPECT_EQ(FileDownloadFailure::noFilesToDownload().toString(),
              "FileDownloadFailure.downloadFailure(message: No files to download for batch export)");
}

TEST(FileDownloadRequest, JsonRoundTripAndMalformedInput)
{
    FileDownloadRequest r = request();
    r.fileType = FileDownloadType::zip;
    r.extractZipPath = "/deps/d41d8cd98f00b204e9800998ecf8427e";
    EXPECT_EQ(FileDownloadRequest::fromJson(r.toJson()), r);
    // Comparing the dumped text fixes the key order as well as the values: extract_zip_path comes
    // last, not in alphabetical place. The URL is expected with its full query.
    EXPECT_EQ(r.toJson().dump(),
              R"({"checksum":"1B2M2Y8AsgTpgAmY7PhCfg==","file_type":"zip","url":")" + r.url +
                  R"(","url_expires_at":"2024-05-01T10:00:00.000Z","extract_zip_path":"/deps/d41d8cd98f00b204e9800998ecf8427e"})");
    const DownloadingFile f{r, 0.5, "/deps/f", "/tmp/d", r.extractZipPath};
    EXPECT_EQ(DownloadingFile::fromJson(f.toJson()), f);

    // A complete, valid object, so each change made below is the sole reason for a refusal.
    const Json good = request().toJson();
    auto without = [&](const char* key) {
        Json j = good;
        j.erase(key);
        return j;
    };
    auto with = [&](const char* key, Json v) {
        Json j = good;
        j[key] = std::move(v);
        return j;
    };
    // Leaving out extract_zip_path is not among the refusals, but giving it a value of the wrong
    // type is. The file type is refused in its extension spelling here too.
    const Json bad[] = {
        Json::array(), without("checksum"), without("file_type"), without("url"), without("url_expires_at"),
        with("checksum", 5), with("file_type", "tar_zst"), with("url_expires_at", "yesterday"),
        with("extract_zip_path", false),
    };
    for (const Json& j : bad) {
        SCOPED_TRACE(j.dump());
        EXPECT_ANY_THROW(FileDownloadRequest::fromJson(j));
    }
    // The nested request is valid, so the error has to come from the outer object's own fields.
    EXPECT_THROW(DownloadingFile::fromJson(Json{{"request", good}, {"progress", "1"}}), TypeError);
}

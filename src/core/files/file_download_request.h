#pragma once
// What a download into the dependency store is made of: the request for one
// file, the kind that fixes its extension and a file being fetched (why a
// download of several files failed: core/files/file_download_failure.h).
// Plain values compared field by field.
//
// Text forms and failure messages never carry a URL's query: the query of a
// signed URL is its credential.

#include "core/date_time.h"
#include "core/json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qh::core {

// Declaration order is part of the type: it is the order the kinds are listed in.
enum class FileDownloadType {
    blend,
    tarZst,
    tarDelta,
    tar,
    zip,
    mp4,
    wav,
    jpg,
    png,
    exr,
    json,
    hdr,
    glb,
    mov,
    m3u8,
};

inline constexpr int kFileDownloadTypeCount = 15;

// The extension with its dot: ".tar_zst", ".tar_delta", ".hdr" ...
std::string_view getExtension(FileDownloadType type);
// The kind's name as in code: "tarZst".
std::string_view fileDownloadTypeName(FileDownloadType type);
// Throws ArgumentError for a name of no kind.
FileDownloadType fileDownloadTypeFromName(std::string_view name);
// "FileDownloadType.tarZst()"
std::string toString(FileDownloadType type);

struct FileDownloadRequest {
    // Base64 MD5 of the file, exactly as the service sends it.
    std::string checksum;
    FileDownloadType fileType = FileDownloadType::blend;
    // Signed URL; empty for requests made only to compute a store path.
    std::string url;
    // Carried and compared; a request is fetched whatever its expiry.
    Instant urlExpiresAt{};
    // Where a downloaded ZIP is unpacked (depth archives of video takes only).
    std::optional<std::string> extractZipPath;

    friend bool operator==(const FileDownloadRequest&, const FileDownloadRequest&) = default;

    // {"checksum", "file_type", "url", "url_expires_at", "extract_zip_path"};
    // the kind by its name, the expiry as ISO 8601 UTC. fromJson throws
    // TypeError / FormatError / ArgumentError for missing or malformed fields.
    Json toJson() const;
    static FileDownloadRequest fromJson(const Json& json);

    std::string toString() const;
};

struct DownloadingFile {
    FileDownloadRequest request;
    // 0 before the first byte, received / announced total while running, 1
    // once complete and verified (or already in the store).
    double progress = 0;
    // Final path in the dependency store.
    std::string filePath;
    // The temporary file the bytes go to: a fresh UUID in the download folder.
    std::string downloadFilePath;
    std::optional<std::string> extractZipPath;

    friend bool operator==(const DownloadingFile&, const DownloadingFile&) = default;

    Json toJson() const;
    static DownloadingFile fromJson(const Json& json);

    std::string toString() const;
};

} // namespace qh::core

template<>
struct std::hash<qh::core::FileDownloadRequest> {
    std::size_t operator()(const qh::core::FileDownloadRequest& r) const noexcept;
};

template<>
struct std::hash<qh::core::DownloadingFile> {
    std::size_t operator()(const qh::core::DownloadingFile& f) const noexcept;
};

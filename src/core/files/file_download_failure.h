#pragma once
// How a download failed, as the download and export states carry it. Its
// messages lose their secrets through core/redact.h, which needs Qt.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qh::core {

struct FileDownloadFailure {
    enum class Kind { checksumMismatch, downloadFailure, unknown };

    Kind kind = Kind::unknown;
    std::string message;

    // "Checksum mismatch for <expected>!=<actual> at <url without query>"
    static FileDownloadFailure checksumMismatchAt(std::string_view expected, std::string_view actual,
                                                  std::string_view url);
    // "checksum mismatch <expected>!=<actual>"
    static FileDownloadFailure checksumMismatch(std::string_view expected, std::string_view actual);
    // "No files to download for batch export"
    static FileDownloadFailure noFilesToDownload();
    // "downloadFiles error <error>", the error's secrets (URL queries, tokens) removed.
    static FileDownloadFailure downloadFilesError(std::string_view error);
    // Any other error's text form, its secrets removed.
    static FileDownloadFailure unknown(std::string_view errorText);

    friend bool operator==(const FileDownloadFailure&, const FileDownloadFailure&) = default;

    // "FileDownloadFailure.checksumMismatch(message: ...)"
    std::string toString() const;
};

} // namespace qh::core

template <>
struct std::hash<qh::core::FileDownloadFailure> {
    std::size_t operator()(const qh::core::FileDownloadFailure& f) const noexcept;
};

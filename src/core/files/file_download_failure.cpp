/*
 * Makes failure values and strips secrets while the message is built, so that toString and the
 * hash can use the stored message as it is. A URL goes through redactUrlQuery and free error text
 * through redactSecrets; checksums are copied unchanged.
 */
#include "core/files/file_download_failure.h"

#include "core/redact.h"
#include "core/url_redaction.h"

namespace qh::core {

namespace {

template <typename T>
void combine(std::size_t& seed, const T& v)
{
    // The shifted seed makes the result depend on the order of the fields as well as on their
    // values.
    seed ^= std::hash<T>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace

FileDownloadFailure FileDownloadFailure::checksumMismatchAt(std::string_view expected, std::string_view actual,
                                                            std::string_view url)
{
    return {Kind::checksumMismatch,
            "Checksum mismatch for " + std::string(expected) + "!=" + std::string(actual) + " at "
                + redactUrlQuery(url)};
}

FileDownloadFailure FileDownloadFailure::checksumMismatch(std::string_view expected, std::string_view actual)
{
    return {Kind::checksumMismatch, "checksum mismatch " + std::string(expected) + "!=" + std::string(actual)};
}

FileDownloadFailure FileDownloadFailure::noFilesToDownload()
{
    return {Kind::downloadFailure, "No files to download for batch export"};
}

FileDownloadFailure FileDownloadFailure::downloadFilesError(std::string_view error)
{
    // The kind stays unknown, so only the message prefix tells this failure from one made by
    // unknown().
    return {Kind::unknown, "downloadFiles error " + redactSecrets(error)};
}

FileDownloadFailure FileDownloadFailure::unknown(std::string_view errorText)
{
    return {Kind::unknown, redactSecrets(errorText)};
}

std::string FileDownloadFailure::toString() const
{
    // This start value serves Kind::unknown and also a number outside the enumerators.
    const char* variant = "unknown";
    switch (kind) {
    case Kind::checksumMismatch:
        variant = "checksumMismatch";
        break;
    case Kind::downloadFailure:
        variant = "downloadFailure";
        break;
    case Kind::unknown:
        break;
    }
    return "FileDownloadFailure." + std::string(variant) + "(message: " + message + ")";
}

} // namespace qh::core

std::size_t std::hash<qh::core::FileDownloadFailure>::operator()(const qh::core::FileDownloadFailure& f) const noexcept
{
    // Both fields that operator== compares are mixed in, so equal failures hash alike.
    std::size_t seed = 0;
    qh::core::combine(seed, static_cast<int>(f.kind));
    qh::core::combine(seed, f.message);
    return seed;
}

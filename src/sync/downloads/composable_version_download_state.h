#pragma once
// The state of one composable version's dependency download.

#include "core/date_time.h"
#include "core/files/file_download_failure.h"
#include "core/files/file_download_request.h"
#include "entity/failure.h"
#include "model/composable_version.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qh::sync {

// The error of the last failed attempt: its text and the local time.
using DownloadError = entity::Failure;

struct VersionNotDownloaded {
    std::optional<DownloadError> error;
    friend bool operator==(const VersionNotDownloaded&, const VersionNotDownloaded&) = default;
};

struct VersionDownloading {
    model::ComposableVersion data;
    // The mean of the files' progress, or kMismatchProgress after a checksum mismatch.
    double progress = 0;
    // Only the files being fetched, in the order of the dependency set.
    std::vector<core::DownloadingFile> downloadingFiles;
    std::optional<core::FileDownloadFailure> downloadFailure;
    // A running file's server announced no length: its bytes arrive but the
    // progress of the whole cannot be told, so the view shows no percentage.
    bool indeterminate = false;
    friend bool operator==(const VersionDownloading&, const VersionDownloading&) = default;
};

struct ComposableVersionDownloadState {
    static constexpr double kMismatchProgress = -2;

    std::variant<VersionNotDownloaded, VersionDownloading> value;

    const VersionDownloading* downloading() const { return std::get_if<VersionDownloading>(&value); }
    // A download is running: downloading and not failed.
    bool isRunning() const { return downloading() && !downloading()->downloadFailure; }

    // "ComposableVersionDownloadState.notDownloaded(error: ...)" and
    // "ComposableVersionDownloadState.downloading(data: ..., progress: ..., downloadingFiles: [...], downloadFailure: ...)"
    std::string toString() const;

    friend bool operator==(const ComposableVersionDownloadState&, const ComposableVersionDownloadState&) = default;
};

} // namespace qh::sync

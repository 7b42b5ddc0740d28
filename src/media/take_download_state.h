#pragma once
// The state of one take's capture-file download.

#include "core/files/file_download_request.h"
#include "entity/failure.h"
#include "model/composable_version.h"
#include "model/take.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qh::media {

// The take and the scene version it was recorded in.
struct TakeDownloadData {
    model::Take take;
    model::ComposableVersion version;
    // "(<take>, <version>)"
    std::string toString() const;
    friend bool operator==(const TakeDownloadData&, const TakeDownloadData&) = default;
};

struct TakeDownloading {
    TakeDownloadData data;
    // The mean of the fetched files' progress; a file reaches 1 only once
    // its checksum matched.
    double progress = 0;
    // The files being fetched, in the order of the take's file set.
    std::vector<core::DownloadingFile> downloadingFiles;
    // A running file's server announced no length: the view shows bytes
    // arriving without a share of the whole.
    bool indeterminate = false;
    friend bool operator==(const TakeDownloading&, const TakeDownloading&) = default;
};

struct TakeNotDownloading {
    // The message and local time of the last failed attempt.
    std::optional<entity::Failure> error;
    friend bool operator==(const TakeNotDownloading&, const TakeNotDownloading&) = default;
};

struct TakeDownloadState {
    std::variant<TakeNotDownloading, TakeDownloading> value;

    const TakeDownloading* downloading() const { return std::get_if<TakeDownloading>(&value); }
    const TakeNotDownloading* notDownloading() const { return std::get_if<TakeNotDownloading>(&value); }

    // "TakeDownloadState.downloading(data: ..., progress: ..., downloadingFiles: [...])" and
    // "TakeDownloadState.notDownloading(error: ...)" ("null" without an error).
    std::string toString() const;

    friend bool operator==(const TakeDownloadState&, const TakeDownloadState&) = default;
};

} // namespace qh::media

template <>
struct std::hash<qh::media::TakeDownloadState> {
    std::size_t operator()(const qh::media::TakeDownloadState& s) const noexcept
    {
        return std::hash<std::string>()(s.toString());
    }
};

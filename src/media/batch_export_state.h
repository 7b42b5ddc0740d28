#pragma once
// Where the export of one render's output files stands: its artifacts being
// asked for, known, being fetched into a folder, done or failed.

#include "core/files/file_download_failure.h"
#include "core/files/file_download_request.h"
#include "model/render_artifact.h"

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qh::sync {
class TransferHandle;
}

namespace qh::media {

// The artifact query failed; its one case is "request".
struct RenderArtifactBatchExportFetchFailure {
    std::string message;
    // "RenderArtifactBatchExportFetchFailure.request(message: <message>)"
    std::string toString() const;
    bool operator==(const RenderArtifactBatchExportFetchFailure&) const = default;
};

// The artifacts in the order the service listed them, each once: the order
// decides which of two same-named files gets the "-2".
using RenderArtifactSet = std::vector<model::RenderArtifact>;

struct BatchExportUninitialized {
    bool operator==(const BatchExportUninitialized&) const = default;
};
struct BatchExportFetchingArtifacts {
    bool operator==(const BatchExportFetchingArtifacts&) const = default;
};
struct BatchExportFetchFailed {
    RenderArtifactBatchExportFetchFailure error;
    bool operator==(const BatchExportFetchFailed&) const = default;
};
struct BatchExportFetchDone {
    RenderArtifactSet renderArtifacts;
    bool operator==(const BatchExportFetchDone&) const = default;
};
struct BatchExportDownloading {
    RenderArtifactSet renderArtifacts;
    double progress = 0; // the mean of the entries' progress
    std::vector<core::DownloadingFile> downloadingFiles;
    // The running transfers, compared by identity.
    std::vector<std::shared_ptr<sync::TransferHandle>> downloadControllers;
    // Some transfer's server announced no length: its share, and so the
    // mean, cannot be told until it ends.
    bool indeterminate = false;
    // Every file is verified and they are being copied into the folder: the
    // export can no longer be undone, so it is no longer cancelled.
    bool copying = false;
    bool operator==(const BatchExportDownloading&) const = default;
};
struct BatchExportDownloadDone {
    RenderArtifactSet renderArtifacts;
    bool operator==(const BatchExportDownloadDone&) const = default;
};
struct BatchExportDownloadFailed {
    RenderArtifactSet renderArtifacts;
    core::FileDownloadFailure downloadFailure;
    bool operator==(const BatchExportDownloadFailed&) const = default;
};

class RenderArtifactBatchExportState {
public:
    using Variant =
        std::variant<BatchExportUninitialized, BatchExportFetchingArtifacts, BatchExportFetchFailed,
                     BatchExportFetchDone, BatchExportDownloading, BatchExportDownloadDone, BatchExportDownloadFailed>;

    RenderArtifactBatchExportState() = default;
    RenderArtifactBatchExportState(Variant value) : m_value(std::move(value)) {} // NOLINT(google-explicit-constructor)

    template <class V>
    bool is() const
    {
        return std::holds_alternative<V>(m_value);
    }
    template <class V>
    const V* as() const
    {
        return std::get_if<V>(&m_value);
    }
    const Variant& value() const { return m_value; }

    // "uninitialized", "fetchingArtifacts", ...
    std::string typeName() const;
    // "RenderArtifactBatchExportState.fetchDone(renderArtifacts: [...])"; no
    // signed URL ever appears in it.
    std::string toString() const;
    std::size_t hash() const { return std::hash<std::string>{}(toString()); }
    bool operator==(const RenderArtifactBatchExportState&) const = default;

private:
    Variant m_value;
};

} // namespace qh::media

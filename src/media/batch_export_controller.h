#pragma once
// Exports the output files of one render into a folder the user chose.
//
// The holder asks for the render's artifacts once, when it is created. An
// export fetches every chosen artifact at once into fresh temporary files,
// hashed while they are written, and moves them into the folder only when
// every one has matched its checksum: no file in the folder is ever
// half-written or unverified. File names are the prefix, "-" and the
// artifact's file name, made safe for every OS and kept inside the folder;
// artifacts that would share a name (frames of one kind) get "-2", "-3"
// before the extension, in the order the service listed them.
//
// A running export keeps its holder alive until it ends, so closing the
// dialog does not stop it and a dialog opened again meanwhile shows it.

#include "core/provider.h"
#include "core/state_holder.h"
#include "media/batch_export_state.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qh::sync {
struct TransferResult;
}

namespace qh::media {

class BatchExportController final : public core::StateHolder<RenderArtifactBatchExportState> {
public:
    BatchExportController(core::ProviderContainer& container, std::string renderUid);
    ~BatchExportController() override;

    const std::string& renderUid() const { return m_renderUid; }

    // Starts the artifact query; runs once, at creation.
    void fetchArtifacts();

    // Only in fetchDone (else throws core::UnhandledStateError); completes at
    // once and the export runs on. Types are compared by their case.
    QCoro::Task<void> downloadArtifacts(std::filesystem::path folder, std::vector<model::RenderArtifactType> types,
                                        std::string prefix);

    // In downloading: stops every transfer, deletes what they wrote and goes
    // back to uninitialized; once the verified files are being copied into
    // the folder (`copying`), does nothing, and the export ends as it ends;
    // in fetchingArtifacts: uninitialized. Else throws
    // core::UnhandledStateError.
    QCoro::Task<void> cancelDownload();

    // The file names an export gives the artifacts, in their order.
    static std::vector<std::string> exportFileNames(const RenderArtifactSet& artifacts, const std::string& prefix);

private:
    QCoro::Task<void> runFetch();
    QCoro::Task<void> runExport(std::vector<core::DownloadingFile> files, RenderArtifactSet kept,
                                std::uint64_t generation);
    QCoro::Task<void> startTransfers(std::vector<core::DownloadingFile> files, std::uint64_t generation);
    void handleProgressUpdate(const core::FileDownloadRequest& request, double fraction);
    // Bytes arrive for entry `index` whose total the server did not announce.
    void handleUnsizedProgress(std::size_t index);
    QCoro::Task<void> handleCompletedDownload(std::size_t index, sync::TransferResult result, std::uint64_t generation);
    void handleFailedTransfer(std::size_t index, const std::string& error, std::uint64_t generation);
    QCoro::Task<void> handleAllFilesDownloaded(std::uint64_t generation);
    void fail(const RenderArtifactSet& kept, const core::FileDownloadFailure& failure);
    // Cancels the transfers and deletes the temporary files of the running
    // export; the state is left to the caller.
    void stopTransfers();
    void keepAlive(bool on);

    core::ProviderContainer* m_container;
    std::string m_renderUid;
    std::vector<std::shared_ptr<sync::TransferHandle>> m_handles;
    std::set<std::size_t> m_verified; // entries whose file matched its checksum
    std::set<std::size_t> m_unsized;  // entries still running without a known total
    // Bumped when an export starts or stops, so that callbacks of an earlier
    // one never act on a later state.
    std::uint64_t m_generation = 0;
    // Between an accepted downloadArtifacts and its first state: a second
    // call then is refused like one outside fetchDone.
    bool m_exportStarting = false;
};

// Auto-disposed per render uid; a running export holds its own instance.
extern const core::FamilyProvider<BatchExportController, std::string> batchExportStateProvider;

} // namespace qh::media

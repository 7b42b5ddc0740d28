#pragma once
// Brings every file of one composable version's dependency set into the
// dependency store.
//
// Files already in the store with the right checksum stay; the others are
// fetched all at once into the temporary download folder under fresh names,
// hashed as they arrive, and moved into the store under their content names
// only when every one of them has matched its checksum. A cancel, a failure
// or a mismatch deletes the temporary files, so nothing unverified ever
// reaches the store. A download that is running is never started again by a
// second request; a failed one may be.

#include "core/provider.h"
#include "core/state_holder.h"
#include "sync/downloads/composable_version_download_state.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qh::sync {

class TransferHandle;
struct TransferResult;

class ComposableVersionDownloadController : public core::StateHolder<ComposableVersionDownloadState> {
public:
    ComposableVersionDownloadController(core::ProviderContainer& container, std::int64_t versionId);
    ~ComposableVersionDownloadController() override;

    std::int64_t versionId() const { return m_id; }

    // Records the uid in the user-downloaded list and starts the transfers;
    // completes once every transfer has started (the files arrive later).
    // Failures are stored in the state, never thrown.
    QCoro::Task<void> downloadComposable(model::ComposableVersion version);

    // Stops every transfer and deletes its file; only while downloading,
    // else throws core::UnhandledStateError.
    QCoro::Task<void> cancelDownload();

protected:
    void onDispose() override;

private:
    QCoro::Task<std::vector<core::DownloadingFile>> getFilesToDownload(const model::ComposableVersion& version);
    QCoro::Task<void> downloadFiles(std::vector<core::DownloadingFile> files, std::uint64_t generation);
    void handleProgressUpdate(const core::FileDownloadRequest& request, double fraction);
    void handleUnsizedProgress(const core::FileDownloadRequest& request);
    QCoro::Task<void> updateDownloadFileProgress(core::DownloadingFile file, double fraction);
    QCoro::Task<void> handleCompletedDownload(core::FileDownloadRequest request, TransferResult result);
    void handleFailedTransfer(const core::FileDownloadRequest& request, const std::string& error);
    QCoro::Task<void> completeDownload(std::vector<core::DownloadingFile> files);
    // Cancels every transfer, empties the handle list, forgets the running
    // download and deletes its temporary files; leaves the state alone.
    void stopTransfers();

    core::ProviderContainer* m_container;
    std::int64_t m_id;
    std::vector<std::shared_ptr<TransferHandle>> m_handles;
    // Bumped whenever a download starts or is stopped, so that callbacks and
    // starts of an earlier attempt never act on a later one.
    std::uint64_t m_generation = 0;
    // Checksums of the running files whose server announced no length.
    std::set<std::pair<std::string, core::FileDownloadType>> m_unsized;
};

// Kept alive per version id: a running download outlives the views that show it.
extern const core::FamilyProvider<ComposableVersionDownloadController, std::int64_t>
    composableVersionDownloadStateControllerProvider;

} // namespace qh::sync

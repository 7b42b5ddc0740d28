#pragma once
// Brings one take's capture files, and the sky image of the scene version it
// was recorded in, into the dependency store.
//
// Files already in the store with the right checksum stay (a depth archive
// whose folder is missing is only unpacked); the others are fetched all at
// once into the temporary download folder under fresh names, hashed as they
// arrive, and moved into the store under their content names only when every
// one of them matched its checksum. The depth archives are then unpacked on a
// worker, each into a temporary folder renamed into place when complete, so
// a cut-short unpack never counts as done. A cancel, a failed transfer or a
// mismatch deletes the temporary files: nothing unverified reaches the store.
// A download that runs is never restarted by a second request.

#include "core/provider.h"
#include "core/state_holder.h"
#include "media/take_download_state.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qh::sync {
class TransferHandle;
struct TransferResult;
} // namespace qh::sync

namespace qh::media {

class TakeStateDownloadController final : public core::StateHolder<TakeDownloadState> {
    Q_OBJECT
public:
    TakeStateDownloadController(core::ProviderContainer& container, std::int64_t takeId);
    ~TakeStateDownloadController() override;

    std::int64_t takeId() const { return m_id; }

    // Starts the download in the background and returns at once. Failures
    // end in notDownloading with their text, never thrown.
    void downloadTake(model::Take take, model::ComposableVersion version);

    // Only while downloading: stops every transfer and deletes its file;
    // otherwise fails with core::UnhandledStateError.
    QCoro::Task<void> cancelDownload();

    // Clears a shown error; any other state stays.
    void resetIfErrors();

protected:
    // A running download stops when the holder is let go (a sign-out, the
    // store's clean-up), even while someone still keeps the object.
    void onDispose() override;

private:
    // The tests feed the transfer callbacks' values in directly.
    friend struct TakeDownloadCallbacks;

    QCoro::Task<void> runDownload(TakeDownloadData data, std::uint64_t generation);
    QCoro::Task<std::vector<core::DownloadingFile>> getFilesToDownload(const TakeDownloadData& data);
    QCoro::Task<void> downloadFiles(std::vector<core::DownloadingFile> files, std::uint64_t generation);
    void handleProgressUpdate(const core::FileDownloadRequest& request, double fraction);
    void handleUnsizedProgress(const core::FileDownloadRequest& request);
    QCoro::Task<void> updateDownloadFileProgress(core::DownloadingFile file, double fraction);
    QCoro::Task<void> handleCompletedDownload(core::FileDownloadRequest request, sync::TransferResult result);
    void handleFailedTransfer(const core::FileDownloadRequest& request, const std::string& error);
    QCoro::Task<void> completeDownload(std::vector<core::DownloadingFile> files);
    // Cancels every transfer, empties the handle list and deletes the
    // temporary files of the running download; leaves the state alone.
    void stopTransfers();

    core::ProviderContainer* m_container;
    std::int64_t m_id;
    std::vector<std::shared_ptr<sync::TransferHandle>> m_handles;
    // Bumped whenever a download starts or is stopped, so that callbacks of
    // an earlier attempt never act on a later one.
    std::uint64_t m_generation = 0;
    // Checksums of the running files whose server announced no length.
    std::set<std::string> m_unsized;
};

// Kept alive per take id: a running download outlives the views that show it.
extern const core::FamilyProvider<TakeStateDownloadController, std::int64_t> takeDownloadControllerProvider;

// Whether a take is downloaded, and the error of its last failed download.
struct TakeDownloaded {
    bool loading = true; // the store is being looked at
    bool downloaded = false;
    std::optional<std::string> error;
    friend bool operator==(const TakeDownloaded&, const TakeDownloaded&) = default;
};

// Answers once for the states it was made from; the provider replaces it
// whenever one of them changes.
class TakeIsDownloaded final : public core::StateHolder<TakeDownloaded> {
    Q_OBJECT
public:
    // Answers at once (no take record, a running or failed download) or
    // after looking at the store on a worker.
    TakeIsDownloaded(core::ProviderContainer& container, std::optional<model::Take> take,
                     std::optional<model::ComposableVersion> version, TakeDownloaded immediate);

private:
    QCoro::Task<void> lookUp(core::ProviderContainer& container, model::Take take,
                             std::optional<model::ComposableVersion> version);
};

// Watches the take's holder, its download holder and, for a synced take, the
// holder of its scene version; auto-disposed.
extern const core::FamilyProvider<TakeIsDownloaded, std::int64_t> takeIsDownloadedProvider;

} // namespace qh::media

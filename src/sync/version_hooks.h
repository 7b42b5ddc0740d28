#pragma once
// What the version holder asks of the download and extraction side: whether a
// version's files are in the dependency store, whether its scene folder is
// complete, its dependency list, and the automatic download and extraction
// check that runs on the synced states the holder makes. The download side
// provides the real implementation by overriding versionHooksProvider; the
// default knows no files, so every version counts as neither downloaded nor
// extracted and the automatic check does nothing.
//
// Contract for implementations
// - Everything runs on the UI thread; heavy work is awaited on a worker.
// - The operations that take the holder get a VersionHolderRef: they may
//   outlive the holder, so they call mounted() again after every co_await and
//   touch the holder only through what it answers. setStateIfMounted() is the
//   one way to change the holder's state.

#include "core/files/file_download_request.h"
#include "core/provider.h"
#include "model/composable_version.h"
#include "sync/composable_version_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <vector>

namespace qh::sync {

class ComposableVersionStateController;

// A version holder as work that may outlive it sees it: its container and id
// (valid for the whole run) and the holder itself while it is mounted.
struct VersionHolderRef {
    core::ProviderContainer* container = nullptr;
    std::int64_t id = 0;
    core::AliveGuard alive;
    QPointer<QObject> object;

    // The holder while it is mounted, else null.
    ComposableVersionStateController* mounted() const;
};

class VersionHooks {
public:
    virtual ~VersionHooks() = default;

    // Every dependency file of the version is in the dependency store.
    virtual QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion& version) = 0;
    // The version's scene folder is complete.
    virtual QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion& version) = 0;
    // The version's dependency files in their order (sky, mesh, base, deltas).
    virtual std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion& version) = 0;

    // Extracts a version the state says is downloaded but that is not
    // extracted, or starts the download of one the user downloaded before.
    // Waits for an extraction it runs and fails when it fails; does not wait
    // for a download.
    virtual QCoro::Task<void> checkForAutoDownloadAndExtraction(VersionHolderRef holder,
                                                                ComposableVersionState::Synced state) = 0;

    // The version's download finished: extract it when needed.
    virtual QCoro::Task<void> onDownloaded(VersionHolderRef holder) = 0;
    // Rebuild and unpack the version's scene folder.
    virtual QCoro::Task<void> extract(VersionHolderRef holder) = 0;
};

// Knows no files: nothing is downloaded or extracted, the list is empty and
// the automatic check does nothing. onDownloaded and extract fail.
class NoVersionHooks final : public VersionHooks {
public:
    QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion& version) override;
    QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion& version) override;
    std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion& version) override;
    QCoro::Task<void> checkForAutoDownloadAndExtraction(VersionHolderRef holder,
                                                        ComposableVersionState::Synced state) override;
    QCoro::Task<void> onDownloaded(VersionHolderRef holder) override;
    QCoro::Task<void> extract(VersionHolderRef holder) override;
};

extern const core::Provider<VersionHooks> versionHooksProvider;

} // namespace qh::sync

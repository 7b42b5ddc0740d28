#pragma once
// What the version holder asks of the download and extraction side: whether a
// version's files are in the dependency store, whether its scene folder is
// complete, its dependency list, the automatic download and extraction check
// that runs on the synced states the holder makes, and the hand-over of a
// finished download. The one implementation is DownloadVersionHooks; the
// app's composition root installs it (tests install their own), and reading
// the seam before that fails.
//
// Contract for implementations
// - Everything runs on the UI thread; heavy work is awaited on a worker.
// - The operations that take the holder get a VersionHolderRef: they may
//   outlive the holder, so they call mounted() again after every co_await and
//   touch the holder only through what it answers. setStateIfMounted() is the
//   one way to change the holder's state.

#include "core/files/file_download_request.h"
#include "core/provider.h"
#include "entity/entity_holder.h"
#include "model/composable_version.h"
#include "sync/holders/composable_version_state.h"

#include <QCoroTask>

#include <cstdint>
#include <vector>

namespace qh::sync {

class ComposableVersionStateController;

using VersionHolderRef = entity::HolderRef<ComposableVersionStateController>;

class VersionHooks {
public:
    virtual ~VersionHooks() = default;

    // Every dependency file of the version is in the dependency store.
    virtual QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion& version) = 0;
    // The version's scene folder is complete.
    virtual QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion& version) = 0;
    // Both, extracted asked first (as the two above, one after the other,
    // unless an implementation can answer both at once).
    struct VersionFiles {
        bool extracted = false;
        bool downloaded = false;
    };
    virtual QCoro::Task<VersionFiles> composableVersionFiles(const model::ComposableVersion& version);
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

    // Waits until no extraction of the version runs; at once when none does.
    // A scene save waits here, so that it never packs a folder that an
    // extraction is still writing.
    virtual QCoro::Task<void> extractionEnded(std::int64_t versionId);
};

extern const core::Provider<VersionHooks> versionHooksProvider;

} // namespace qh::sync

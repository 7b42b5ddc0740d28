#pragma once
// The download side of the version holder: the store and scene-folder checks,
// the automatic download and extraction of versions the user downloaded, the
// hand-over when a download completes, and the extraction itself.
//
// The composition root puts it in place with useDownloadVersionHooks() before
// the first version holder is made.

#include "sync/holders/version_hooks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace qh::model {
struct Composable;
}

namespace qh::sync {

class DownloadVersionHooks final : public VersionHooks {
public:
    // The composable a version belongs to, by its id.
    using ComposableGetter = std::function<QCoro::Task<model::Composable>(std::int64_t composableId)>;

    // Without a getter the composable comes from its state holder (cache, then REST).
    explicit DownloadVersionHooks(core::ProviderContainer& container, ComposableGetter composables = {});

    QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion& version) override;
    QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion& version) override;
    QCoro::Task<VersionFiles> composableVersionFiles(const model::ComposableVersion& version) override;
    std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion& version) override;
    QCoro::Task<void> checkForAutoDownloadAndExtraction(VersionHolderRef holder,
                                                        ComposableVersionState::Synced state) override;
    QCoro::Task<void> onDownloaded(VersionHolderRef holder) override;
    QCoro::Task<void> extract(VersionHolderRef holder) override;
    QCoro::Task<void> extractionEnded(std::int64_t versionId) override;

    class RunningExtractions;

private:
    // The extraction itself; `extract` is the one the user asks for.
    QCoro::Task<void> runExtraction(VersionHolderRef holder);
    static std::string filesOf(const model::ComposableVersion& version);

    core::ProviderContainer* m_container;
    ComposableGetter m_composables;
    // Versions whose last extraction failed, with the files it was made
    // from. The automatic check does not try them again (each try rebuilds
    // the whole archive) until the user asks or the files change.
    std::map<std::int64_t, std::string> m_failedExtractions;
    // The extractions running now, per version id. Shared with each running
    // extraction, whose end is announced even when it outlives the hooks.
    std::shared_ptr<RunningExtractions> m_running;
};

// Overrides versionHooksProvider (and so every version holder made afterwards).
void useDownloadVersionHooks(core::ProviderContainer& container,
                             DownloadVersionHooks::ComposableGetter composables = {});

} // namespace qh::sync

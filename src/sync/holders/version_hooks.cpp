/*
 * Supplies what an implementation need not write itself: a combined file check built from the two
 * single ones, and an extraction wait that ends at once.
 */
#include "sync/holders/version_hooks.h"

#include "entity/missing_seam.h"

namespace qh::sync {

// The task holds only a reference to `version`, so the caller must keep it alive until both checks
// have answered.
QCoro::Task<VersionHooks::VersionFiles> VersionHooks::composableVersionFiles(const model::ComposableVersion& version)
{
    VersionFiles files;
    files.extracted = co_await composableVersionIsExtracted(version);
    files.downloaded = co_await composableVersionIsDownloaded(version);
    co_return files;
}

QCoro::Task<void> VersionHooks::extractionEnded(std::int64_t)
{
    co_return;
}

const core::Provider<VersionHooks> versionHooksProvider{
    "versionHooksProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<VersionHooks> {
        throw entity::MissingSeam("versionHooksProvider");
    }};

} // namespace qh::sync

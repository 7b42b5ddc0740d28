/*
 * Resolves a holder reference to a live controller and supplies the default hooks.
 */
#include "sync/version_hooks.h"

#include "sync/composable_version_state_controller.h"

#include <stdexcept>

namespace qh::sync {

ComposableVersionStateController* VersionHolderRef::mounted() const
{
    // Both conditions must hold: the guard still alive and the object not yet destroyed.
    if (!alive || object.isNull()) {
        return nullptr;
    }
    // The cast is unchecked, so object must only ever be filled with a
    // ComposableVersionStateController.
    return static_cast<ComposableVersionStateController*>(object.data());
}

QCoro::Task<bool> NoVersionHooks::composableVersionIsDownloaded(const model::ComposableVersion&)
{
    co_return false;
}

QCoro::Task<bool> NoVersionHooks::composableVersionIsExtracted(const model::ComposableVersion&)
{
    co_return false;
}

std::vector<core::FileDownloadRequest> NoVersionHooks::getComposableDeps(const model::ComposableVersion&)
{
    return {};
}

QCoro::Task<void> NoVersionHooks::checkForAutoDownloadAndExtraction(VersionHolderRef,
                                                                    ComposableVersionState::Synced)
{
    co_return;
}

QCoro::Task<void> NoVersionHooks::onDownloaded(VersionHolderRef)
{
    throw std::runtime_error("download was unsuccessful");
    // Never reached, but it makes the function a coroutine: the exception is stored in the task
    // and surfaces at co_await, not at the call. extract relies on the same.
    co_return;
}

QCoro::Task<void> NoVersionHooks::extract(VersionHolderRef)
{
    throw std::runtime_error("composable version is not downloaded");
    co_return;
}

const core::Provider<VersionHooks> versionHooksProvider{
    "versionHooksProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<VersionHooks> { return std::make_unique<NoVersionHooks>(); }};

} // namespace qh::sync

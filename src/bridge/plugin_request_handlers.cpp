/*
 * Acts as a bridge whose cache is empty. Both lookups finish with no value, and the three calls
 * that need a cached composable end in an UnhandledStateError. The provider's own factory only
 * throws, so reading it works only once real handlers are installed in its place.
 */
#include "bridge/plugin_request_handlers.h"

#include "core/errors.h"
#include "entity/missing_seam.h"

namespace qh::bridge {

namespace {

[[noreturn]] void noComposable()
{
    throw core::UnhandledStateError("UncachedRequestHandlers()");
}

} // namespace

QCoro::Task<std::optional<CachedComposable>> UncachedRequestHandlers::cachedComposableByUid(std::string)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<CachedComposable>> UncachedRequestHandlers::cachedComposableById(std::int64_t)
{
    co_return std::nullopt;
}

QCoro::Task<protocol::ComposableInfoResult> UncachedRequestHandlers::composableInfo(CachedComposable)
{
    // The co_return below is never reached, but it makes this function a coroutine: the error is
    // kept in the task and rethrown at co_await, not at the call.
    noComposable();
    co_return {};
}

QCoro::Task<void> UncachedRequestHandlers::saveComposable(CachedComposable, protocol::ComposableSaveRequest)
{
    noComposable();
    co_return;
}

QCoro::Task<std::vector<protocol::JdiTake>> UncachedRequestHandlers::downloadedTakes(CachedComposable,
                                                                                     protocol::TakeFeedRequest)
{
    noComposable();
    co_return {};
}

const core::Provider<PluginRequestHandlers> pluginRequestHandlersProvider{
    "pluginRequestHandlersProvider",
    core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<PluginRequestHandlers> {
        throw entity::MissingSeam("pluginRequestHandlersProvider");
    }};

} // namespace qh::bridge

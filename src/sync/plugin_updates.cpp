/*
 * The stand-by sender: its push completes at once without failing, so callers can await it with no
 * add-on connected.
 */
#include "sync/plugin_updates.h"

namespace qh::sync {

QCoro::Task<void> NoPluginUpdates::sendPluginConnectionUpdate(std::int64_t, ComposableVersionState)
{
    co_return;
}

const core::Provider<PluginUpdates> pluginUpdatesProvider{
    "pluginUpdatesProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<PluginUpdates> { return std::make_unique<NoPluginUpdates>(); }};

} // namespace qh::sync

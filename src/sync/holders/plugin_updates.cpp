/*
 * Defines the add-on sender's provider with a factory that throws until a real one is installed.
 */
#include "sync/holders/plugin_updates.h"

#include "entity/missing_seam.h"

namespace qh::sync {

const core::Provider<PluginUpdates> pluginUpdatesProvider{
    "pluginUpdatesProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<PluginUpdates> {
        throw entity::MissingSeam("pluginUpdatesProvider");
    }};

} // namespace qh::sync

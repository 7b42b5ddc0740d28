#pragma once
// The push of a version's state to the add-ons connected to its composable.
// The bridge provides the real sender by overriding pluginUpdatesProvider;
// until one is installed nothing is connected and a push does nothing.

#include "core/provider.h"
#include "sync/composable_version_state.h"

#include <QCoroTask>

#include <cstdint>

namespace qh::sync {

class PluginUpdates {
public:
    virtual ~PluginUpdates() = default;
    // Sends `state` to every add-on connected to the composable; fails when
    // the push cannot be made (for example an uncached composable).
    virtual QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId,
                                                         ComposableVersionState state) = 0;
};

class NoPluginUpdates final : public PluginUpdates {
public:
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId, ComposableVersionState state) override;
};

extern const core::Provider<PluginUpdates> pluginUpdatesProvider;

} // namespace qh::sync

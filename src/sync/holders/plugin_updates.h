#pragma once
// The push of a version's state to the add-ons connected to its composable.
// The add-on bridge provides the sender; the app's composition root installs
// it, and reading the seam before that fails.

#include "core/provider.h"
#include "sync/holders/composable_version_state.h"

#include <QCoroTask>

#include <cstdint>

namespace qh::sync {

class PluginUpdates {
public:
    virtual ~PluginUpdates() = default;
    // Sends `state` to every add-on connected to the composable; fails when
    // the push cannot be made (for example an uncached composable).
    virtual QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId, ComposableVersionState state) = 0;
    // Whether a push for the composable could reach anyone now; when not,
    // the state to push is not even made (its file check runs on a worker).
    virtual bool anyConnectedTo(std::int64_t /*composableId*/) const { return true; }
};

extern const core::Provider<PluginUpdates> pluginUpdatesProvider;

} // namespace qh::sync

#pragma once
// The minimum-version check: each time remote configuration arrives from the
// network, the app's build number is compared with the remote minimum. A
// build that passes is recorded under "appVersion_2"; a fresh install or an
// update clears the persisted GraphQL cache, whose answers an older build
// wrote.

#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <string>

namespace qh::app {

enum class VersionControllerState { uninitialized, unSupportedVersion, supportedVersion };

// "VersionControllerState.unSupportedVersion()"
std::string toString(VersionControllerState state);

class VersionController : public core::StateHolder<VersionControllerState> {
public:
    // The container must outlive the controller.
    explicit VersionController(core::ProviderContainer& container);

    // Decides the state once; fails (state unchanged) when the build number
    // is not a decimal integer or the preferences cannot be opened. Storing
    // the build number and clearing the cache are started, not awaited.
    QCoro::Task<void> initialize();

private:
    void clearGraphqlCache();

    core::ProviderContainer* m_container;
};

// Kept alive; rebuilt on every change of the remote configuration state.
extern const core::Provider<VersionController> versionControllerStateProvider;

} // namespace qh::app

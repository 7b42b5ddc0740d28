/*
 * Fills the container's open seams in one pass and proves at start-up that they were filled.
 * Seams::desktop() supplies the installers and compose() runs them against a container, then reads
 * back providers that depend on them. The session scope installer takes its contents from
 * accountScope(), the list of account-bound state that sign-out drops. Callers may replace single
 * installers between the two calls.
 */
#include "app/composition_root.h"

#include "app/live_wiring.h"
#include "app/services/remote_config_controller.h"
#include "app/settings_wiring.h"
#include "app/sign_in_wiring.h"
#include "auth/workspace_state_controller.h"
#include "bridge/holder_request_handlers.h"
#include "core/logger.h"
#include "entity/missing_seam.h"
#include "entity/session_scope.h"
#include "live/event_dispatch.h"
#include "media/flow_optimistic_balance_controller.h"
#include "media/processing_take_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "media/take_state_download_controller.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/download_version_hooks.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/plugin_updates.h"
#include "ui/screens/settings/storage_row_port.h"

QH_LOGGER("composition_root");

namespace qh::app {

namespace {

// An empty std::function would otherwise throw std::bad_function_call, which does not say which
// seam is missing; this gives a message such as "the live seam".
void require(const Seams::Install& install, const char* name)
{
    if (!install) {
        throw entity::MissingSeam(std::string("the ") + name + " seam");
    }
}

} // namespace

entity::SessionScope accountScope()
{
    entity::SessionScope scope;
    scope.addFamily(auth::workspaceStateControllerProvider);
    scope.addFamily(sync::composableStateControllerProvider);
    scope.addFamily(sync::composableVersionStateControllerProvider);
    scope.addFamily(sync::composableVersionDownloadStateControllerProvider);
    scope.addFamily(media::takeDownloadControllerProvider);
    scope.addFamily(media::takeStateControllerProvider);
    scope.addFamily(media::renderStateControllerProvider);
    // This provider and the next are invalidated whole, without a family, so each is added by name
    // with its own reset function.
    scope.add(media::processingTakeStateProvider.name,
              [](core::ProviderContainer& c) { c.invalidate(media::processingTakeStateProvider); });
    scope.add(media::flowOptimisticBalanceProvider.name,
              [](core::ProviderContainer& c) { c.invalidate(media::flowOptimisticBalanceProvider); });
    return scope;
}

// Leaves videoPlayers empty, which compose() accepts; a caller that wants players sets it before
// composing.
Seams Seams::desktop()
{
    Seams s;
    s.signIn = &installSignInWiring;
    s.versionHooks = [](core::ProviderContainer& c) { sync::useDownloadVersionHooks(c); };
    // The add-ons' requests answered from the entity holders, and the push
    // of version states to the add-ons connected to a composable.
    s.pluginUpdates = [](core::ProviderContainer& c) { bridge::useHolderBridge(c, &remoteConfigGetters); };
    s.sessionScope = [](core::ProviderContainer& c) { entity::installSessionScope(c, accountScope()); };
    s.live = &installLiveDispatch;
    s.settings = &installSettingsWiring;
    return s;
}

void compose(core::ProviderContainer& container, const Seams& seams)
{
    // The six required seams are checked before the first installer runs, so an empty one throws
    // while the container is still untouched. A new required seam needs a check here, a call below
    // and, to catch an installer that did nothing, a read at the end.
    require(seams.signIn, "sign-in");
    require(seams.versionHooks, "version hooks");
    require(seams.pluginUpdates, "plugin updates");
    require(seams.sessionScope, "session scope");
    require(seams.live, "live");
    require(seams.settings, "settings");
    seams.signIn(container);
    seams.versionHooks(container);
    seams.pluginUpdates(container);
    seams.sessionScope(container);
    seams.live(container);
    seams.settings(container);
    // Optional, so it has no check above, and calling it while empty would throw.
    if (seams.videoPlayers) {
        seams.videoPlayers(container);
    }
    // A seam whose installer left the lower layer's default in place fails
    // here with the provider's name rather than on first use.
    container.read(sync::versionHooksProvider);
    container.read(sync::pluginUpdatesProvider);
    container.read(live::eventDispatchProvider);
    container.read(media::mainWindowQueryProvider);
    container.read(ui::packageInfoPortProvider);
    // Read for the same check as the providers above; the value is kept just to log its size.
    const auto scope = container.read(entity::sessionScopeProvider);
    logger.fine("composed the app: " + std::to_string(scope->members().size()) + " families in the session scope");
}

} // namespace qh::app

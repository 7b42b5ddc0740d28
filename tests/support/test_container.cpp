/*
 * Replaces what a container's providers build, so that code under test runs on temporary folders,
 * memory-only preferences, a clock the test holds and a chosen service address. The factories copy
 * the values they need, as they can outlive the call that registers them. The clock and the token
 * source stay shared with the test: the container owns only a small view that forwards to them.
 */
#include "support/test_container.h"

#include "backend/rest/service_endpoint.h"
#include "blender/blender_registry.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/settings/in_memory_preferences.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/preferences_source.h"
#include "entity/session_scope.h"
#include "support/temp_home.h"
#include "support/token_sources.h"

namespace qh::test {

void useFolders(core::ProviderContainer& container, const TempHome& home)
{
    // sub() creates each folder on the spot, so the roots exist before anything asks for them.
    // They are passed by position and must keep the order of FolderRoots.
    const core::FolderRoots roots{
        home.sub("support"), home.sub("cache"), home.sub("docs"), home.sub("tmp"), home.sub("config")};
    container.overrideWith(core::foldersProvider,
                           [roots](core::Ref&) { return std::make_unique<core::Folders>(roots); });
    useNoBlender(container, home);
}

void useNoBlender(core::ProviderContainer& container, const TempHome& home)
{
    // The folder exists but holds nothing, so the search runs as usual and comes back empty.
    useBlenderOnPath(container, core::toUtf8(home.sub("no-blender")));
}

void useBlenderOnPath(core::ProviderContainer& container, std::string pathVariable)
{
    container.overrideWith(blender::blenderRegistryProvider, [pathVariable](core::Ref&) {
        // The empty list leaves the registry no places to search besides pathVariable.
        return std::make_unique<blender::PathBlenderRegistry>(pathVariable, std::vector<std::string>{});
    });
}

void useMemoryPreferences(core::ProviderContainer& container)
{
    // Each run of the factory starts with empty preferences, so two containers never share a value
    // through them.
    container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
        return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
    });
}

void useClock(core::ProviderContainer& container, std::shared_ptr<core::Clock> clock)
{
    // The return type is spelled out because the factory makes a ClockView where the provider
    // deals in the base class. When the test moves its own clock, the container sees the new time.
    container.overrideWith(core::clockProvider, [clock](core::Ref&) -> std::unique_ptr<core::Clock> {
        return std::make_unique<ClockView>(clock);
    });
}

void useRestService(core::ProviderContainer& container, const QString& baseUrl,
                    std::shared_ptr<backend::IdTokenSource> tokens)
{
    container.overrideWith(backend::idTokenSourceProvider,
                           [tokens](core::Ref&) -> std::unique_ptr<backend::IdTokenSource> {
                               return std::make_unique<IdTokenView>(tokens);
                           });
    // One factory serves all four providers; each gets an endpoint object of its own with the same
    // address.
    auto endpoint = [baseUrl](core::Ref&) {
        return std::make_unique<backend::ServiceEndpoint>(backend::ServiceEndpoint{baseUrl});
    };
    container.overrideWith(backend::composableApiEndpointProvider, endpoint);
    container.overrideWith(backend::renderApiEndpointProvider, endpoint);
    container.overrideWith(backend::creatorApiEndpointProvider, endpoint);
    container.overrideWith(backend::workspaceApiEndpointProvider, endpoint);
}

void useSessionScope(core::ProviderContainer& container, entity::SessionScope scope)
{
    entity::installSessionScope(container, std::move(scope));
}

} // namespace qh::test

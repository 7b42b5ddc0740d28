#pragma once
// A provider container set up for tests in one call per concern: folders
// under a temporary home, preferences in memory, the test's clock, the REST
// clients on a service with the test's ID token, and the session scope.

#include "core/provider.h"

#include <QString>

#include <memory>
#include <string>

namespace qh::backend {
class IdTokenSource;
}
namespace qh::core {
class Clock;
}
namespace qh::entity {
class SessionScope;
}

namespace qh::test {

class TempHome;

// support, cache, docs, tmp and config below `home`. The container then sees
// no Blender at all (useNoBlender), so no Blender installed on the machine
// takes part; a test that wants one says which (useBlenderOnPath).
void useFolders(core::ProviderContainer& container, const TempHome& home);
// Blender is looked for in an empty folder below `home` only.
void useNoBlender(core::ProviderContainer& container, const TempHome& home);
// Blender is looked for on `pathVariable` only (a PATH-style list), never in
// the usual install folders.
void useBlenderOnPath(core::ProviderContainer& container, std::string pathVariable);
void useMemoryPreferences(core::ProviderContainer& container);
void useClock(core::ProviderContainer& container, std::shared_ptr<core::Clock> clock);
// The ID token source and every REST endpoint (composable, render, creator,
// workspace) on `baseUrl`.
void useRestService(core::ProviderContainer& container, const QString& baseUrl,
                    std::shared_ptr<backend::IdTokenSource> tokens);
void useSessionScope(core::ProviderContainer& container, entity::SessionScope scope);

} // namespace qh::test

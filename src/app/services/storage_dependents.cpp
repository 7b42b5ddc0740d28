#include "app/services/storage_dependents.h"

#include "backend/graphql/graphql_providers.h"

namespace qh::app {

StorageDependents StorageDependents::builtIn()
{
    StorageDependents d;
    // The per-id controllers of composable versions and their downloads,
    // composables, take downloads, takes and renders (in that order) join
    // this list as they land. The entity cache database is not on it: it
    // holds no file of the store, and callers keep its database pointer
    // while the provider lives.
    // The store itself stays open (clients still running hold its box); the
    // normalised cache over it and the client state above it are rebuilt.
    d.graphqlStore.push_back({"graphqlCacheProvider", [](core::ProviderContainer& c) {
                                  c.invalidate(backend::graphql::graphqlCacheProvider);
                              }});
    return d;
}

const core::Provider<StorageDependents> storageDependentsProvider{
    "storageDependentsProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<StorageDependents>(StorageDependents::builtIn()); }};

void invalidateAll(core::ProviderContainer& container, const std::vector<StorageDependent>& dependents)
{
    for (const auto& d : dependents) {
        d.invalidate(container);
    }
}

} // namespace qh::app

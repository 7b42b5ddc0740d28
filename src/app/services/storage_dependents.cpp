#include "app/services/storage_dependents.h"

#include "backend/graphql/graphql_providers.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "media/take_state_download_controller.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"

namespace qh::app {

StorageDependents StorageDependents::builtIn()
{
    StorageDependents d;
    // The holders whose states say what the store holds, in this order: the
    // version downloads (their files are checked against the store), the
    // versions (their downloaded and extracted checks) and the composables,
    // then the take downloads, takes and renders, whose download checks read
    // the store too.
    // The entity cache database is not on it: it holds no file of the store,
    // and callers keep its database pointer while the provider lives.
    d.depsStore.push_back({"composableVersionDownloadStateControllerProvider", [](core::ProviderContainer& c) {
                               c.invalidateAll(sync::composableVersionDownloadStateControllerProvider);
                           }});
    d.depsStore.push_back({"composableVersionStateControllerProvider", [](core::ProviderContainer& c) {
                               c.invalidateAll(sync::composableVersionStateControllerProvider);
                           }});
    d.depsStore.push_back({"composableStateControllerProvider", [](core::ProviderContainer& c) {
                               c.invalidateAll(sync::composableStateControllerProvider);
                           }});
    d.depsStore.push_back({"takeDownloadControllerProvider", [](core::ProviderContainer& c) {
                               c.invalidateAll(media::takeDownloadControllerProvider);
                           }});
    d.depsStore.push_back({"takeStateControllerProvider",
                           [](core::ProviderContainer& c) { c.invalidateAll(media::takeStateControllerProvider); }});
    d.depsStore.push_back({"renderStateControllerProvider",
                           [](core::ProviderContainer& c) { c.invalidateAll(media::renderStateControllerProvider); }});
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

#pragma once
// The holders built on what a storage clear removes. Each clear invalidates
// its list, so every holder is built anew on its next use. A holder that
// caches anything of a store joins the store's list here.

#include "core/provider.h"

#include <functional>
#include <string>
#include <vector>

namespace qh::app {

struct StorageDependent {
    std::string name;
    std::function<void(core::ProviderContainer&)> invalidate;
};

struct StorageDependents {
    std::vector<StorageDependent> depsStore;    // files of the dependency store
    std::vector<StorageDependent> graphqlStore; // entries of the persisted GraphQL cache

    static StorageDependents builtIn();
};

extern const core::Provider<StorageDependents> storageDependentsProvider;

void invalidateAll(core::ProviderContainer& container, const std::vector<StorageDependent>& dependents);

} // namespace qh::app

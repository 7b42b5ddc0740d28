#pragma once
// Owns the persisted box of the GraphQL cache: the box "graphql" in the
// GraphQL cache folder, opened once per run and kept open.

#include "backend/graphql/box_store.h"

#include <filesystem>
#include <memory>

namespace qh::backend::graphql {

class StorageRepository {
public:
    StorageRepository() = default;

    // Opens the box in `cacheFolder`. Throws BoxStoreError when it cannot.
    void initialize(const std::filesystem::path& cacheFolder);
    bool isInitialized() const { return m_box != nullptr; }

    // Throws std::logic_error before initialize().
    BoxStore& graphqlCacheBox() const;

    // Removes every entry of the box: the whole persisted GraphQL cache.
    // Throws std::logic_error before initialize().
    void clearAllBoxes();

private:
    std::unique_ptr<BoxStore> m_box;
};

} // namespace qh::backend::graphql

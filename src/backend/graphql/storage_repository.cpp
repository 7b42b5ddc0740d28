/*
 * Opens the cache box and hands it out. Both reading and clearing go through graphqlCacheBox(), so
 * initialize() has to come first.
 */
#include "backend/graphql/storage_repository.h"

#include "core/files/path_text_utf8.h"
#include "core/logger.h"

#include <stdexcept>

namespace qh::backend::graphql {

QH_LOGGER("storage_repository");

void StorageRepository::initialize(const std::filesystem::path& cacheFolder)
{
    logger.finer("initializing storage repository in " + core::toUtf8(cacheFolder));
    // If open() throws, the assignment never happens and m_box keeps its earlier state.
    m_box = BoxStore::open(cacheFolder, "graphql");
    logger.finer("storage repository initialized");
}

// Const applies to the owning pointer only, so callers can still change the box through the
// reference.
BoxStore& StorageRepository::graphqlCacheBox() const
{
    if (!m_box) {
        throw std::logic_error("the GraphQL cache box is read before the storage repository is initialised");
    }
    return *m_box;
}

void StorageRepository::clearAllBoxes()
{
    // Only the entries go; the box stays open and the repository stays initialised.
    graphqlCacheBox().clear();
}

} // namespace qh::backend::graphql

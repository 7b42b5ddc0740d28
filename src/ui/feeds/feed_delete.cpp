/*
 * Builds the callback feedDelete hands to deleteWhere, which writes a removed row's cached page
 * back without that row's uid.
 */
#include "ui/feeds/feed_delete.h"

#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "core/logger.h"
#include "core/provider.h"
#include "core/redact.h"
#include "ui/feeds/cached_feed_page.h"

#include <memory>

namespace qh::ui::feeds {

std::function<void(const core::Json&, const backend::graphql::OperationRequest&)>
deletedRowPageWriter(core::ProviderContainer& container, const core::Logger& logger)
{
    std::shared_ptr<backend::graphql::NormalizedCache> cache = container.read(backend::graphql::graphqlCacheProvider);
    // The callback shares ownership of the cache, but holds the logger by reference.
    return [cache, &logger](const core::Json& row, const backend::graphql::OperationRequest& request) {
        // False also means a cached page that does not hold this uid.
        if (!removeFromCachedPage(*cache, request, {rowUid(row)})) {
            logger.severe("pageQuery is null for " + core::redactSecrets(row.dump()));
        }
    };
}

} // namespace qh::ui::feeds

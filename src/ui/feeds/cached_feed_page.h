#pragma once
// Keeps deleted rows from coming back through the GraphQL cache: the cached
// page of a row's own request (keyed by operation and variables) is written
// back without the rows that left the feed.

#include "backend/graphql/operation.h"
#include "core/json.h"

#include <functional>
#include <set>
#include <string>

namespace qh::backend::graphql {
class NormalizedCache;
}

namespace qh::ui::feeds {

// Rewrites the cached page of `request` without the rows whose "uid" is in
// `uids`. A page that is not cached, or holds none of them, is left alone;
// returns whether the page was written.
bool removeFromCachedPage(backend::graphql::NormalizedCache& cache, const backend::graphql::OperationRequest& request,
                          const std::set<std::string>& uids);

// The callback of deleteWhere that rewrites the page of each removed row.
// The cache must outlive the callback.
std::function<void(const core::Json&, const backend::graphql::OperationRequest&)> cachedPageRemover(
    backend::graphql::NormalizedCache& cache);

} // namespace qh::ui::feeds

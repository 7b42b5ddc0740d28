/*
 * Reads the stored answer of a request, filters its arrays by uid and writes the result back only
 * when a row was dropped. The callback form does this for one row per call, so several rows
 * removed from one page mean a separate read for each.
 */
#include "ui/feeds/cached_feed_page.h"

#include "backend/graphql/normalized_cache.h"
#include "core/logger.h"

namespace qh::ui::feeds {

QH_LOGGER("cached_feed_page");

bool removeFromCachedPage(backend::graphql::NormalizedCache& cache, const backend::graphql::OperationRequest& request,
                          const std::set<std::string>& uids)
{
    std::optional<core::Json> data = cache.readQuery(request);
    if (!data || !data->is_object()) {
        return false;
    }
    bool changed = false;
    for (auto& [field, value] : data->items()) {
        // The page's rows are looked for in every top-level array, whatever its field name; other
        // values stay as they are.
        if (!value.is_array()) {
            continue;
        }
        core::Json kept = core::Json::array();
        for (auto& row : value) {
            const auto uid = row.is_object() ? row.find("uid") : row.end();
            if (row.is_object() && uid != row.end() && uid->is_string() && uids.contains(uid->get<std::string>())) {
                changed = true;
            } else {
                // A row that is no object, or has no string uid, is kept too.
                kept.push_back(std::move(row));
            }
        }
        // Needed even when nothing matched, since the kept rows were moved out of the old array.
        value = std::move(kept);
    }
    if (!changed) {
        return false;
    }
    cache.writeQuery(request, *data);
    logger.fine("rewrote cached page " + request.operationName + " without " + std::to_string(uids.size()) + " rows");
    return true;
}

std::function<void(const core::Json&, const backend::graphql::OperationRequest&)> cachedPageRemover(
    backend::graphql::NormalizedCache& cache)
{
    return [&cache](const core::Json& row, const backend::graphql::OperationRequest& request) {
        const auto uid = row.is_object() ? row.find("uid") : row.end();
        if (uid == row.end() || !uid->is_string()) {
            return;
        }
        removeFromCachedPage(cache, request, {uid->get<std::string>()});
    };
}

} // namespace qh::ui::feeds

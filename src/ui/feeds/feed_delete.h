#pragma once
// Takes the rows of deleted entities out of a feed: out of its list at once,
// and out of the cached GraphQL page each row came from, so that a cached
// read does not bring them back.

#include "backend/graphql/operation.h"
#include "core/json.h"
#include "ui/feeds/feed_row_fields.h"

#include <functional>
#include <set>
#include <string>
#include <utility>

namespace qh::core {
class Logger;
class ProviderContainer;
} // namespace qh::core

namespace qh::ui::feeds {

// The callback of deleteWhere that rewrites the cached page of each removed
// row; a row whose page is not cached is logged (severe, on `logger`, which
// must outlive the callback) as "pageQuery is null for <row>".
std::function<void(const core::Json&, const backend::graphql::OperationRequest&)>
deletedRowPageWriter(core::ProviderContainer& container, const core::Logger& logger);

// Removes the rows whose uid is in `uids` from `notifier` (any feed's
// InfiniteScrollNotifier) and from their cached pages.
template <class Notifier>
void feedDelete(core::ProviderContainer& container, Notifier& notifier, std::set<std::string> uids,
                const core::Logger& logger)
{
    if (uids.empty()) {
        return;
    }
    notifier.deleteWhere([uids = std::move(uids)](
                             const typename Notifier::Record& r) { return r.item && uids.contains(rowUid(*r.item)); },
                         deletedRowPageWriter(container, logger));
}

} // namespace qh::ui::feeds

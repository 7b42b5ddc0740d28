#pragma once
// What the take, render and job lists read off their feed rows alike.

#include "backend/graphql/operation.h"
#include "core/json.h"
#include "entity/load_policy.h"

#include <string>

namespace qh::ui::feeds {

// The row's "uid", or an empty text when the row has none that is a text.
std::string rowUid(const core::Json& row);

// Where a take or render row's page came from, as the load policy names it:
// anything but the cache counts as the network (the composable feeds, which
// tell a row of no page apart, use `composableFeedSourceOf`).
entity::FeedDataSource itemFeedSourceOf(backend::graphql::DataSource source);

} // namespace qh::ui::feeds

#pragma once
// Reading the rows of the composable feeds (scenes and assets) the same way
// on both screens.

#include "backend/graphql/operation.h"
#include "core/logger.h"
#include "entity/load_policy.h"
#include "model/composable_peek.h"
#include "ui/feeds/feeds.h"

#include <string_view>

namespace qh::ui::feeds {

// Where a composable row's page came from, as the load policy names it; a
// row of no page counts as from nowhere.
entity::FeedDataSource composableFeedSourceOf(backend::graphql::DataSource source);

// The row as a peek. A row the service sent malformed still shows its uid
// and name; the warning names the row by `kind` ("scene", "asset").
model::ComposablePeek composablePeekOf(const FeedRow& row, std::string_view kind, const core::Logger& logger);

} // namespace qh::ui::feeds

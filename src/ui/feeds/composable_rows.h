#pragma once
// Reading the rows of the composable feeds (scenes and assets) the same way
// on both screens.

#include "backend/graphql/operation.h"
#include "core/logger.h"
#include "entity/load_policy.h"
#include "model/composable_peek.h"
#include "ui/feeds/feeds.h"

#include <string>
#include <string_view>

namespace qh::ui::feeds {

// Where a composable row's page came from, as the load policy names it; a
// row of no page counts as from nowhere.
entity::FeedDataSource composableFeedSourceOf(backend::graphql::DataSource source);

// How a card loads the composable holder of its row: once behind the row's
// first build (by the live updates), and again, network first, once the row
// is more than half in sight (not within a minute of the last load, a cached
// answer older than two minutes is not shown).
entity::Websockets composableRowLoad(backend::graphql::DataSource source, const model::ComposablePeek& peek);
entity::NetworkFirstWebsocketEager composableRowEagerLoad(backend::graphql::DataSource source,
                                                          const model::ComposablePeek& peek);

// The row as a peek. A row the service sent malformed still shows its uid
// and name; the warning names the row by `kind` ("scene", "asset").
model::ComposablePeek composablePeekOf(const FeedRow& row, std::string_view kind, const core::Logger& logger);

} // namespace qh::ui::feeds

/*
 * Prepares what a row's holder is made and loaded with. The row is first read into a peek; the
 * peek's updatedAt and the origin of the row's page then go into the two load policies, one for
 * the first load and one for the eager load.
 */
#include "ui/feeds/composable_rows.h"

#include <chrono>
#include <exception>
#include <string>

namespace qh::ui::feeds {

using namespace std::chrono_literals;

entity::FeedDataSource composableFeedSourceOf(backend::graphql::DataSource source)
{
    switch (source) {
    case backend::graphql::DataSource::cache:
        return entity::FeedDataSource::cache;
    case backend::graphql::DataSource::network:
        return entity::FeedDataSource::network;
    // Any source other than cache and network ends up here, including one added to the enum later.
    default:
        return entity::FeedDataSource::none;
    }
}

entity::Websockets composableRowLoad(backend::graphql::DataSource source, const model::ComposablePeek& peek)
{
    entity::Websockets behaviour;
    behaviour.feedDataSource = composableFeedSourceOf(source);
    behaviour.peekUpdatedAt = peek.updatedAt;
    behaviour.minUpdatedAtDifference = 5s;
    return behaviour;
}

entity::NetworkFirstWebsocketEager composableRowEagerLoad(backend::graphql::DataSource source,
                                                          const model::ComposablePeek& peek)
{
    entity::NetworkFirstWebsocketEager behaviour;
    behaviour.feedDataSource = composableFeedSourceOf(source);
    behaviour.peekUpdatedAt = peek.updatedAt;
    // The same 5 s as in composableRowLoad, set beside the same updatedAt; change both together to
    // keep the two loads in step.
    behaviour.minUpdatedAtDifference = 5s;
    behaviour.minTimeSinceLoad = 60s;
    behaviour.maxCacheAge = 120s;
    return behaviour;
}

model::ComposablePeek composablePeekOf(const FeedRow& row, std::string_view kind, const core::Logger& logger)
{
    try {
        return model::ComposablePeek::fromGql(row);
    } catch (const std::exception& e) {
        // One malformed row must not stop the others from showing, so the exception ends here.
        // Only uid and name are filled in, each empty when missing; the other fields keep their
        // defaults.
        logger.warning("unreadable " + std::string(kind) + " row: " + e.what());
        model::ComposablePeek peek;
        peek.uid = row.value("uid", std::string());
        peek.name = row.value("name", std::string());
        return peek;
    }
}

} // namespace qh::ui::feeds

#include "ui/feeds/composable_rows.h"

#include <exception>
#include <string>

namespace qh::ui::feeds {

entity::FeedDataSource composableFeedSourceOf(backend::graphql::DataSource source)
{
    switch (source) {
    case backend::graphql::DataSource::cache:
        return entity::FeedDataSource::cache;
    case backend::graphql::DataSource::network:
        return entity::FeedDataSource::network;
    default:
        return entity::FeedDataSource::none;
    }
}

model::ComposablePeek composablePeekOf(const FeedRow& row, std::string_view kind, const core::Logger& logger)
{
    try {
        return model::ComposablePeek::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable " + std::string(kind) + " row: " + e.what());
        model::ComposablePeek peek;
        peek.uid = row.value("uid", std::string());
        peek.name = row.value("name", std::string());
        return peek;
    }
}

} // namespace qh::ui::feeds

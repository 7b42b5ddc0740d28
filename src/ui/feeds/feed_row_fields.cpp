#include "ui/feeds/feed_row_fields.h"

namespace qh::ui::feeds {

std::string rowUid(const core::Json& row)
{
    return row.is_object() && row.contains("uid") && row["uid"].is_string() ? row["uid"].get<std::string>()
                                                                            : std::string();
}

entity::FeedDataSource itemFeedSourceOf(backend::graphql::DataSource source)
{
    return source == backend::graphql::DataSource::cache ? entity::FeedDataSource::cache
                                                         : entity::FeedDataSource::network;
}

} // namespace qh::ui::feeds

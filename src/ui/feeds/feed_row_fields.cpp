/*
 * Reads a row's uid, tolerating rows of an unexpected shape, and reduces a response's data source
 * to cache or network.
 */
#include "ui/feeds/feed_row_fields.h"

namespace qh::ui::feeds {

std::string rowUid(const core::Json& row)
{
    // A null, an array or a plain value has no uid and ends here.
    if (!row.is_object()) {
        return {};
    }
    // One look-up: an object's keys are searched in order.
    const auto found = row.find("uid");
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

entity::FeedDataSource itemFeedSourceOf(backend::graphql::DataSource source)
{
    return source == backend::graphql::DataSource::cache ? entity::FeedDataSource::cache
                                                         : entity::FeedDataSource::network;
}

} // namespace qh::ui::feeds

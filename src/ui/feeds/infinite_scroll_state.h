#pragma once
// The rows of a paged feed as the paging engine publishes them.
//
// A row's item and the request of its page are held by shared pointer, so a
// new state (one per change) copies pointers, never rows: appending a page to
// thousands of loaded rows costs a vector of pointer pairs.

#include "backend/graphql/operation.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::ui::feeds {

// One loaded row: the item, the request of its page and where that page came from.
template<class Item>
struct ResultData {
    std::shared_ptr<const Item> item;
    std::shared_ptr<const backend::graphql::OperationRequest> request;
    backend::graphql::DataSource dataSource = backend::graphql::DataSource::none;

    // Two rows are the same row when their items are equal.
    bool operator==(const ResultData& other) const
    {
        if (item == other.item) {
            return true;
        }
        return item && other.item && *item == *other.item;
    }
};

// The user texts of a failed page.
inline constexpr const char* kFeedTimeoutText = "A timeout occured while fetching data";
inline constexpr const char* kFeedConnectText = "Failed to connect to Quorvel.";
inline constexpr const char* kFeedFetchErrorPrefix = "An error occured while fetching: ";
inline constexpr const char* kFeedUnknownErrorText = "An unknown error occured while fetching.";
inline constexpr const char* kFeedLoadErrorText = "An error occured while loading feed";

// Deliberately without operator==: every publish is a new value that its
// watchers see, even when it holds what the last one held (a view that waits
// for a page already loaded leaves its loading state on it).
template<class Item>
struct InfiniteScrollState {
    using Records = std::vector<ResultData<Item>>;

    // Unset before anything was loaded (and after a reset).
    std::optional<Records> records;
    std::optional<std::string> error;
    // Unset when the feed ended or nothing was loaded.
    std::optional<std::int64_t> nextPageKey;
    // The pages loaded, in the order they completed, without repeats.
    std::vector<std::int64_t> previousPageKeys;
    bool refreshing = false;
    bool reloading = false;

    bool hasPage(std::int64_t page) const
    {
        return std::find(previousPageKeys.begin(), previousPageKeys.end(), page) != previousPageKeys.end();
    }
    std::size_t size() const { return records ? records->size() : 0; }

    // "InfiniteScrollState(records: <n>, error: <e>, nextPageKey: <k>, previousPageKeys: [..], refreshing: .., reloading: ..)"
    std::string toString() const
    {
        std::string keys;
        for (std::size_t i = 0; i < previousPageKeys.size(); ++i) {
            keys += (i ? ", " : "") + std::to_string(previousPageKeys[i]);
        }
        return "InfiniteScrollState(records: " + (records ? std::to_string(records->size()) : std::string("null"))
               + ", error: " + error.value_or("null")
               + ", nextPageKey: " + (nextPageKey ? std::to_string(*nextPageKey) : std::string("null"))
               + ", previousPageKeys: [" + keys + "], refreshing: " + (refreshing ? "true" : "false")
               + ", reloading: " + (reloading ? "true" : "false") + ")";
    }
};

} // namespace qh::ui::feeds

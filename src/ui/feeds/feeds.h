#pragma once
// The five feeds of the app and their options: scenes and assets (both
// composable feeds), the takes and the renders of a scene, and the cloud
// jobs. A row is the feed row as the service sent it (read strictly by the
// operation's record), so a screen converts only the rows it shows and the
// row keeps the uid the cached page is rewritten by.

#include "backend/graphql/operations/app_ops.h"
#include "backend/repositories/feed_requests.h"
#include "core/json.h"
#include "ui/feeds/infinite_scroll_notifier.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qh::core {
class ProviderContainer;
}

namespace qh::ui::feeds {

using FeedRow = core::Json;

using ComposableFeedNotifier = InfiniteScrollNotifier<FeedRow, backend::repositories::ComposableFeedRequest,
                                                      backend::graphql::ops::GGetComposableFeedPeekData>;
using TakeFeedNotifier =
    InfiniteScrollNotifier<FeedRow, backend::repositories::TakeFeedRequest, backend::graphql::ops::GGetTakeFeedPeekData>;
using RenderFeedNotifier =
    InfiniteScrollNotifier<FeedRow, backend::repositories::RenderFeedRequest, backend::graphql::ops::GGetRenderFeedPeekData>;
using JobsFeedNotifier =
    InfiniteScrollNotifier<FeedRow, backend::repositories::JobsFeedRequest, backend::graphql::ops::GGetJobsFeedData>;

struct FeedOptions {
    std::int64_t pageSize;
    bool useCachedFirstPage;
    // The plural name of the rows.
    const char* label;
};

inline constexpr FeedOptions kScenesFeed{64, true, "Scenes"};
inline constexpr FeedOptions kAssetsFeed{32, true, "Assets"};
inline constexpr FeedOptions kTakesFeed{48, true, "Takes"};
inline constexpr FeedOptions kRendersFeed{64, true, "Renders"};
inline constexpr FeedOptions kJobsFeed{64, false, "Jobs"};

// The rows of one page: the data's list of feed rows, none when it has none.
std::vector<FeedRow> composableFeedRows(const backend::graphql::ops::GGetComposableFeedPeekData& data);
std::vector<FeedRow> takeFeedRows(const backend::graphql::ops::GGetTakeFeedPeekData& data);
std::vector<FeedRow> renderFeedRows(const backend::graphql::ops::GGetRenderFeedPeekData& data);
std::vector<FeedRow> jobsFeedRows(const backend::graphql::ops::GGetJobsFeedData& data);

// The holders, on the repositories of the container; `logger` is the owning screen's.
std::unique_ptr<ComposableFeedNotifier> makeScenesFeed(core::ProviderContainer& container,
                                                       backend::repositories::ComposableFeedRequest request,
                                                       const core::Logger& logger);
std::unique_ptr<ComposableFeedNotifier> makeAssetsFeed(core::ProviderContainer& container,
                                                       backend::repositories::ComposableFeedRequest request,
                                                       const core::Logger& logger);
std::unique_ptr<TakeFeedNotifier> makeTakesFeed(core::ProviderContainer& container,
                                                backend::repositories::TakeFeedRequest request, const core::Logger& logger);
std::unique_ptr<RenderFeedNotifier> makeRendersFeed(core::ProviderContainer& container,
                                                    backend::repositories::RenderFeedRequest request,
                                                    const core::Logger& logger);
// The one jobs feed the app lists (processing, failed and cancelled jobs).
std::unique_ptr<JobsFeedNotifier> makeJobsFeed(core::ProviderContainer& container, const core::Logger& logger);

} // namespace qh::ui::feeds

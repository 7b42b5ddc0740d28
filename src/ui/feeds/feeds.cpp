/*
 * Builds the notifiers of the scenes, assets, takes, renders and jobs feeds. Each make function
 * hands its notifier a repository provider, a request, a row reader and the feed's setting for
 * using a cached first page. The row readers are plain functions the notifier can call on a page's
 * data; they share one helper that takes a named array out of the JSON.
 */
#include "ui/feeds/feeds.h"

#include "backend/repositories/repositories.h"

namespace qh::ui::feeds {

namespace {

// Rows keep the order of the array, and its elements are not checked: a null among them still
// becomes a row, so an array of three gives three rows.
std::vector<FeedRow> rowsOf(const core::Json& data, const char* field)
{
    std::vector<FeedRow> out;
    const auto it = data.find(field);
    // A missing field, a null or another type gives an empty list instead of an error, so the
    // caller cannot tell such a page from one without rows.
    if (it == data.end() || !it->is_array()) {
        return out;
    }
    out.reserve(it->size());
    for (const auto& row : *it) {
        out.push_back(row);
    }
    return out;
}

} // namespace

// The field name here, as in the readers below, must match the response's key exactly: a misspelt
// one shows up as an empty feed, not as a failure.
std::vector<FeedRow> composableFeedRows(const backend::graphql::ops::GGetComposableFeedPeekData& data)
{
    return rowsOf(data.json, "getComposablesPeekFeed");
}

std::vector<FeedRow> takeFeedRows(const backend::graphql::ops::GGetTakeFeedPeekData& data)
{
    return rowsOf(data.json, "getTakePeekFeed");
}

std::vector<FeedRow> renderFeedRows(const backend::graphql::ops::GGetRenderFeedPeekData& data)
{
    return rowsOf(data.json, "getRenderPeekFeed");
}

std::vector<FeedRow> jobsFeedRows(const backend::graphql::ops::GGetJobsFeedData& data)
{
    return rowsOf(data.json, "getJobsFeed");
}

// Scenes and assets share the provider and the row reader, so only the caller's request and the
// cached-first-page setting can set the two feeds apart.
std::unique_ptr<ComposableFeedNotifier> makeScenesFeed(core::ProviderContainer& container,
                                                       backend::repositories::ComposableFeedRequest request,
                                                       const core::Logger& logger)
{
    return std::make_unique<ComposableFeedNotifier>(container, backend::repositories::composableRepositoryProvider,
                                                    std::move(request), composableFeedRows, logger,
                                                    kScenesFeed.useCachedFirstPage);
}

std::unique_ptr<ComposableFeedNotifier> makeAssetsFeed(core::ProviderContainer& container,
                                                       backend::repositories::ComposableFeedRequest request,
                                                       const core::Logger& logger)
{
    return std::make_unique<ComposableFeedNotifier>(container, backend::repositories::composableRepositoryProvider,
                                                    std::move(request), composableFeedRows, logger,
                                                    kAssetsFeed.useCachedFirstPage);
}

std::unique_ptr<TakeFeedNotifier> makeTakesFeed(core::ProviderContainer& container,
                                                backend::repositories::TakeFeedRequest request, const core::Logger& logger)
{
    return std::make_unique<TakeFeedNotifier>(container, backend::repositories::takeRepositoryProvider, std::move(request),
                                              takeFeedRows, logger, kTakesFeed.useCachedFirstPage);
}

std::unique_ptr<RenderFeedNotifier> makeRendersFeed(core::ProviderContainer& container,
                                                    backend::repositories::RenderFeedRequest request,
                                                    const core::Logger& logger)
{
    return std::make_unique<RenderFeedNotifier>(container, backend::repositories::renderRepositoryProvider,
                                                std::move(request), renderFeedRows, logger, kRendersFeed.useCachedFirstPage);
}

// Unlike the other feeds, this one takes no request from its caller: it is built with the fixed
// kJobsFeedRequest.
std::unique_ptr<JobsFeedNotifier> makeJobsFeed(core::ProviderContainer& container, const core::Logger& logger)
{
    return std::make_unique<JobsFeedNotifier>(container, backend::repositories::jobsRepositoryProvider,
                                              backend::repositories::kJobsFeedRequest, jobsFeedRows, logger,
                                              kJobsFeed.useCachedFirstPage);
}

} // namespace qh::ui::feeds

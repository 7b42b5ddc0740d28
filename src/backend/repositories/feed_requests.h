#pragma once
// What a view asks of a feed (scenes, assets, takes of a scene, renders of a
// scene, cloud jobs) and of the processing-jobs query, and how each becomes
// the variables of its query. Absent optional values are left out of the
// variables altogether.

#include "backend/graphql/operations/app_ops.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qh::backend::repositories {

struct ComposableFeedRequest {
    std::string requestId;
    schema::GFeedScope feedScope{};
    std::vector<schema::GComposableTypeKey> composableTypes;
    std::vector<schema::GComposableStatusType> statusTypes;
    std::optional<schema::GOrdering> ordering;
    std::optional<std::string> nameMatch;
    std::optional<std::int64_t> workspaceId;

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const ComposableFeedRequest&) const = default;
};

struct TakeFeedRequest {
    std::string requestId;
    std::vector<schema::GTakeStatusType> statusTypes;
    std::vector<schema::GTakeTypeKey> takeTypes;
    schema::GOrdering ordering{};
    std::optional<std::string> composableUid;
    std::optional<std::int64_t> workspaceId;

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const TakeFeedRequest&) const = default;
};

struct RenderFeedRequest {
    std::vector<schema::GRenderStatusType> statusTypes;
    std::vector<schema::GRenderTypeKey> renderTypes;
    std::optional<std::vector<std::string>> takeUids;
    std::optional<std::string> composableUid;
    schema::GOrdering ordering{};
    std::optional<std::int64_t> workspaceId;

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const RenderFeedRequest&) const = default;
};

struct JobsFeedRequest {
    bool includeProcessing = false;
    bool includeCompleted = false;
    bool includeFailed = false;
    bool includeCancelled = false;

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const JobsFeedRequest&) const = default;
};

// The one jobs feed the app lists: processing, failed and cancelled jobs.
inline constexpr JobsFeedRequest kJobsFeedRequest{true, false, true, true};

class JobsQueryRequest {
public:
    JobsQueryRequest() = default;
    explicit JobsQueryRequest(std::vector<std::string> takeJobsToQuery) : m_takeJobsToQuery(std::move(takeJobsToQuery)) { }

    std::span<const std::string> takeJobsToQuery() const { return m_takeJobsToQuery; }

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const JobsQueryRequest&) const = default;

private:
    std::vector<std::string> m_takeJobsToQuery;
};

// The request id of one page: the feed's id, the rows skipped and the page size.
std::string pageRequestId(const std::string& requestId, std::int64_t skip, std::int64_t limit);

// The requests of one page (variables, request id, fetch policy; no time limit).
graphql::ops::GGetComposableFeedPeekReq getBuilderFromFeedRequest(
    const ComposableFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy);
graphql::ops::GGetTakeFeedPeekReq getBuilderFromFeedRequest(
    const TakeFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy);
graphql::ops::GGetRenderFeedPeekReq getBuilderFromRenderFeedRequest(
    const RenderFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy);
graphql::ops::GGetJobsFeedReq getBuilderFromJobsFeedRequest(
    const JobsFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy);
// The processing-jobs query: network only, no request id.
graphql::ops::GGetProcessingJobsReq getQueryFeedRequest(const JobsQueryRequest& request);

} // namespace qh::backend::repositories

/*
 * Turns feed and job request records into GraphQL operation requests, and into text and hash
 * values. A page builder copies the record's fields into a filter input, puts it behind skip and
 * limit in the variables, and sets the caller's fetch policy. Composable and take pages also get a
 * request id made from the record's own id and the page. No builder sets a response time limit, so
 * a caller that wants one adds it before sending.
 */
#include "backend/repositories/feed_requests.h"

#include <functional>

namespace qh::backend::repositories {

namespace {

// Strings go in verbatim, without quotes or escapes, and enum values by their schema name: {"a",
// "b"} gives [a, b] and an empty list gives [].
template <class E>
std::string listText(const std::vector<E>& values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        text += (i ? ", " : "");
        // if constexpr drops the branch that does not fit E, so schema::name needs no overload for
        // std::string.
        if constexpr (std::is_same_v<E, std::string>) {
            text += values[i];
        } else {
            text += schema::name(values[i]);
        }
    }
    return text + "]";
}

// An absent value reads null while a present empty list reads [], so the two stay apart in the
// text and the hash. A type not named in the branches must have a schema::name overload.
template <class T>
std::string optionalText(const std::optional<T>& value)
{
    if (!value) {
        return "null";
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return std::to_string(*value);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return listText(*value);
    } else {
        return std::string(schema::name(*value));
    }
}

const char* boolText(bool b) { return b ? "true" : "false"; }

} // namespace

// A field added to the record must be added here too: operator== would compare it, but the hash
// would not see it.
std::string ComposableFeedRequest::toString() const
{
    return "ComposableFeedRequest(requestId: " + requestId + ", feedScope: " + std::string(schema::name(feedScope))
        + ", composableTypes: " + listText(composableTypes) + ", statusTypes: " + listText(statusTypes)
        + ", ordering: " + optionalText(ordering) + ", nameMatch: " + optionalText(nameMatch)
        + ", workspaceId: " + optionalText(workspaceId) + ")";
}

std::string TakeFeedRequest::toString() const
{
    return "TakeFeedRequest(requestId: " + requestId + ", statusTypes: " + listText(statusTypes) + ", takeTypes: "
        + listText(takeTypes) + ", ordering: " + std::string(schema::name(ordering)) + ", composableUid: "
        + optionalText(composableUid) + ", workspaceId: " + optionalText(workspaceId) + ")";
}

std::string RenderFeedRequest::toString() const
{
    return "RenderFeedRequest(statusTypes: " + listText(statusTypes) + ", renderTypes: " + listText(renderTypes)
        + ", takeUids: " + optionalText(takeUids) + ", composableUid: " + optionalText(composableUid)
        + ", ordering: " + std::string(schema::name(ordering)) + ", workspaceId: " + optionalText(workspaceId) + ")";
}

std::string JobsFeedRequest::toString() const
{
    // The first literal is wrapped in std::string because two plain C strings cannot be joined
    // with +.
    return std::string("JobsFeedRequest(includeProcessing: ") + boolText(includeProcessing) + ", includeCompleted: "
        + boolText(includeCompleted) + ", includeFailed: " + boolText(includeFailed) + ", includeCancelled: "
        + boolText(includeCancelled) + ")";
}

std::string JobsQueryRequest::toString() const
{
    return "JobsQueryRequest(takeJobsToQuery: " + listText(m_takeJobsToQuery) + ")";
}

// The text form names every field in order, so equal texts mean equal records.
std::size_t ComposableFeedRequest::hash() const { return std::hash<std::string>{}(toString()); }
// Equal records give equal texts and so equal hashes, as a hashed container requires. std::hash
// promises this only within one run of the program, so the value must not be stored.
std::size_t TakeFeedRequest::hash() const { return std::hash<std::string>{}(toString()); }
std::size_t RenderFeedRequest::hash() const { return std::hash<std::string>{}(toString()); }
std::size_t JobsFeedRequest::hash() const { return std::hash<std::string>{}(toString()); }
std::size_t JobsQueryRequest::hash() const { return std::hash<std::string>{}(toString()); }

// A feed id of feed with skip 20 and limit 10 gives feed-20-10, so two pages differ in id while
// the same page asked for again keeps its id.
std::string pageRequestId(const std::string& requestId, std::int64_t skip, std::int64_t limit)
{
    return requestId + "-" + std::to_string(skip) + "-" + std::to_string(limit);
}

graphql::ops::GGetComposableFeedPeekReq getBuilderFromFeedRequest(
    const ComposableFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    schema::GComposableFeedFilterInputBuilder filter;
    filter.feed_scope(request.feedScope);
    filter.status_types(request.statusTypes);
    filter.composable_types(request.composableTypes);
    filter.ordering(request.ordering);
    filter.name_match(request.nameMatch);
    filter.workspace_id(request.workspaceId);
    // vars is filled by position, and skip and limit have the same type, so swapping them would
    // still compile.
    graphql::ops::GGetComposableFeedPeekReq req{.vars = {skip, limit, filter.build()}};
    req.requestId = pageRequestId(request.requestId, skip, limit);
    req.fetchPolicy = fetchPolicy;
    return req;
}

graphql::ops::GGetTakeFeedPeekReq getBuilderFromFeedRequest(
    const TakeFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    schema::GTakeFeedFilterInputBuilder filter;
    filter.status_types(request.statusTypes);
    filter.take_types(request.takeTypes);
    filter.composable_uid(request.composableUid);
    filter.ordering(request.ordering);
    filter.workspace_id(request.workspaceId);
    graphql::ops::GGetTakeFeedPeekReq req{.vars = {skip, limit, filter.build()}};
    req.requestId = pageRequestId(request.requestId, skip, limit);
    req.fetchPolicy = fetchPolicy;
    return req;
}

graphql::ops::GGetRenderFeedPeekReq getBuilderFromRenderFeedRequest(
    const RenderFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    schema::GRenderFeedFilterInputBuilder filter;
    filter.status_types(request.statusTypes);
    filter.render_types(request.renderTypes);
    filter.take_uids(request.takeUids);
    filter.composable_uid(request.composableUid);
    filter.ordering(request.ordering);
    filter.workspace_id(request.workspaceId);
    // RenderFeedRequest has no requestId, so the request's own is left at its default.
    graphql::ops::GGetRenderFeedPeekReq req{.vars = {skip, limit, filter.build()}};
    req.fetchPolicy = fetchPolicy;
    return req;
}

// All four flags are sent, false ones included: kJobsFeedRequest asks for processing, failed and
// cancelled jobs with include_completed false.
graphql::ops::GGetJobsFeedReq getBuilderFromJobsFeedRequest(
    const JobsFeedRequest& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy)
{
    schema::GJobsFeedFilterInputBuilder filter;
    filter.include_processing(request.includeProcessing);
    filter.include_completed(request.includeCompleted);
    filter.include_failed(request.includeFailed);
    filter.include_cancelled(request.includeCancelled);
    graphql::ops::GGetJobsFeedReq req{.vars = {skip, limit, filter.build()}};
    req.fetchPolicy = fetchPolicy;
    return req;
}

graphql::ops::GGetProcessingJobsReq getQueryFeedRequest(const JobsQueryRequest& request)
{
    schema::GJobsQueryInputBuilder input;
    input.take_jobs_to_query(std::vector<std::string>(request.takeJobsToQuery().begin(), request.takeJobsToQuery().end()));
    graphql::ops::GGetProcessingJobsReq req{.vars = {input.build()}};
    req.requestId = std::nullopt;
    req.fetchPolicy = graphql::FetchPolicy::networkOnly;
    return req;
}

} // namespace qh::backend::repositories

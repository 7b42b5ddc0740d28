/*
 * Compares the requests that the repositories build with stored JSON. A feed request, a page
 * position and a fetch policy go into a builder, toOperationRequest turns that into a name and
 * variables, and expectSent checks the result against a named golden entry and the operation's
 * declared variables. Further tests cover request ids, equality, hashes and text forms, and
 * makeRequest is tried with empty variables on the whole list of operations.
 */
#include "backend/graphql/operations/registry.h"
#include "backend/repositories/repositories.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qh::backend::repositories {
namespace {

using core::Json;
using graphql::FetchPolicy;
using namespace schema;

// What the screens send, against golden JSON written from their variable lists.
Json golden(const std::string& name)
{
    // The file is read again on each call. A file that cannot be read makes parse throw, and a
    // name that is not in it makes at throw, so a misspelt name cannot pass unnoticed.
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/backend/feed_variables.json");
    return Json::parse(in).at(name);
}

void expectSent(const graphql::OperationRequest& r, const std::string& name)
{
    SCOPED_TRACE(name);
    const Json g = golden(name);
    EXPECT_EQ(r.operationName, g["operationName"].get<std::string>());
    // Key order is part of the comparison: dump both.
    EXPECT_EQ(r.variables.dump(), g["variables"].dump());
    // A golden entry without requestId is a statement too: the request must then have none. A
    // missing timeoutMs further down is different, as the timeout is simply not compared.
    if (g.contains("requestId")) {
        EXPECT_EQ(r.requestId, g["requestId"].get<std::string>());
    } else {
        EXPECT_FALSE(r.requestId);
    }
    // The policy is dereferenced on the next line, so an unset one has to end this function here.
    ASSERT_TRUE(r.fetchPolicy);
    EXPECT_EQ(graphql::ops::fetchPolicyName(*r.fetchPolicy), g["fetchPolicy"].get<std::string>());
    if (g.contains("timeoutMs")) {
        EXPECT_EQ(r.responseTimeout, std::chrono::milliseconds(g["timeoutMs"].get<int>()));
    }
    // The variables are exactly what the operation declares.
    EXPECT_EQ(graphql::ops::Registry::instance().variables(r.operationName, r.variables), r.variables);
}

// Ordering and nameMatch stay unset here, which the toString test below relies on when it expects
// null for both.
ComposableFeedRequest sceneFeed()
{
    return {.requestId = "scene-feed-global-null",
        .feedScope = GFeedScope::owned,
        .composableTypes = {GComposableTypeKey::SceneComposableType},
        .statusTypes = {GComposableStatusType::PrivateComposableStatus},
        .workspaceId = 10};
}

TEST(FeedVariables, MatchWhatTheScreensSend)
{
    // The third argument is the page size and the second the number of rows to skip: two pages of
    // 64 give skip 128, the start of the third page.
    expectSent(getBuilderFromFeedRequest(sceneFeed(), 2 * 64, 64, FetchPolicy::networkOnly).toOperationRequest(),
        "scenes tab, third page");

    const ComposableFeedRequest assets{.requestId = "scene-feed-global-tree",
        .feedScope = GFeedScope::owned,
        .composableTypes = {GComposableTypeKey::AssetComposableType},
        .statusTypes = {GComposableStatusType::PrivateComposableStatus, GComposableStatusType::PublishedComposableStatus},
        .ordering = GOrdering::descending,
        .nameMatch = "tree"};
    expectSent(getBuilderFromFeedRequest(assets, 0, 32, FetchPolicy::cacheAndNetwork).toOperationRequest(),
        "asset explorer, first page with a search");

    // No workspaceId is set, which is how this request differs for the personal space.
    const TakeFeedRequest takes{.requestId = "scene-detail-cv-100-null",
        .statusTypes = {GTakeStatusType::DefaultTakeStatus},
        .takeTypes = {GTakeTypeKey::StillARTakeType, GTakeTypeKey::VideoARTakeType},
        .ordering = GOrdering::descending,
        .composableUid = "cv-100"};
    expectSent(getBuilderFromFeedRequest(takes, 48, 48, FetchPolicy::networkOnly).toOperationRequest(),
        "takes of a scene, personal space");

    // Not const, because the second half of the check reuses it after clearing two of its fields.
    RenderFeedRequest renders{.statusTypes = {GRenderStatusType::DefaultRenderStatus},
        .renderTypes = {GRenderTypeKey::StillRenderType, GRenderTypeKey::VideoRenderType},
        .takeUids = std::vector<std::string>{"t-300", "t-301"},
        .composableUid = "cv-100",
        .ordering = GOrdering::descending,
        .workspaceId = 10};
    expectSent(getBuilderFromRenderFeedRequest(renders, 0, 64, FetchPolicy::cacheAndNetwork).toOperationRequest(),
        "renders of a scene with two selected takes");
    // Without a selection the list is unset, not empty. The workspace is cleared as well, so the
    // second golden entry covers both absences.
    renders.takeUids.reset();
    renders.workspaceId.reset();
    expectSent(getBuilderFromRenderFeedRequest(renders, 0, 64, FetchPolicy::cacheAndNetwork).toOperationRequest(),
        "renders of a scene without a selection");

    expectSent(getBuilderFromJobsFeedRequest(kJobsFeedRequest, 64, 64, FetchPolicy::networkOnly).toOperationRequest(),
        "cloud jobs column");
    // Even a default request, with nothing to ask for, has to produce variables that the operation
    // accepts.
    expectSent(getQueryFeedRequest(JobsQueryRequest{}).toOperationRequest(), "processing jobs tracker, nothing to query");
    expectSent(TakeRepositoryImpl::batchDeleteRequest(GUidType::RenderUidType, {"r-1", "r-2", "r-3"}).toOperationRequest(),
        "batch delete of three renders");
    expectSent(TakeRepositoryImpl::batchExportRequest(GUidType::RenderUidType, {"r-1"}).toOperationRequest(),
        "batch export of one render");
}

// The page position is appended to the request id as skip and limit, so page 2 of 20 rows becomes
// scene-feed-global-40-20. Two pages of one feed thus get different ids.
TEST(FeedVariables, PageRequestIdsAndEquality)
{
    // Page 2 of 20 rows.
    EXPECT_EQ(getBuilderFromFeedRequest(ComposableFeedRequest{.requestId = "scene-feed-global"}, 2 * 20, 20, FetchPolicy::networkOnly)
                  .requestId,
        "scene-feed-global-40-20");
    // Without skip and limit only the filter is sent, with no nulls.
    auto req = getBuilderFromFeedRequest(sceneFeed(), 0, 20, FetchPolicy::networkOnly);
    // The builder always fills in both values, so they have to be cleared by hand to reach the
    // case without paging.
    req.vars.skip.reset();
    req.vars.limit.reset();
    EXPECT_EQ(req.toOperationRequest().variables.size(), 1U);

    ComposableFeedRequest reordered = sceneFeed();
    reordered.statusTypes = {GComposableStatusType::PublishedComposableStatus, GComposableStatusType::PrivateComposableStatus};
    ComposableFeedRequest other = reordered;
    // The two requests now hold the same status types in opposite order. They must differ in both
    // equality and hash, so callers that want one request for one filter have to keep the list
    // order stable.
    std::swap(other.statusTypes[0], other.statusTypes[1]);
    EXPECT_NE(reordered, other);
    EXPECT_NE(reordered.hash(), other.hash());
    EXPECT_EQ(sceneFeed(), sceneFeed());
    EXPECT_EQ(sceneFeed().hash(), sceneFeed().hash());
    // Unset fields are printed as null and enumerators by their plain names.
    EXPECT_EQ(sceneFeed().toString(),
        "ComposableFeedRequest(requestId: scene-feed-global-null, feedScope: owned, composableTypes: [SceneComposableType], "
        "statusTypes: [PrivateComposableStatus], ordering: null, nameMatch: null, workspaceId: 10)");
    EXPECT_EQ(kJobsFeedRequest.toString(),
        "JobsFeedRequest(includeProcessing: true, includeCompleted: false, includeFailed: true, includeCancelled: true)");
}

TEST(FeedVariables, FreshRequestsOfEveryOperation)
{
    for (const auto& op : graphql::ops::allOperations()) {
        SCOPED_TRACE(std::string(op.name));
        const auto& shape = graphql::ops::Registry::instance().operation(op.name);
        Json vars = Json::object();
        bool needsInput = false;
        for (const auto& v : shape.variables) {
            // One variable with a non-null type is enough to make the empty object invalid for the
            // operation.
            needsInput |= v.type.nonNull;
        }
        // Operations split into two groups here: those that need input must refuse the empty
        // variables, and the rest must give a request with default settings. The continue keeps
        // the first group away from the checks on a finished request.
        if (needsInput) {
            EXPECT_THROW((void)graphql::ops::makeRequest(op.name, vars), std::invalid_argument);
            continue;
        }
        const auto r = graphql::ops::makeRequest(op.name, vars);
        EXPECT_TRUE(r.executeOnListen);
        EXPECT_FALSE(r.requestId);
        EXPECT_FALSE(r.fetchPolicy);
        EXPECT_EQ(r.variables, Json::object());
    }
}

} // namespace
} // namespace qh::backend::repositories

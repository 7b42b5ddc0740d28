// The feeds paged from the local service over loopback HTTP.

#include "ui/feeds/cached_feed_page.h"
#include "ui/feeds/feed_delete.h"
#include "ui/feeds/feeds.h"

#include "feeds/feed_service_fixture.h"

#include "backend/graphql/graphql_providers.h"
#include "support/log_capture.h"

#include <QElapsedTimer>

#include <set>

namespace qh::ui::feeds::test {
namespace {

QH_LOGGER("feeds_service_test");

using backend::graphql::DataSource;
using namespace std::chrono_literals;

// Gives the same request on every call, so a second feed built from it finds the pages the first
// one left in the cache.
backend::repositories::ComposableFeedRequest scenesRequest()
{
    return {.requestId = "scene-feed-global-null",
            .feedScope = schema::GFeedScope::owned,
            .composableTypes = {schema::GComposableTypeKey::SceneComposableType},
            .statusTypes = {schema::GComposableStatusType::PrivateComposableStatus}};
}

std::vector<std::string> uidsOf(const std::vector<FeedRow>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(r.at("uid").get<std::string>());
    }
    return out;
}

// Loads pages until the feed ends (or a page fails); returns the pages asked for.
template<class Feed>
int loadAll(Feed& feed, std::int64_t pageSize)
{
    // The next page key is a page index and not a row offset. A page that fails is counted too,
    // and its error ends the loop; the limit of 50 stops a feed that never ends.
    int pages = 0;
    qh::test::runTask(feed.load(0, pageSize), 20s);
    ++pages;
    while (feed.state().nextPageKey && !feed.state().error && pages < 50) {
        qh::test::runTask(feed.load(*feed.state().nextPageKey, pageSize), 20s);
        ++pages;
    }
    return pages;
}

// Looks for the added rows by name and does not compare totals, because the demo seed can put rows
// of its own in the feed.
void expectEveryFeedRowOnce(const std::vector<std::string>& uids, const std::string& prefix, int count)
{
    const std::set<std::string> unique(uids.begin(), uids.end());
    EXPECT_EQ(unique.size(), uids.size()) << "no row twice";
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(unique.contains(prefix + std::to_string(i))) << prefix << i;
    }
}

TEST_F(FeedServiceTest, ScenesAndTakesPageToTheEnd)
{
    auto scenes = makeScenesFeed(container, scenesRequest(), logger);
    EXPECT_EQ(loadAll(*scenes, kScenesFeed.pageSize), 3);
    EXPECT_FALSE(scenes->state().error);
    EXPECT_FALSE(scenes->state().nextPageKey);
    expectEveryFeedRowOnce(uidsOf(scenes->getData()), "c-feed-", feedRows());

    auto takes = makeTakesFeed(container,
                               {.requestId = "scene-detail-all-null",
                                .statusTypes = {schema::GTakeStatusType::DefaultTakeStatus},
                                .takeTypes = {schema::GTakeTypeKey::StillARTakeType, schema::GTakeTypeKey::VideoARTakeType},
                                .ordering = schema::GOrdering::descending,
                                .composableUid = "c-demo-blender-scene"},
                               logger);
    // The request id checked below ends in skip and page size, 144-48. Three full pages of 48 hold
    // 144 rows, so 150 need a fourth.
    EXPECT_EQ(loadAll(*takes, kTakesFeed.pageSize), 4);
    EXPECT_FALSE(takes->state().error);
    expectEveryFeedRowOnce(uidsOf(takes->getData()), "t-feed-", feedRows());
    // Each row keeps the request of its own page.
    EXPECT_EQ(takes->state().records->back().request->requestId, "scene-detail-all-null-144-48");
}

TEST_F(FeedServiceTest, HeldPageGivesTheTimeoutTextAndKeepsTheRows)
{
    auto scenes = makeScenesFeed(container, scenesRequest(), logger);
    qh::test::runTask(scenes->load(0, 64), 20s);
    ASSERT_EQ(scenes->state().size(), 64u);
    // Holds page 1, the one with skip 64, for 12 s, which is longer than the feed waits.
    post("/_test/hold-next", {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"skip", 64}, {"ms", 12000}});
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(qh::test::runTask(scenes->load(1, 64), 20s), std::nullopt);
    // Real time, with a margin below the expected wait of about 10 s. It shows that the load gave
    // up by its timeout and not by an early failure.
    EXPECT_GE(timer.elapsed(), 9500);
    EXPECT_EQ(scenes->state().error, "A timeout occured while fetching data");
    EXPECT_EQ(scenes->state().size(), 64u);
}

// A second feed on a cached first page: the network answer of page 0 lands
// while page 1 loads, the view is armed again and asks page 1 a second time,
// so two loads wait on the one stream of page 1's request id.
TEST_F(FeedServiceTest, PageAskedTwiceOverACachedFirstPageLandsOnceWithoutATimeout)
{
    {
        // Fills the cache with page 0 and is gone before the second feed starts, so the two share
        // only the cache.
        auto earlier = makeScenesFeed(container, scenesRequest(), logger);
        qh::test::runTask(earlier->load(0, 64), 20s);
    }
    auto scenes = makeScenesFeed(container, scenesRequest(), logger);
    qh::test::runTask(scenes->load(0, 64), 20s);
    ASSERT_EQ(scenes->state().size(), 64u);
    // Keeps page 1 open for 300 ms, so that the second request comes while the first is still
    // unanswered.
    post("/_test/hold-next", {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"skip", 64}, {"ms", 300}});
    // QCoro tasks start when they are called, so both loads are under way before either is waited
    // on.
    auto first = scenes->load(1, 64);
    auto again = scenes->load(1, 64);
    EXPECT_TRUE(qh::test::runTask(std::move(first), 20s));
    EXPECT_TRUE(qh::test::runTask(std::move(again), 20s)) << "the second owner got no answer";
    EXPECT_FALSE(scenes->state().error);
    // Both loads succeed but the page is added once: 64 + 64 = 128.
    EXPECT_EQ(scenes->state().size(), 128u);
    const std::vector<std::string> uids = uidsOf(scenes->getData());
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), uids.size()) << "no row twice";
}

TEST_F(FeedServiceTest, FailedThirdPageRetriesAndTheRowsContinue)
{
    auto scenes = makeScenesFeed(container, scenesRequest(), logger);
    // Set before any loading, and tied to skip 128, so pages 0 and 1 pass and the third request
    // gets the 503. The loop in loadAll then stops on the error with key 2 still pending, which is
    // the page the retry asks for.
    post("/_test/fail-next", {{"path", "/graphql"}, {"operation", "GetComposableFeedPeek"}, {"skip", 128}, {"status", 503}});
    loadAll(*scenes, 64);
    EXPECT_EQ(scenes->state().error, "Failed to connect to Quorvel.");
    EXPECT_EQ(scenes->state().size(), 128u) << "pages 0 and 1 stay";
    EXPECT_EQ(scenes->state().nextPageKey, 2);

    EXPECT_TRUE(qh::test::runTask(scenes->retry(64), 20s));
    EXPECT_FALSE(scenes->state().error);
    EXPECT_FALSE(scenes->state().nextPageKey);
    expectEveryFeedRowOnce(uidsOf(scenes->getData()), "c-feed-", feedRows());
}

TEST_F(FeedServiceTest, DeletedRowIsGoneFromTheCachedFirstPage)
{
    std::string removed;
    {
        auto scenes = makeScenesFeed(container, scenesRequest(), logger);
        qh::test::runTask(scenes->load(0, 64), 20s);
        ASSERT_EQ(scenes->state().size(), 64u);
        // Copied out before the delete, because the record it comes from leaves the feed.
        removed = scenes->state().records->at(5).item->at("uid").get<std::string>();
        // The predicate picks the rows to drop from the feed, and the remover takes them out of
        // the cached page they came from.
        scenes->deleteWhere([&](const ComposableFeedNotifier::Record& r) { return r.item->at("uid") == removed; },
                            cachedPageRemover(*cache));
        EXPECT_EQ(scenes->state().size(), 63u);
        scenes->dispose();
    }

    auto again = makeScenesFeed(container, scenesRequest(), logger);
    std::optional<std::vector<std::string>> firstShown;
    again->subscribe(nullptr, [&](const ComposableFeedNotifier::State& s) {
        // Only the first state with rows is kept, as the network's answer may replace it later. If
        // it did not come from the cache, the ASSERT leaves the lambda with nothing stored and the
        // check after the load fails too.
        if (!firstShown && s.records) {
            ASSERT_EQ(s.records->front().dataSource, DataSource::cache);
            firstShown = uidsOf(again->getData());
        }
    });
    qh::test::runTask(again->load(0, 64), 20s);
    ASSERT_TRUE(firstShown);
    EXPECT_EQ(firstShown->size(), 63u);
    EXPECT_EQ(std::count(firstShown->begin(), firstShown->end(), removed), 0);
}

TEST_F(FeedServiceTest, FeedDeleteTakesRowsOutOfTheFeedAndTheirCachedPages)
{
    // The container's cache is one more view of the fixture's box.
    container.overrideWith(backend::graphql::graphqlCacheProvider, [this](core::Ref&) {
        return std::make_unique<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
    });
    auto scenes = makeScenesFeed(container, scenesRequest(), logger);
    loadAll(*scenes, 64);
    // Ensures that index 67 exists. With pages of 64 it is row 3 of the second page, so the two
    // deleted rows belong to different cached pages.
    ASSERT_GT(scenes->state().size(), 70u);
    const auto& records = *scenes->state().records;
    const std::string first = records.at(3).item->at("uid").get<std::string>();
    const std::string second = records.at(67).item->at("uid").get<std::string>();
    // The requests are copied, as the delete changes the records they are read from.
    const backend::graphql::OperationRequest firstPage = *records.at(3).request;
    const backend::graphql::OperationRequest secondPage = *records.at(67).request;
    const std::size_t before = scenes->state().size();

    qh::test::LogCapture log("feeds_service_test");
    // The third uid matches no row, so the feed must shrink by 2 and not by 3.
    feedDelete(container, *scenes, {first, second, "c-not-in-the-feed"}, logger);
    EXPECT_EQ(scenes->state().size(), before - 2);
    for (const auto& [uid, page] : {std::pair{first, firstPage}, std::pair{second, secondPage}}) {
        SCOPED_TRACE(uid);
        const auto uids = uidsOf(scenes->getData());
        EXPECT_EQ(std::count(uids.begin(), uids.end(), uid), 0);
        // Read through the fixture's own cache object, while the delete went through the
        // container's. Both sit on the same box, so the change has to have been written there.
        const auto cached = cache->readQuery(page);
        ASSERT_TRUE(cached);
        // The quotes are part of the search, so that "c-feed-1" would not be found inside
        // "c-feed-12".
        EXPECT_EQ(cached->dump().find("\"" + uid + "\""), std::string::npos) << "gone from its cached page";
    }
    EXPECT_FALSE(log.contains(core::LogLevel::severe, "pageQuery is null"));

    // A row whose page is not cached is logged and still leaves the feed.
    cache->clear();
    const std::string third = scenes->state().records->at(10).item->at("uid").get<std::string>();
    feedDelete(container, *scenes, {third}, logger);
    EXPECT_EQ(scenes->state().size(), before - 3);
    EXPECT_TRUE(log.contains(core::LogLevel::severe, "pageQuery is null for "));
}

TEST_F(FeedServiceTest, PageThatIsNotCachedIsLeftAlone)
{
    // Skip 640 is page 10 of 64 rows, which this test never loads. Removing from it must return
    // false and must not create an entry, so the read afterwards still finds nothing.
    auto request = backend::repositories::getBuilderFromFeedRequest(scenesRequest(), 640, 64,
                                                                    backend::graphql::FetchPolicy::networkOnly)
                       .toOperationRequest();
    EXPECT_FALSE(removeFromCachedPage(*cache, request, {"c-feed-1"}));
    EXPECT_FALSE(cache->readQuery(request));
}

} // namespace
} // namespace qh::ui::feeds::test

/*
 * Runs TestNotifier against a scripted source and checks the rows it publishes, the paging state
 * it keeps and the calls that reach the source. A test sets source->script, a function from a Call
 * to an Answer, builds the notifier with make(), then loads, refreshes, retries or removes rows.
 * Results are read back through state(), shown() and source->calls. The script may be replaced in
 * mid-test, so the same page can answer differently later. Where two operations must overlap, the
 * test keeps the started task and finishes it later with runTask. The mapping from a failed
 * response to its message is tested apart, without a notifier.
 */
#include "ui/feeds/infinite_scroll_notifier.h"

#include "feeds/fake_feed_source.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <set>

namespace qh::ui::feeds::test {
namespace {

constexpr core::Logger notifierTestLogger{"infinite_scroll_notifier_test"};

using backend::graphql::DataSource;
using backend::graphql::FetchPolicy;
using namespace std::chrono_literals;

// The delay decides which of two overlapping answers lands first, so tests of races set it
// themselves, such as 1 ms for cached rows against 100 ms for the network's.
Answer rowsAnswer(std::vector<std::string> rows, DataSource source = DataSource::network, std::chrono::milliseconds after = 10ms)
{
    Answer a;
    a.rows = std::move(rows);
    a.source = source;
    a.after = after;
    return a;
}

// Rows, source and delay keep the defaults of Answer.
Answer failure(Answer::Kind kind, std::string message = {})
{
    Answer a;
    a.kind = kind;
    a.message = std::move(message);
    return a;
}

// Pages of "<page letter><index>" rows: a full page of `limit` rows for each
// page below `pages`, then an empty one.
std::function<Answer(const Call&)> pagedFeed(int pages, int limit = 64)
{
    // The page follows from the skip: with a limit of 64, skip 128 is page 2 and gives "p2-0"
    // onwards. The limit is the captured one, not the call's, so a test must load with the same
    // limit or the pages no longer line up.
    return [pages, limit](const Call& c) {
        const int page = static_cast<int>(c.skip / limit);
        return rowsAnswer(page < pages ? uids("p" + std::to_string(page) + "-", limit) : std::vector<std::string>{});
    };
}

class NotifierTest : public ::testing::Test {
protected:
    // With useCachedFirstPage, page zero is asked with cacheAndNetwork, and an answer from the
    // cache is followed by a networkOnly call at the same skip. Without it, page zero goes to the
    // network at once.
    void make(bool useCachedFirstPage = true)
    {
        feed = std::make_unique<TestNotifier>(source, TestRequest{}, testRows, notifierTestLogger, useCachedFirstPage);
    }

    // Null means the page failed; an empty list is a page that loaded without rows. An exception
    // from the notifier passes through to the caller.
    std::optional<std::vector<std::string>> load(std::int64_t page, std::int64_t limit = 64)
    {
        auto rows = qh::test::runTask(feed->load(page, limit), 10s);
        if (!rows) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        for (const auto& r : *rows) {
            out.push_back(*r.item);
        }
        return out;
    }

    std::vector<std::string> shown() const { return feed->getData(); }
    const TestNotifier::State& state() const { return feed->state(); }

    // The source is built from the clock, so the clock must be declared before it. Members are
    // destroyed in reverse order, so the notifier goes first.
    core::FakeClock clock{core::Instant{}};
    std::shared_ptr<FakeFeedSource> source = std::make_shared<FakeFeedSource>(clock);
    std::unique_ptr<TestNotifier> feed;
};

TEST_F(NotifierTest, FullFirstPageThenEmptyPageEndsTheFeed)
{
    // These answers count as network data, so page zero needs no second fetch even though the
    // cached first page is on. That is why two loads make exactly two calls below.
    source->script = pagedFeed(1);
    make();
    EXPECT_EQ(load(0)->size(), 64u);
    // 64 rows for a limit of 64 is a full page, so another one may follow.
    EXPECT_EQ(state().nextPageKey, 1);
    EXPECT_EQ(load(1)->size(), 0u);
    EXPECT_EQ(shown().size(), 64u);
    EXPECT_EQ(state().nextPageKey, std::nullopt);
    // The empty page is recorded as loaded too; only the missing next key marks the end.
    EXPECT_EQ(state().previousPageKeys, (std::vector<std::int64_t>{0, 1}));
    ASSERT_EQ(source->calls.size(), 2u);
    // The skip is page times limit: 1 * 64.
    EXPECT_EQ(source->calls[1].skip, 64);
    EXPECT_EQ(source->calls[1].policy, FetchPolicy::networkOnly);
}

// The counts are how many rows the cache and the network answer with; rows and next are the list
// and the next key expected once both have landed.
struct CachedCase {
    const char* name;
    int cached;
    int network;
    std::vector<std::string> rows;
    std::optional<std::int64_t> next;
};

class CachedFirstPageTest : public NotifierTest, public ::testing::WithParamInterface<CachedCase> { };

TEST_P(CachedFirstPageTest, NetworkAnswerReplacesTheCachedRows)
{
    const CachedCase& c = GetParam();
    source->script = [&c](const Call& call) {
        // The policy tells the two fetches of page zero apart. The cached answer comes well before
        // the network's, so it is published on its own first.
        if (call.policy == FetchPolicy::cacheAndNetwork) {
            return rowsAnswer(uids("c", c.cached), DataSource::cache, 1ms);
        }
        return rowsAnswer(uids("n", c.network), DataSource::network, 100ms);
    };
    make();
    std::vector<std::vector<std::string>> published;
    // The rows are copied out at every change, because the final state alone would not show that
    // the cached ones were visible. A state without records counts as an empty list.
    feed->subscribe(nullptr, [&](const TestNotifier::State& s) {
        std::vector<std::string> rows;
        for (const auto& r : s.records.value_or(TestNotifier::Records{})) {
            rows.push_back(*r.item);
        }
        published.push_back(rows);
    });
    // The task ends only after the network's answer has been applied, so the final rows can be
    // checked without waiting.
    load(0);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front(), uids("c", c.cached)) << "the cached rows show first";
    EXPECT_EQ(shown(), c.rows);
    EXPECT_EQ(state().nextPageKey, c.next);
    ASSERT_EQ(source->calls.size(), 2u);
    EXPECT_EQ(source->calls[1].policy, FetchPolicy::networkOnly);
    EXPECT_EQ(source->calls[1].skip, 0);
}

// The network's count decides the end: 60 rows for a limit of 64 end the feed, while 10 cached
// rows followed by 64 from the network leave page 1 to come. An empty network answer is the
// special case: the 64 cached rows stay and the next key is still 1.
INSTANTIATE_TEST_SUITE_P(Cases, CachedFirstPageTest,
                         ::testing::Values(CachedCase{"fewerNetworkRows", 64, 60, uids("n", 60), std::nullopt},
                                           CachedCase{"emptyNetworkKeepsCache", 64, 0, uids("c", 64), 1},
                                           CachedCase{"shortCachedPageDoesNotEndTheFeed", 10, 64, uids("n", 64), 1},
                                           CachedCase{"fullPages", 64, 64, uids("n", 64), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotifierTest, FeedWithoutCachedFirstPageAsksTheNetworkOnce)
{
    source->script = [](const Call&) { return rowsAnswer(uids("j", 64)); };
    make(false);
    load(0);
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].policy, FetchPolicy::networkOnly);
    EXPECT_EQ(state().records->front().dataSource, DataSource::network);
}

TEST_F(NotifierTest, LoadedPageFetchesNothingAndPublishesAgain)
{
    source->script = pagedFeed(3);
    make(false);
    load(0);
    int changes = 0;
    // Subscribed after the first load, so only the repeated load is counted.
    feed->subscribe(nullptr, [&](const TestNotifier::State&) { ++changes; });
    EXPECT_EQ(load(0)->size(), 64u);
    EXPECT_EQ(source->calls.size(), 1u);
    // Waiting allows the change to be published after the load itself has returned.
    EXPECT_TRUE(qh::test::waitUntil([&] { return changes == 1; }, 2s)) << "a view waiting for the page leaves its loading state";
}

TEST_F(NotifierTest, RefreshKeepsRowsUntilPageZeroAndIgnoresASecondRefresh)
{
    source->script = pagedFeed(3);
    make();
    load(0);
    load(1);
    ASSERT_EQ(shown().size(), 128u);
    // The 100 ms delay keeps the first refresh under way while the second is started.
    source->script = [](const Call&) { return rowsAnswer(uids("fresh", 64), DataSource::network, 100ms); };
    const auto callsBefore = source->calls.size();

    // The refresh starts when called, not when its task is run, so refreshing is already set on
    // the next line.
    auto running = feed->refresh(64);
    EXPECT_TRUE(state().refreshing);
    EXPECT_EQ(shown().size(), 128u) << "the old rows stay visible";
    auto second = feed->refresh(64);
    qh::test::runTask(std::move(second), 5s);
    EXPECT_EQ(source->calls.size(), callsBefore + 1) << "the second refresh asked for nothing";

    qh::test::runTask(std::move(running), 5s);
    EXPECT_EQ(shown(), uids("fresh", 64));
    EXPECT_FALSE(state().refreshing);
    // The loaded pages start over: 0 and 1 become 0 alone, and the next key goes back from 2 to 1.
    EXPECT_EQ(state().previousPageKeys, std::vector<std::int64_t>{0});
    EXPECT_EQ(state().nextPageKey, 1);
    EXPECT_EQ(source->calls.back().policy, FetchPolicy::networkOnly);
}

// The answer is given to page 1; text is the error expected in the state. With throws set, load()
// throws instead of returning null, but the error must be in the state all the same.
struct FailureCase {
    const char* name;
    Answer answer;
    std::string text;
    bool throws;
};

class PageFailureTest : public NotifierTest, public ::testing::WithParamInterface<FailureCase> { };

TEST_P(PageFailureTest, FailedLaterPageKeepsTheRowsAndSetsItsText)
{
    const FailureCase& c = GetParam();
    source->script = [&c](const Call& call) { return call.skip == 0 ? rowsAnswer(uids("a", 64)) : c.answer; };
    make(false);
    load(0);
    if (c.throws) {
        EXPECT_THROW(load(1), std::runtime_error);
    } else {
        EXPECT_EQ(load(1), std::nullopt);
    }
    EXPECT_EQ(state().error, c.text);
    EXPECT_EQ(shown(), uids("a", 64));
    // The failed page is not recorded as loaded and stays the next one, so it can be asked for
    // again.
    EXPECT_EQ(state().nextPageKey, 1);
    EXPECT_EQ(state().previousPageKeys, std::vector<std::int64_t>{0});
    EXPECT_FALSE(state().refreshing);
    EXPECT_FALSE(state().reloading);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageFailureTest,
    ::testing::Values(
        FailureCase{"backendCode", failure(Answer::Kind::graphqlError, R"({"message":"Forbidden","code":403})"),
                    "An error occured while fetching: 403", false},
        FailureCase{"plainText", failure(Answer::Kind::graphqlError, "Something broke"),
                    "An unknown error occured while fetching.", false},
        FailureCase{"noConnection", failure(Answer::Kind::linkError, "Connection refused"), "Failed to connect to Quorvel.", false},
        FailureCase{"timeout", failure(Answer::Kind::timeout), "A timeout occured while fetching data", false},
        FailureCase{"unreadableData", failure(Answer::Kind::badData), "An error occured while loading feed", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedErrorText, ReadsOnlyTheFirstError)
{
    using backend::graphql::GraphqlError;
    struct Case {
        // Null stands for a response with a link error and no list of errors, which differs from a
        // list that is there but empty.
        std::optional<std::vector<std::string>> messages;
        std::string text;
    };
    // A code is shown only when the first error is a JSON object with a message: without a code it
    // reads as 1, and a code without a message gives the unknown text. A plain first error hides
    // the 403 in the second.
    const std::vector<Case> cases{
        {std::nullopt, "Failed to connect to Quorvel."},
        {std::vector<std::string>{}, "An unknown error occured while fetching."},
        {std::vector<std::string>{R"({"message":"No","code":403})"}, "An error occured while fetching: 403"},
        {std::vector<std::string>{R"({"message":"No"})"}, "An error occured while fetching: 1"},
        {std::vector<std::string>{"plain", R"({"message":"No","code":403})"}, "An unknown error occured while fetching."},
        {std::vector<std::string>{R"({"code":403})"}, "An unknown error occured while fetching."},
        {std::vector<std::string>{"[1, 2]"}, "An unknown error occured while fetching."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        backend::graphql::OperationResponse response;
        if (c.messages) {
            // Creates the list even when there are no messages, so the empty case does not look
            // like the null one.
            response.graphqlErrors.emplace();
            for (const auto& m : *c.messages) {
                response.graphqlErrors->push_back(GraphqlError{m, {{"message", m}}});
            }
        } else {
            response.linkError = backend::graphql::LinkError{};
        }
        EXPECT_EQ(feedErrorText(response), c.text);
    }
}

TEST_F(NotifierTest, DeleteKeepsTheSkipOfLaterPages)
{
    source->script = pagedFeed(3);
    make(false);
    load(0);
    feed->remove(state().records->at(5));
    EXPECT_EQ(shown().size(), 63u);
    // Page 1 still starts at skip 64, although 63 rows are left: the skip comes from the page key,
    // not from the number of rows shown. The total is then 63 + 64 = 127.
    EXPECT_EQ(state().nextPageKey, 1);
    load(1);
    EXPECT_EQ(source->calls.back().skip, 64);
    EXPECT_EQ(shown().size(), 127u);
}

TEST_F(NotifierTest, DeleteWhereReportsEachRowWithItsRequestInOrder)
{
    source->script = pagedFeed(3);
    make(false);
    load(0);
    load(1);
    std::vector<std::pair<std::string, std::string>> removed;
    // The suffix "-3" matches one row a page, since "p0-13" ends in "13" after the dash. The
    // request id holds skip and limit, so "feed-64-64" shows that the second row is reported with
    // the request of page 1.
    feed->deleteWhere([](const TestNotifier::Record& r) { return r.item->ends_with("-3"); },
                      [&](const std::string& item, const backend::graphql::OperationRequest& request) {
                          removed.emplace_back(item, request.requestId.value_or(""));
                      });
    EXPECT_EQ(removed, (std::vector<std::pair<std::string, std::string>>{{"p0-3", "feed-0-64"}, {"p1-3", "feed-64-64"}}));
    EXPECT_EQ(shown().size(), 126u);
    EXPECT_EQ(state().nextPageKey, 2);
}

TEST_F(NotifierTest, PageAskedAgainWhileItLoadsShowsItsRowsOnce)
{
    source->script = pagedFeed(3);
    make(false);
    load(0);
    auto first = feed->load(1, 64);
    // Started before the first task has finished, so both are under way for the same page. Its
    // rows and its key must still be added once.
    auto again = feed->load(1, 64);
    qh::test::runTask(std::move(first), 5s);
    qh::test::runTask(std::move(again), 5s);
    auto expected = uids("p0-", 64);
    const auto later = uids("p1-", 64);
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(state().previousPageKeys, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(state().nextPageKey, 2);
    EXPECT_FALSE(state().error);
}

TEST_F(NotifierTest, NetworkAnswerOfPageZeroLandingWhilePageOneLoadsIsKept)
{
    // The delays set the order: cached page zero at 1 ms, its network answer at 100 ms, page one
    // 300 ms after it is asked. Page one must join the rows as they are when it lands, not the
    // cached ones it saw at its start.
    source->script = [](const Call& call) {
        if (call.policy == FetchPolicy::cacheAndNetwork) {
            return rowsAnswer(uids("c", 64), DataSource::cache, 1ms);
        }
        if (call.skip == 0) {
            return rowsAnswer(uids("n", 64), DataSource::network, 100ms);
        }
        return rowsAnswer(uids("p1-", 64), DataSource::network, 300ms);
    };
    make();
    auto first = feed->load(0, 64);
    // Page one may only be asked once the cached rows are in, while the network's answer is still
    // to come.
    ASSERT_TRUE(qh::test::waitUntil([&] { return state().records.has_value(); }, 5s));
    auto second = feed->load(1, 64);
    qh::test::runTask(std::move(first), 5s);
    qh::test::runTask(std::move(second), 5s);
    auto expected = uids("n", 64);
    const auto later = uids("p1-", 64);
    expected.insert(expected.end(), later.begin(), later.end());
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(state().nextPageKey, 2);
}

TEST_F(NotifierTest, RetryLoadsTheLastPageAgainAndContinues)
{
    // Holds page numbers and is captured by reference, so changing the set changes the answers of
    // later calls.
    std::set<std::int64_t> failing{2};
    source->script = [&failing](const Call& call) {
        if (failing.contains(call.skip / 64)) {
            return failure(Answer::Kind::linkError, "reset");
        }
        return rowsAnswer(uids("p" + std::to_string(call.skip / 64) + "-", 64));
    };
    make(false);
    load(0);
    load(1);
    EXPECT_EQ(load(2), std::nullopt);
    ASSERT_TRUE(state().error);

    // The last loaded page answers again; the page after it fails again.
    EXPECT_TRUE(qh::test::runTask(feed->retry(64), 5s));
    // Page 1 takes the place of its own 64 rows, so the count stays at 128. The retry counts as
    // successful although page 2 failed and left its error.
    EXPECT_EQ(shown().size(), 128u);
    EXPECT_EQ(state().error, "Failed to connect to Quorvel.");

    failing = {1, 2};
    EXPECT_FALSE(qh::test::runTask(feed->retry(64), 5s)) << "the last loaded page failed";
    EXPECT_TRUE(state().error);

    failing.clear();
    // The failed retry had given up page 1, so this one starts from page 0 and goes on to page 1:
    // 64 + 64 rows and next key 2. Had page 1 still counted as loaded, page 2 would have followed
    // and made 192.
    EXPECT_TRUE(qh::test::runTask(feed->retry(64), 5s));
    EXPECT_EQ(state().error, std::nullopt);
    EXPECT_EQ(shown().size(), 128u);
    EXPECT_EQ(state().nextPageKey, 2);
    load(2);
    EXPECT_EQ(shown().size(), 192u);
    EXPECT_EQ(shown()[128], "p2-0");
}

TEST_F(NotifierTest, RetryWithFewerRowsThanALimitCutsWhatThereIs)
{
    source->script = pagedFeed(3);
    make(false);
    load(0);
    // Leaves 54 rows, fewer than the 64 a retry takes off the end, so the cut must stop at an
    // empty list.
    for (int i = 0; i < 10; ++i) {
        feed->remove(state().records->front());
    }
    ASSERT_EQ(shown().size(), 54u);
    EXPECT_TRUE(qh::test::runTask(feed->retry(64), 5s));
    EXPECT_EQ(shown().size(), 128u) << "page 0 again, then page 1";
    // A removed row comes back, because page 0 is fetched anew.
    EXPECT_EQ(shown().front(), "p0-0");
}

TEST_F(NotifierTest, RetryWithNoLoadedPageResetsTheFeed)
{
    source->script = [](const Call&) { return failure(Answer::Kind::linkError, "down"); };
    make();
    EXPECT_EQ(load(0), std::nullopt);
    ASSERT_TRUE(state().error);
    // The source still fails, yet no error is left afterwards: with no page to repeat, the retry
    // resets the feed and reports success, with reloading set as after reload().
    EXPECT_TRUE(qh::test::runTask(feed->retry(64), 5s));
    EXPECT_FALSE(state().records);
    EXPECT_FALSE(state().error);
    EXPECT_TRUE(state().reloading);
}

TEST_F(NotifierTest, ReloadResetsAndFetchesPageZeroFromTheNetwork)
{
    source->script = [](const Call& call) {
        return rowsAnswer(uids("r", 5), call.policy == FetchPolicy::cacheAndNetwork ? DataSource::cache : DataSource::network);
    };
    make();
    load(0);
    feed->reload(64);
    EXPECT_FALSE(state().records);
    EXPECT_TRUE(state().reloading);
    // Counted after reload(), so only the call made by the next load is measured. One call means
    // the cached step is left out, although this feed was built with it.
    const auto before = source->calls.size();
    load(0);
    ASSERT_EQ(source->calls.size(), before + 1);
    EXPECT_EQ(source->calls.back().policy, FetchPolicy::networkOnly);
    EXPECT_FALSE(state().reloading);
}

TEST_F(NotifierTest, ResultsAfterDisposalAreDropped)
{
    // The answer is marked as cached because that would make a live feed fetch page zero again
    // from the network; the single call at the end shows that a disposed one does not.
    source->script = [](const Call&) { return rowsAnswer(uids("x", 64), DataSource::cache, 50ms); };
    make();
    int changes = 0;
    feed->subscribe(nullptr, [&](const TestNotifier::State&) { ++changes; });
    auto running = feed->load(0, 64);
    // Disposed while the answer is still 50 ms away. The task must still finish, with null, so
    // that whoever awaits it is not left waiting.
    feed->dispose();
    EXPECT_EQ(qh::test::runTask(std::move(running), 5s), std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(state().records);
    EXPECT_EQ(source->calls.size(), 1u) << "no secondary fetch for a disposed feed";
}

} // namespace
} // namespace qh::ui::feeds::test

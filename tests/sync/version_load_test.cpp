// The load decision of the version holder against the local service and a
// real cache database, on virtual time.

#include "sync_fixture.h"

#include "cache/record_adapters.h"

#include <functional>

namespace qh::sync::test {
namespace {

using VersionState = ComposableVersionState;

// The state expected once the load has settled, with the source of the shown data: none shown,
// read from the cache record, or fetched and then written to the cache.
enum class Expect { notSynced, syncedCache, syncedNetwork };

// One row of the decision table: what is cached, how the load is asked for, and which requests and
// state must follow. The behaviour is a function because the cached version's time is known only
// when the test runs, on the fake clock.
struct LoadCase {
    const char* name;
    // How long before now the cached version was updated; none: no record.
    std::optional<std::chrono::microseconds> cachedAge;
    // Built from the cached version's update time.
    std::function<LoadBehaviour(Instant updatedAt)> behaviour;
    // The requests in order; an empty list means that none may go out.
    std::vector<std::string> calls;
    Expect state;
    bool downloaded = false;
    bool expiredDependency = false;
};

// Found by GoogleTest through the argument's namespace, so a failing row is reported by its name.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// The two parameters are what the tests vary; the other limits keep the values of the named
// constants.
LoadBehaviour cacheFirst(bool skip = false, FeedDataSource feed = FeedDataSource::network)
{
    return CacheFirstNetworkFallback{feed, std::nullopt, kMinUpdatedAtDifference, kMaxCacheAge, skip};
}

// The first path brings the version in its answer, the second only asks for a push, so after it
// the holder keeps what it showed before. Both strings must stay above kLoadCases, which copies
// them while the file's globals are initialised in order.
const std::string kDetail = "composable-versions/detail/200";
const std::string kDetailWs = "composable-versions/detail-ws/200";

const LoadCase kLoadCases[] = {
    {"FeedFromCacheWithoutRecordWaits", std::nullopt, [](Instant) { return cacheFirst(false, FeedDataSource::cache); },
     {}, Expect::notSynced},
    {"FeedFromCacheShowsOldRecord", 1h,
     [](Instant) { return Websockets{.alwaysRefresh = true, .feedDataSource = FeedDataSource::cache}; }, {}, Expect::syncedCache},
    {"NoRecordCacheFirstFetchesRest", std::nullopt, [](Instant) { return cacheFirst(); }, {kDetail},
     Expect::syncedNetwork},
    {"NoRecordWebsocketsAsksForPush", std::nullopt, [](Instant) { return Websockets{}; }, {kDetailWs},
     Expect::notSynced},
    {"NoRecordEagerFetchesRest", std::nullopt, [](Instant) { return NetworkFirstWebsocketEager{}; }, {kDetail},
     Expect::syncedNetwork},
    {"UpdatedExactlyFiveSecondsAgoIsFresh", 5s, [](Instant) { return cacheFirst(); }, {}, Expect::syncedCache},
    {"UpdatedJustOverFiveSecondsAgoRefreshesOverChannel", 5s + 1ms, [](Instant) { return cacheFirst(); },
     {kDetailWs}, Expect::syncedCache},
    {"UpdatedInTheFutureIsFresh", -10s, [](Instant) { return NetworkFirstWebsocketEager{}; }, {},
     Expect::syncedCache},
    {"SkipCacheSetHidesValueThatNeedsRefresh", 1h, [](Instant) { return cacheFirst(true); }, {kDetailWs},
     Expect::notSynced},
    {"SkipCacheSetShowsValueThatNeedsNoRefresh", 1h,
     [](Instant t) { return Websockets{.peekUpdatedAt = t, .skipCacheSet = true}; }, {}, Expect::syncedCache},
    {"EagerWithoutRefreshAsksForPush", 1h,
     [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t}; }, {kDetailWs},
     Expect::syncedCache},
    {"AlwaysRefreshAsksForPush", 1h, [](Instant t) { return Websockets{.alwaysRefresh = true, .peekUpdatedAt = t}; },
     {kDetailWs}, Expect::syncedCache},
    {"NewerFeedRowFetchesRest", 1h,
     [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t + 1ms}; }, {kDetail},
     Expect::syncedNetwork},
    {"ExpiredDependencyUrlNeedsRefresh", 1h,
     [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t}; }, {kDetail},
     Expect::syncedNetwork, false, true},
    {"DownloadedVersionIgnoresExpiredUrl", 1h,
     [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t}; }, {kDetailWs},
     Expect::syncedCache, true, true},
};

class VersionLoadDecision : public SyncFixture, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(VersionLoadDecision, FetchesAndShowsAsTheTableSays)
{
    const auto& c = GetParam();
    // The hooks have to be filled before the load starts, since it asks them about the files.
    hooks->downloaded = c.downloaded;
    if (c.expiredDependency) {
        // The time one second before now makes the URL expired. It forces a REST fetch unless the
        // version is downloaded, as the last two rows show.
        hooks->deps.push_back({"1B2M2Y8AsgTpgAmY7PhCfg==", core::FileDownloadType::tarZst, "http://x/a?sig=1",
                               fake->now() - 1s, std::nullopt});
    }
    auto cached = version200;
    // Without a record the age counts as zero, so the behaviour still gets a valid time, though
    // nothing is written.
    cached.updatedAt = fake->now() - c.cachedAge.value_or(0s);
    std::optional<Instant> storedAt;
    if (c.cachedAge) {
        ComposableVersionStateController::writeToCache(cached, db(), cached.updatedAt);
        // Read back from the record, because the holder must report this very stamp as its load
        // source, and it need not equal the version's update time.
        storedAt = db().composableVersionWrappers().get(200)->fullCacheStoredAt;
    }

    auto holder = version(200);
    holder->load(c.behaviour(cached.updatedAt));
    ASSERT_TRUE(settle());

    EXPECT_EQ(restCalls(), c.calls);
    const auto& state = holder->state();
    switch (c.state) {
    case Expect::notSynced:
        EXPECT_TRUE(state.is<VersionState::NotSynced>()) << state.toString();
        break;
    case Expect::syncedCache: {
        const auto* s = state.as<VersionState::Synced>();
        ASSERT_NE(s, nullptr) << state.toString();
        EXPECT_EQ(s->loadSource, LoadSource(load_source::Cache{storedAt}));
        // The expected time goes through the same ISO text conversion, so precision that the text
        // form drops does not count as a difference.
        EXPECT_EQ(s->data.updatedAt, core::DateTimeHelpers::parse(core::DateTimeHelpers::toIso8601(cached.updatedAt)));
        EXPECT_EQ(s->downloaded, c.downloaded);
        break;
    }
    case Expect::syncedNetwork: {
        const auto* s = state.as<VersionState::Synced>();
        ASSERT_NE(s, nullptr) << state.toString();
        EXPECT_EQ(s->loadSource, LoadSource(load_source::Network{}));
        // The fetched version was written with its full-write stamps.
        const auto record = db().composableVersionWrappers().get(200);
        ASSERT_TRUE(record);
        // The stamp must match the version that is shown, so that a later load can judge the
        // record by it.
        EXPECT_EQ(record->fullUpdatedAt, s->data.updatedAt);
        EXPECT_TRUE(record->fullCacheStoredAt.has_value());
        break;
    }
    }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, VersionLoadDecision, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

class VersionLoad : public SyncFixture {};

TEST_F(VersionLoad, FreshCacheRunsTheAutomaticCheckWithoutFetching)
{
    for (const LoadBehaviour& b : {cacheFirst(), LoadBehaviour(Websockets{}), LoadBehaviour(NetworkFirstWebsocketEager{})}) {
        SCOPED_TRACE(std::string(behaviourTypeName(b)));
        // Drops the holder of the previous round. Otherwise version(200) could return one that is
        // already Synced, and the load would not start from the cache.
        container.invalidate(composableVersionStateControllerProvider, std::int64_t{200});
        hooks->checks.clear();
        auto cached = version200;
        // 3 s is within the 5 s limit, so none of the three behaviours may fetch.
        cached.updatedAt = fake->now() - 3s;
        ComposableVersionStateController::writeToCache(cached, db(), cached.updatedAt);
        auto holder = version(200);
        holder->load(b);
        ASSERT_TRUE(settle());
        EXPECT_TRUE(holder->state().is<VersionState::Synced>());
        // One entry exactly: the check runs once per load, even though there is nothing to fetch.
        EXPECT_EQ(hooks->checks, std::vector<std::int64_t>{200});
    }
    EXPECT_TRUE(restCalls().empty());
}

TEST_F(VersionLoad, SecondFetchWhileOneIsRunningIsDroppedWithWarning)
{
    // Holding the answer for 400 ms keeps the first fetch running while the second load makes its
    // decision.
    holdNext("/composable-api/v2/composable-versions/detail/200", 400);
    auto holder = version(200);
    holder->load(cacheFirst());
    // This load also settles on REST, as ws=false in the warning shows, and is dropped because the
    // id is still in the set.
    holder->load(NetworkFirstWebsocketEager{});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetail});
    EXPECT_EQ(countLogged(core::LogLevel::warning, "cv-200 already in fetch queue ws=false"), 1u);

    // The id left the set when the fetch ended: the next refresh goes out.
    fake->advance(10s);
    holder->load(Websockets{});
    ASSERT_TRUE(settle());
    // The request mark was not moved, so the first fetch is still in the list.
    EXPECT_EQ(restCalls(), (std::vector<std::string>{kDetail, kDetailWs}));
}

TEST_F(VersionLoad, CorruptCachedRowIsDeletedThenFetched)
{
    struct Case {
        LoadBehaviour behaviour;
        std::vector<std::string> calls;
        bool recordAfter;
    };
    // The bad row goes in all three cases. It comes back only where a REST fetch brings new data;
    // asking for a push or staying with the cache leaves no record.
    const Case cases[] = {
        {cacheFirst(), {kDetail}, true},
        {Websockets{}, {kDetailWs}, false},
        {cacheFirst(false, FeedDataSource::cache), {}, false},
    };
    // The first text does not parse as JSON. The second does, but holds nothing besides an id, so
    // reading a version from it must fail as well.
    for (const auto& bad : {std::string("{not json"), std::string(R"({"id": 200})")}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(bad + " " + std::string(behaviourTypeName(c.behaviour)));
            container.invalidate(composableVersionStateControllerProvider, std::int64_t{200});
            // Moves the mark, so that restCalls() lists only the requests of this round.
            requestsSoFar = requests().size();
            cache::ComposableVersionWrapper row;
            row.id = 200;
            row.uid = version200.uid;
            row.data = bad;
            // Written straight to the table, since writeToCache takes a version and could not
            // store broken text.
            db().composableVersionWrappers().put(row);

            auto holder = version(200);
            holder->load(c.behaviour);
            ASSERT_TRUE(settle());
            EXPECT_EQ(restCalls(), c.calls);
            const auto record = db().composableVersionWrappers().get(200);
            EXPECT_EQ(record.has_value(), c.recordAfter);
            if (record) {
                EXPECT_NE(record->data, bad);
            }
        }
    }
    // Two bad texts times three behaviours, with one log line for each load.
    EXPECT_EQ(countLogged(core::LogLevel::severe, "Failed to parse cached composable data: "), 6u);
}

TEST_F(VersionLoad, EagerRuleFollowsTimeSinceLoadAndCacheStamp)
{
    auto holder = version(200);
    // Fetches directly, without the load decision, so the holder has network data whose age is
    // counted from this moment of the fake clock.
    qh::test::runTask(holder->fetchLatestData(false));
    hooks->downloaded = true;
    const auto peek = holder->state().data()->updatedAt;
    const LoadBehaviour eager = NetworkFirstWebsocketEager{.peekUpdatedAt = peek, .minTimeSinceLoad = 15s};
    requestsSoFar = requests().size();

    // 10 s since the fetch is less than the minimum of 15 s, so the load is skipped and says so at
    // the finest level.
    fake->advance(10s);
    holder->load(eager);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(restCalls().empty());
    EXPECT_EQ(countLogged(core::LogLevel::finest, "cv-200 skipping eager websocket load"), 1u);

    // Now 20 s have passed, which is over 15 s, and the push is asked for. The skipped load did
    // not restart the count.
    fake->advance(10s);
    holder->load(eager);
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});
    EXPECT_EQ(countLogged(core::LogLevel::finer,
                          "cv-200 eager websocket load loadSourceLoadSource.network() timeSinceLoad=20 minTimeSinceLoad=15"),
              1u);

    // A value read from a record without the full-write stamp is stale at once.
    container.invalidate(composableVersionStateControllerProvider, std::int64_t{200});
    // The old holder is still kept by this test, so its data can be copied after the container has
    // let go of it.
    auto cached = *holder->state().data();
    // Without the third argument the record gets no full-write stamp, and the load source below is
    // a cache without a time.
    ComposableVersionStateController::writeToCache(cached, db());
    auto fresh = version(200);
    fresh->load(Websockets{.peekUpdatedAt = peek});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(fresh->state().is<VersionState::Synced>());
    EXPECT_EQ(fresh->state().as<VersionState::Synced>()->loadSource, LoadSource(load_source::Cache{std::nullopt}));
    requestsSoFar = requests().size();
    // Even a minimum of an hour doesn't hold the request back: with no stamp there is no load time
    // to count from.
    fresh->load(NetworkFirstWebsocketEager{.peekUpdatedAt = peek, .minTimeSinceLoad = 3600s});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});
}

TEST_F(VersionLoad, LoadDoesNothingWhileAnOperationRuns)
{
    auto holder = version(200);
    // The three states follow one another on the same holder, each put in directly. Neither an
    // ordinary load nor a forced refresh may replace them or send a request.
    for (const VersionState& op : {VersionState(VersionState::Extracting{version200}),
                                   VersionState(VersionState::Retrying{version200}),
                                   VersionState(VersionState::Cancelling{version200})}) {
        SCOPED_TRACE(op.toString());
        ASSERT_TRUE(holder->setStateIfMounted(op));
        holder->load(cacheFirst());
        holder->load(Websockets{.alwaysRefresh = true});
        ASSERT_TRUE(settle());
        EXPECT_EQ(holder->state(), op);
    }
    EXPECT_TRUE(restCalls().empty());
}

TEST_F(VersionLoad, DisposedHolderOnlyLogsItsLoad)
{
    auto holder = version(200);
    holder->load(cacheFirst());
    // load() has returned but its work has not finished. The test gives up the holder before
    // settle() lets that work go on, so it must end with the one warning and no request.
    holder.reset();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(restCalls().empty());
    EXPECT_EQ(countLogged(core::LogLevel::warning, "cv-200 not mounted"), 1u);
}

// The container goes (the app quits) while a load awaits the version's file
// checks: what resumes reads nothing of it, neither on the way on (a fetch
// to queue, the eager rule's time) nor on the way a failed check takes (the
// corrupt-cache path), and says no more than a FINE line about it.
TEST_F(VersionLoad, ALoadThatOutlivesItsContainerStopsAfterItsAwait)
{
    struct Case {
        const char* name;
        bool heldSynced; // else a cached record and a holder in notSynced
        LoadBehaviour behaviour;
        bool checksFail;
    };
    // An hour old and so past the freshness limit: without the loss of the container, these loads
    // would have something to ask for.
    const Instant updatedAt = fake->now() - 1h;
    const Case cases[] = {
        {"cached, then a refresh to queue", false, cacheFirst(), false},
        {"cached, its file check fails", false, cacheFirst(), true},
        {"synced, the eager rule", true, NetworkFirstWebsocketEager{.peekUpdatedAt = updatedAt}, false},
        {"synced, always refresh", true, Websockets{.alwaysRefresh = true, .peekUpdatedAt = updatedAt}, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owned by the loop body and not the fixture's container, so it can be destroyed in the
        // middle of a load.
        auto own = std::make_unique<core::ProviderContainer>();
        // A cache of its own: the last container's may still be closing.
        install(*own, home.sub(("own-cache-" + std::to_string(++n)).c_str()));
        auto cached = version200;
        cached.updatedAt = updatedAt;
        {
            cache::CacheDatabase* ownDb = qh::test::runTask(own->read(cache::cacheDatabaseProvider)->database());
            ComposableVersionStateController::writeToCache(cached, *ownDb, cached.updatedAt);
            auto holder = own->read(composableVersionStateControllerProvider, std::int64_t{200});
            if (c.heldSynced) {
                // Puts the holder in Synced with data loaded an hour ago, so the load takes the
                // path for a value already held and not the one that reads the cache.
                holder->setStateIfMounted(VersionState::Synced{
                    cached, load_source::Network{}, fake->now() - 1h, false, false, false, std::nullopt});
            }
            // Set before the load, so that its file check stops and waits. Once waiting is above
            // zero the load is known to be suspended there, which is where the container has to
            // go.
            hooks->held = true;
            hooks->checksFail = c.checksFail;
            holder->load(c.behaviour);
            ASSERT_TRUE(qh::test::waitUntil([&] { return hooks->waiting > 0; }, 15s));
        }
        const std::size_t linesBefore = allMessages().size();
        // The database pointer and the holder went out of scope with the block above, so the test
        // itself keeps nothing of the container.
        own.reset();
        // Released only after the container is gone; what follows the await then runs without it.
        hooks->held = false;
        ASSERT_TRUE(qh::test::waitUntil([&] { return hooks->waiting == 0; }, 15s));
        // The condition is never true, so this simply gives late work 200 ms to show itself in the
        // log or in a request.
        qh::test::waitUntil([] { return false; }, 200ms);
        std::vector<std::string> loud;
        {
            // The log list is shared and is read only under its mutex.
            std::lock_guard lock(logMutex);
            for (std::size_t i = linesBefore; i < logs.size(); ++i) {
                if (logs[i].record.level >= core::LogLevel::info) {
                    loud.push_back(logs[i].record.message);
                }
            }
        }
        // The message part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(loud.empty()) << loud.front();
        EXPECT_TRUE(restCalls().empty());
    }
    hooks->checksFail = false;
}

class FullCacheLoad : public SyncFixture {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp.
    FullCacheLoad() { cacheMiB = 1; }
};

// A cache at its size limit makes room for what a fetch brings: the fetched
// version is shown and stored.
TEST_F(FullCacheLoad, AFetchIntoAFullCacheShowsItsDataAndStaysWithinTheLimit)
{
    cache::ComposableVersionWrapper filler = cache::wrapperOf(version200);
    // The quotes make the filler a valid JSON text of 102402 bytes. Some ten of them come to 1
    // MiB, so the 30 rows of the loop are more than the limit can hold.
    filler.data = "\"" + std::string(100 * 1024, 'x') + "\"";
    int stored = 0;
    for (std::int64_t id = 1000; id < 1030; ++id) {
        filler.id = id;
        filler.uid = "filler-" + std::to_string(id);
        try {
            db().composableVersionWrappers().putFull(filler, filler.updatedAt);
            ++stored;
        } catch (const cache::DatabaseFullError&) {
            break;
        }
        // Moves the clock between rows, so they are stored at different times and row 1000 is the
        // oldest.
        fake->advance(1s);
    }
    // Makes sure that the oldest and the newest filler row, both looked up at the end, are
    // different rows.
    ASSERT_GT(stored, 3);

    auto holder = version(200);
    EXPECT_NO_THROW(qh::test::runTask(holder->fetchLatestData(false)));
    const auto* synced = holder->state().synced();
    ASSERT_NE(synced, nullptr) << holder->state().toString();
    // The service signs its URLs afresh for every answer: the version is the same one.
    EXPECT_EQ(synced->data.uid, version200.uid);
    EXPECT_EQ(synced->data.updatedAt, version200.updatedAt);
    EXPECT_TRUE(std::holds_alternative<load_source::Network>(synced->loadSource));
    EXPECT_TRUE(db().composableVersionWrappers().get(200).has_value());
    // Room was made from the oldest records (the limit itself is the database's own).
    EXPECT_FALSE(db().composableVersionWrappers().get(1000).has_value());
    // The last row stored, for instance 1009 when ten went in. Making room must not reach the
    // newest filler.
    EXPECT_TRUE(db().composableVersionWrappers().get(1000 + stored - 1).has_value());
}

} // namespace
} // namespace qh::sync::test

// The composable holder: its load decision, live updates, and the rename,
// reset and delete calls against the local service.

#include "backend/rest/backend_error_message.h"
#include "sync_fixture.h"

namespace qh::sync::test {
namespace {

using State = ComposableState;

// Helpers for tests that all work on composable 100. restCalls() is compared with the paths below
// and covers the requests after the mark in requestsSoFar, so a test moves that mark to look at
// one step alone.
class ComposableHolder : public SyncFixture {
protected:
    // What the holder asks the service for composable 100.
    static inline const std::string kDetail = "composables/detail/100";
    // Asking here brings no data by itself: where no usable record exists, the tests expect the
    // holder to stay unsynced after this call, unlike after kDetail.
    static inline const std::string kDetailWs = "composables/detail-ws/100";

    // Writes a record whose updatedAt lies `age` before the fake clock's time, so cache(3s) gives
    // one that is three seconds old. With `full` the same instant becomes the full-write stamp;
    // otherwise the record gets none.
    void cache(std::chrono::microseconds age, bool full = true)
    {
        auto c = composable100;
        c.updatedAt = fake->now() - age;
        ComposableStateController::writeToCache(c, db(), full ? std::optional<Instant>(c.updatedAt) : std::nullopt);
    }
    // Needs a record for 100, as the lookup is dereferenced unchecked.
    Json cachedJson() { return Json::parse(db().composableWrappers().get(100)->data); }
    // Makes the next composable(100) build a new holder and moves the request mark, so restCalls()
    // then lists only what that holder asks for. The database is left as it is.
    void fresh()
    {
        container.invalidate(composableStateControllerProvider, std::int64_t{100});
        requestsSoFar = requests().size();
    }
};

// Each row of the table gives a record's age and a load behaviour, and expects the exact REST
// calls and whether the holder ends up synced.
TEST_F(ComposableHolder, LoadDecision)
{
    struct Case {
        const char* name;
        std::optional<std::chrono::microseconds> cachedAge;
        // A function of the record's time, because a feed row's peekUpdatedAt is set relative to
        // it and the time is known only inside the loop.
        std::function<LoadBehaviour(Instant)> behaviour;
        std::vector<std::string> calls;
        bool synced;
    };
    // The feed row decides between the eager cases. A record 6 s old with a row 1 s newer is
    // behind, so detail is fetched. A record 1 h old with a row of the same time is current: it
    // syncs the holder from the cache and only detail-ws is asked. At 3 s old, nothing is asked.
    const Case cases[] = {
        {"feed from cache, no record", std::nullopt,
         [](Instant) { return CacheFirstNetworkFallback{.feedDataSource = FeedDataSource::cache}; }, {}, false},
        {"updated 3 s ago", 3s, [](Instant) { return NetworkFirstWebsocketEager{}; }, {}, true},
        {"6 s old with a newer feed row", 6s,
         [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t + 1s}; }, {kDetail}, true},
        // Unlike a version, a composable refreshes a cache-first load over REST.
        {"cache first, stale, no feed row", 1h, [](Instant) { return CacheFirstNetworkFallback{}; }, {kDetail}, true},
        {"websockets, no record", std::nullopt, [](Instant) { return Websockets{}; }, {kDetailWs}, false},
        {"skip cache set, refresh needed", 1h,
         [](Instant) { return Websockets{.skipCacheSet = true}; }, {kDetailWs}, false},
        {"eager, no refresh needed", 1h,
         [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t}; }, {kDetailWs}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The cases share one database, so the record left by the previous case has to go first.
        db().composableWrappers().remove(100);
        // Has to equal the updatedAt that cache() writes, or the case with an equal feed row would
        // test something else. Without a record it is simply now, which those cases ignore.
        auto updatedAt = fake->now() - c.cachedAge.value_or(0s);
        if (c.cachedAge) {
            cache(*c.cachedAge);
        }
        auto holder = composable(100);
        holder->load(c.behaviour(updatedAt));
        ASSERT_TRUE(settle());
        EXPECT_EQ(restCalls(), c.calls);
        EXPECT_EQ(holder->state().is<State::Synced>(), c.synced) << holder->state().toString();
    }
}

TEST_F(ComposableHolder, SyncedBranchIgnoresTheFeedSourceAndDropsDuplicateFetches)
{
    // Holding the answer for 400 ms keeps the first fetch open while the second load comes in.
    // That load is then dropped with a warning, leaving one call for two loads.
    holdNext("/composable-api/v2/composables/detail/100", 400);
    auto holder = composable(100);
    holder->load(CacheFirstNetworkFallback{});
    holder->load(NetworkFirstWebsocketEager{});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetail});
    EXPECT_EQ(countLogged(core::LogLevel::warning, "c-100 already in fetch queue ws=false"), 1u);

    // An hour later the held data is stale. The holder is synced by now, so it asks detail-ws
    // although the load names the cache as its feed source.
    fake->advance(1h);
    requestsSoFar = requests().size();
    holder->load(Websockets{.feedDataSource = FeedDataSource::cache});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});
}

// A holder replaced while its fetch is queued or running: the new holder's own
// fetch is dropped as a duplicate, so the answer must still reach it.
TEST_F(ComposableHolder, AHolderReplacedWhileItsFetchRunsLeavesTheAnswerToItsSuccessor)
{
    holdNext("/composable-api/v2/composables/detail/100", 400);
    // fresh() moves the request mark, so the old one is kept and put back afterwards; restCalls()
    // then covers the fetches of both holders.
    const auto before = requestsSoFar;
    auto first = composable(100);
    first->load(CacheFirstNetworkFallback{});
    auto queues = container.read(composableQueuesProvider);
    // The holder must not be replaced before its fetch is really running, or the test would cover
    // only a queued one.
    ASSERT_TRUE(qh::test::waitUntil([&] { return queues->fetchingIds()->contains(100); })) << "the first fetch";
    fresh();
    requestsSoFar = before;
    auto successor = composable(100);
    successor->load(CacheFirstNetworkFallback{});
    ASSERT_TRUE(settle());
    // The three checks trace the path: the successor's fetch is refused as a duplicate, the
    // running fetch ends with its holder gone and is logged as wasted, and detail is then asked a
    // second time, which syncs the successor.
    EXPECT_EQ(countLogged(core::LogLevel::warning, "c-100 already in fetch queue ws=false"), 1u);
    EXPECT_EQ(countLogged(core::LogLevel::finest, "wasted fetch for c-100"), 1u);
    EXPECT_TRUE(successor->state().is<State::Synced>()) << successor->state().toString();
    EXPECT_EQ(restCalls(), (std::vector<std::string>{kDetail, kDetail}))
        << "asked again once the first answer was wasted";
}

// A record that cannot be parsed is treated as absent, whatever the behaviour; the behaviour only
// decides which call follows, if any.
TEST_F(ComposableHolder, CorruptRecordIsDeletedThenFetchedOrWaitedFor)
{
    struct Case {
        LoadBehaviour behaviour;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {CacheFirstNetworkFallback{}, {kDetail}},
        {NetworkFirstWebsocketEager{}, {kDetail}},
        {Websockets{}, {kDetailWs}},
        {CacheFirstNetworkFallback{.feedDataSource = FeedDataSource::cache}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(behaviourTypeName(c.behaviour)));
        fresh();
        // Put into the table directly, because writeToCache() takes a composable and so could not
        // store broken text. The array in data is never closed, which makes it invalid JSON.
        cache::ComposableWrapper row;
        row.id = 100;
        row.uid = composable100.uid;
        row.name = "broken";
        row.data = "[1, 2";
        db().composableWrappers().put(row);
        auto holder = composable(100);
        holder->load(c.behaviour);
        ASSERT_TRUE(settle());
        EXPECT_EQ(restCalls(), c.calls);
        const auto record = db().composableWrappers().get(100);
        // Only a detail answer writes a new record. After detail-ws or no call at all the record
        // must be missing, which shows that the broken one was deleted and not just skipped.
        EXPECT_EQ(record.has_value(), c.calls == std::vector<std::string>{kDetail});
    }
}

// A delta is merged into the cached JSON and the result has to be decodable before anything is
// stored, so a refused delta leaves the record untouched.
TEST_F(ComposableHolder, DeltaUpdates)
{
    cache(1h);
    const auto cachedAt = db().composableWrappers().get(100)->updatedAt;
    auto holder = composable(100);
    struct Case {
        const char* name;
        Json diff;
        bool applied;
        const char* warning;
    };
    // The first diff carries no updated_at, so the merged record keeps its time and is not older.
    // The second is 1 ms older, which is enough to be refused. The third puts text where a number
    // belongs, so the merged record cannot be decoded.
    const Case cases[] = {
        {"equal time", Json{{"name", "Equal"}, {"extras", {{"reality_bridge", true}}}}, true, nullptr},
        {"older", Json{{"name", "Old"}, {"updated_at", core::DateTimeHelpers::toIso8601(cachedAt - 1ms)}}, false,
         "is older than cache"},
        {"undecodable", Json{{"take_count", "many"}}, false, "failed to parse updatedMap: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case, since the first one changes the record that the later ones
        // must leave alone.
        const auto before = cachedJson();
        holder->deltaUpdate({"corr", 100, c.diff});
        ASSERT_TRUE(settle());
        if (c.applied) {
            // A deep merge: a nested object such as extras gains the new key and keeps its others.
            EXPECT_EQ(cachedJson(), core::deepMerge(before, c.diff));
            ASSERT_TRUE(holder->state().is<State::Synced>());
            EXPECT_EQ(holder->state().as<State::Synced>()->loadSource, LoadSource(load_source::WebsocketDeltaUpdate{}));
        } else {
            EXPECT_EQ(cachedJson(), before);
            EXPECT_EQ(countLogged(core::LogLevel::warning, c.warning), 1u);
        }
    }
    // A delta writes no full-write stamps, so a load from its record counts as stale.
    const auto record = db().composableWrappers().get(100);
    EXPECT_FALSE(record->fullUpdatedAt);
    fresh();
    auto reloaded = composable(100);
    // The feed row has the record's own time, yet detail-ws is asked because the full-write stamp
    // is missing. The record still syncs the holder.
    reloaded->load(Websockets{.peekUpdatedAt = record->updatedAt});
    ASSERT_TRUE(settle());
    ASSERT_TRUE(reloaded->state().is<State::Synced>());
    // This load comes within 3600 s of the one before, so it adds no request and the list below
    // still has a single call.
    reloaded->load(NetworkFirstWebsocketEager{.peekUpdatedAt = record->updatedAt, .minTimeSinceLoad = 3600s});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});

    // Without a record the delta is dropped, even for a synced holder.
    db().composableWrappers().remove(100);
    reloaded->deltaUpdate({"corr", 100, Json{{"name", "lost"}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(countLogged(core::LogLevel::warning, "composable wrapper not found c-100"), 1u);
    EXPECT_FALSE(db().composableWrappers().get(100));
}

TEST_F(ComposableHolder, FullUpdateWithoutRecordIsWrittenThenApplied)
{
    auto holder = composable(100);
    auto& database = db();
    std::vector<bool> recordAtChange;
    // Notes at each state change whether the record is already stored. The expected {true} proves
    // two things: there was one change, and the write came before it.
    holder->subscribe(nullptr, [&](const State&) { recordAtChange.push_back(database.composableWrappers().get(100).has_value()); });
    holder->fullUpdate(composable100);
    ASSERT_TRUE(settle());
    EXPECT_EQ(recordAtChange, std::vector<bool>{true});
    EXPECT_EQ(holder->state().as<State::Synced>()->loadSource, LoadSource(load_source::WebsocketFullUpdate{}));

    auto older = composable100;
    // One millisecond is enough to count as older; the holder then keeps its data and logs a
    // warning.
    older.updatedAt -= 1ms;
    older.name = "older";
    holder->fullUpdate(older);
    ASSERT_TRUE(settle());
    EXPECT_EQ(holder->state().data()->name, composable100.name);
    EXPECT_EQ(countLogged(core::LogLevel::warning, "c-100 full update is older than cache"), 1u);
}

TEST_F(ComposableHolder, UpdatesQueuedByAReaderStillReachTheCache)
{
    // The live-update dispatcher only reads the member, which goes at once.
    composable(100)->fullUpdate(composable100);
    // The delta relies on the full update before it: without a record it would be dropped. The
    // name found in the cache below therefore also shows that the two ran in order.
    composable(100)->deltaUpdate({"corr", 100, Json{{"name", "From a reader"}}});
    // Nothing holds on to the holder, so it is gone before its queued updates have run.
    EXPECT_FALSE(container.exists(composableStateControllerProvider, std::int64_t{100}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(cachedJson()["name"], "From a reader");
    // A new holder starts unsynced even with a record in the cache; it reads the record only when
    // load() is called.
    EXPECT_TRUE(composable(100)->state().is<State::NotSynced>());
}

TEST_F(ComposableHolder, RenameResetAndDeleteAgainstTheService)
{
    auto holder = composable(100);
    qh::test::runTask(holder->renameComposable("Renamed Scene"));
    const auto* s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.name, "Renamed Scene");
    EXPECT_EQ(s->loadSource, LoadSource(load_source::Network{}));
    // The change reaches the cache only through the event channel.
    EXPECT_FALSE(db().composableWrappers().get(100));

    qh::test::runTask(holder->resetVersion(200));
    // Fetched again because the reset replaced the state, and the earlier pointer led into the old
    // one.
    s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.currentComposableVersionId, std::optional<std::int64_t>(200));

    // A copy to compare with: neither the delete nor the refused rename below may change the
    // holder's state.
    const auto before = holder->state();
    qh::test::runTask(holder->deleteComposable());
    EXPECT_EQ(holder->state(), before);
    EXPECT_EQ(restCalls(), (std::vector<std::string>{"composables/100/update", "composables/100/reset-to-version",
                                                     "composables/100/delete"}));

    // A refused rename changes nothing and reaches the caller.
    EXPECT_ANY_THROW(qh::test::runTask(holder->renameComposable("")));
    EXPECT_EQ(holder->state(), before);

    auto missing = composable(999);
    // Caught by hand because the text matters: the message must begin with the holder's own
    // prefix, and the same failure must be logged once as severe.
    try {
        qh::test::runTask(missing->deleteComposable());
        ADD_FAILURE() << "deleting an unknown composable succeeded";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("failed to delete 999: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(countLogged(core::LogLevel::severe, "failed to delete 999: "), 1u);
}

// The app quits while a rename or a reset waits for the service: the answer
// resumes on a container that is gone, which it must not read (the
// sanitizers see any read, its clock included); the change reaches a later
// run through the event channel.
TEST_F(ComposableHolder, ARenameOrResetThatOutlivesItsContainerEndsQuietly)
{
    // One row per call that can be left waiting: how to start it, and the request it must have
    // sent.
    struct Case {
        const char* name;
        // The holder is passed by value so that the coroutine keeps it alive in its own frame
        // after the container has gone.
        std::function<QCoro::Task<void>(std::shared_ptr<ComposableStateController>)> start;
        const char* call;
    };
    const std::vector<Case> cases{
        {"rename",
         [](std::shared_ptr<ComposableStateController> holder) -> QCoro::Task<void> {
             co_await holder->renameComposable("Renamed Scene");
         },
         "composables/100/update"},
        {"reset",
         [](std::shared_ptr<ComposableStateController> holder) -> QCoro::Task<void> {
             co_await holder->resetVersion(200);
         },
         "composables/100/reset-to-version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto own = std::make_unique<core::ProviderContainer>();
        // A cache of its own: the fixture's container keeps its database open.
        install(*own, home.sub((std::string("own-cache-") + c.name).c_str()));
        requestsSoFar = requests().size();
        bool done = false;
        std::optional<std::string> error;
        // Catches inside the coroutine, so a failure ends up in `error` where the test can check
        // it, and `done` is set either way.
        auto run = [&](std::shared_ptr<ComposableStateController> holder) -> QCoro::Task<void> {
            try {
                co_await c.start(std::move(holder));
            } catch (const std::exception& e) {
                error = e.what();
            }
            done = true;
        };
        // The service answers through the event loop, which does not run
        // before the container goes.
        auto running = run(own->read(composableStateControllerProvider, std::int64_t{100}));
        // Confirms that the call is still waiting for its answer; had it finished already,
        // removing the container would test nothing.
        ASSERT_FALSE(done);
        own.reset();
        // The event loop runs only from here on, so the answer arrives after the container is
        // gone. The call must end without an error, with its request sent.
        ASSERT_TRUE(qh::test::waitUntil([&] { return done; }, 15s));
        EXPECT_EQ(error, std::nullopt);
        EXPECT_EQ(restCalls(), std::vector<std::string>{c.call});
    }
}

// A failed refresh through detail throws and also leaves the holder unsynced with the service's
// message, even though it held good data before.
TEST_F(ComposableHolder, FailedRefreshDropsTheHeldData)
{
    auto holder = composable(100);
    // Syncs the holder first, so that there is data to lose.
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().is<State::Synced>());
    const Json body = {{"message", "Composable is gone"}, {"code", 404}};
    failNext("/composable-api/v2/composables/detail/100", 404, body);
    EXPECT_ANY_THROW(qh::test::runTask(holder->fetchLatestData()));
    const auto* n = holder->state().as<State::NotSynced>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->error->message, backend::getErrorMessage2(body));

    failNext("/composable-api/v2/composables/detail-ws/100", 404, body);
    // The same 404 on detail-ws does not reach the caller as an exception.
    EXPECT_NO_THROW(qh::test::runTask(holder->fetchLatestDataWs()));
}

TEST(ComposableLivePeek, LaysTheLiveFieldsOverTheRow)
{
    model::ComposablePeek row;
    row.id = 100;
    row.name = "Row";
    row.currentComposableVersionId = 200;
    row.updatingComposableVersionId = 201;
    row.takeCount = 1;
    row.thumbnailDownloadUrl = "https://cdn.example/t.png";

    // With no live data the row comes back unchanged.
    EXPECT_EQ(ComposableState{}.livePeek(row), row);

    model::Composable live;
    live.id = 100;
    live.name = "Live";
    live.takeCount = 4;
    live.completedTakeCount = 3;
    live.editingEnabled = true;
    ComposableState synced = ComposableState::Synced{.data = live, .loadSource = load_source::Network{}};
    // The live name, counts and editing flag replace those of the row: takeCount goes from 1 to 4.
    auto peek = synced.livePeek(row);
    EXPECT_EQ(peek.name, "Live");
    EXPECT_EQ(peek.takeCount, 4);
    EXPECT_EQ(peek.completedTakeCount, 3);
    EXPECT_TRUE(peek.editingEnabled);
    EXPECT_EQ(peek.currentComposableVersionId, 200); // the composable has none: the row's stays
    // Unlike the current version, an empty updating version does win over the row: 201 is cleared,
    // not kept.
    EXPECT_EQ(peek.updatingComposableVersionId, std::nullopt);
    EXPECT_EQ(peek.thumbnailDownloadUrl, row.thumbnailDownloadUrl);

    live.currentComposableVersionId = 201;
    // The state holds its own copy of `live`, so it is built again to pick up the change. Now that
    // the composable has a current version, 201 replaces the row's 200.
    synced = ComposableState::Synced{.data = live, .loadSource = load_source::Network{}};
    EXPECT_EQ(synced.livePeek(row).currentComposableVersionId, 201);
}

} // namespace
} // namespace qh::sync::test

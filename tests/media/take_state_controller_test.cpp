// The take holder against the local service: its load decisions on a manual
// clock and a real cache database, its fetch gate and failures, the live
// update rules that are a take's own, the rename and the bridge's getter.

#include "cache/record_adapters.h"
#include "core/errors.h"
#include "holder_fixture.h"
#include "support/held_workers.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::media::test {
namespace {

const std::string kDetail = "takes/detail/300";
const std::string kDetailWs = "takes/detail-ws/300";

using qh::test::HeldWorkers;

// How work that was started and not awaited ended: whether it did, and the
// text of what it threw.
struct Ending {
    bool done = false;
    std::optional<std::string> error;
};

QCoro::Task<void> recordEnding(QCoro::Task<void> work, std::shared_ptr<Ending> ending)
{
    try {
        co_await std::move(work);
    } catch (const std::exception& e) {
        ending->error = e.what();
    }
    ending->done = true;
}

// The take card's download check and the take menu's rename: the holder is
// kept by the task, not by its container.
QCoro::Task<void> checkDownloadOf(std::shared_ptr<TakeStateController> holder, model::Take take,
                                  model::ComposableVersion version)
{
    co_await holder->checkDownload(std::move(take), std::move(version));
}

QCoro::Task<void> renameOf(std::shared_ptr<TakeStateController> holder, std::string name)
{
    co_await holder->renameTake(std::move(name));
}

// The container is read only before the order's first await.
QCoro::Task<void> stillOrderOf(core::ProviderContainer* container, std::int64_t takeId)
{
    co_await RenderStateController::createStillRender(*container,
                                                      takeId,
                                                      201,
                                                      model::RendererResolutionKey::renderResolution1080,
                                                      model::RendererFrameFileFormat::png);
}

class TakeHolder : public HolderFixture {
protected:
    // Take 300 cached as a full write, updated `age` ago.
    model::Take cacheTake(std::chrono::microseconds age, const std::function<void(model::Take&)>& edit = {})
    {
        auto t = take300;
        t.updatedAt = fake->now() - age;
        if (edit) {
            edit(t);
        }
        TakeStateController::writeToCache(t, db(), t.updatedAt);
        return t;
    }
    void fresh()
    {
        ASSERT_TRUE(settle());
        container.invalidate(takeStateControllerProvider, std::int64_t{300});
        db().takeWrappers().remove(300);
        mark();
    }
};

TEST_F(TakeHolder, LoadDecisionWhileNotSynced)
{
    enum class Row { none, corrupt, cached };
    struct Case {
        const char* name;
        Row row;
        std::chrono::microseconds age;
        std::function<LoadBehaviour(Instant updatedAt)> behaviour;
        std::vector<std::string> calls;
        bool synced;
        std::function<void(model::Take&)> edit = {};
    };
    const auto feedCache = FeedDataSource::cache;
    const Case cases[] = {
        {"no row, feed from the GraphQL cache",
         Row::none,
         0s,
         [=](Instant) { return Websockets{.feedDataSource = feedCache}; },
         {},
         false},
        {"no row, cache first", Row::none, 0s, [](Instant) { return CacheFirstNetworkFallback{}; }, {kDetail}, true},
        {"no row, websockets", Row::none, 0s, [](Instant) { return Websockets{}; }, {kDetailWs}, false},
        {"no row, eager", Row::none, 0s, [](Instant) { return NetworkFirstWebsocketEager{}; }, {kDetail}, true},
        {"corrupt row, feed from the network",
         Row::corrupt,
         0s,
         [](Instant) { return Websockets{}; },
         {kDetailWs},
         false},
        {"corrupt row, feed from the GraphQL cache",
         Row::corrupt,
         0s,
         [=](Instant) { return CacheFirstNetworkFallback{.feedDataSource = feedCache}; },
         {},
         false},
        {"row exactly 5 s old", Row::cached, 5s, [](Instant) { return Websockets{}; }, {}, true},
        // The cached record keeps milliseconds.
        {"row 5.001 s old, no feed row", Row::cached, 5s + 1ms, [](Instant) { return Websockets{}; }, {kDetailWs}, true},
        {"old row, feed from the GraphQL cache",
         Row::cached,
         1h,
         [=](Instant) { return CacheFirstNetworkFallback{.feedDataSource = feedCache}; },
         {},
         true},
        {"old row, newer feed row, cache first",
         Row::cached,
         1h,
         [](Instant t) { return CacheFirstNetworkFallback{.peekUpdatedAt = t + 1s}; },
         {kDetail},
         true},
        {"old row, no refresh needed, cache first",
         Row::cached,
         1h,
         [](Instant t) { return CacheFirstNetworkFallback{.peekUpdatedAt = t}; },
         {},
         true},
        {"old row, no refresh needed, eager",
         Row::cached,
         1h,
         [](Instant t) { return NetworkFirstWebsocketEager{.peekUpdatedAt = t}; },
         {kDetailWs},
         true},
        {"old row, no refresh needed, always refresh",
         Row::cached,
         1h,
         [](Instant t) { return Websockets{.alwaysRefresh = true, .peekUpdatedAt = t}; },
         {kDetailWs},
         true},
        {"old row, a capture URL expired, cache first",
         Row::cached,
         1h,
         [](Instant t) { return CacheFirstNetworkFallback{.peekUpdatedAt = t}; },
         {kDetail},
         true,
         [](model::Take& t) {
             auto type = *t.takeType.still();
             type.stillArBackplateDownloadExpire = t.updatedAt;
             t.takeType = model::TakeType(type);
         }},
        {"skip cache set, refresh needed",
         Row::cached,
         1h,
         [](Instant t) { return Websockets{.peekUpdatedAt = t + 1s, .skipCacheSet = true}; },
         {kDetailWs},
         false},
        {"skip cache set, no refresh needed",
         Row::cached,
         1h,
         [](Instant t) { return Websockets{.peekUpdatedAt = t, .skipCacheSet = true}; },
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        Instant updatedAt = fake->now() - c.age;
        const Instant storedAt = fake->now();
        if (c.row == Row::cached) {
            updatedAt = cacheTake(c.age, c.edit).updatedAt;
        } else if (c.row == Row::corrupt) {
            auto row = cache::wrapperOf(take300);
            row.data = R"({"id": 300, "status": {"status_type": "DefaultTakeStatus"}})";
            db().takeWrappers().put(row);
        }
        const auto corruptBefore = logs.count(core::LogLevel::severe, "Failed to parse cached take data");
        auto holder = take(300);
        holder->load(c.behaviour(updatedAt));
        ASSERT_TRUE(settle());
        EXPECT_EQ(restCalls(), c.calls);
        EXPECT_EQ(holder->state().isSynced(), c.synced) << holder->state().toString();
        if (c.row == Row::corrupt) {
            // Deleted, and written again only by a REST fetch.
            EXPECT_FALSE(db().takeWrappers().get(300).has_value());
            EXPECT_EQ(logs.count(core::LogLevel::severe, "Failed to parse cached take data"), corruptBefore + 1);
        }
        if (c.row == Row::cached && c.synced && c.calls.empty()) {
            const auto* s = holder->state().synced();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->loadSource, entity::LoadSource(load_source::Cache{storedAt}));
        }
    }
    EXPECT_GE(logs.count(core::LogLevel::finest, "t-300 too fresh to consider refresh 0:00:05.000000, using cache"),
              1u);
}

TEST_F(TakeHolder, EagerLoadOfASyncedTakeWaitsExactlyTheMinimumTimeSinceItsLoad)
{
    auto holder = take(300);
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().synced());
    const auto eager = NetworkFirstWebsocketEager{.peekUpdatedAt = take300.updatedAt, .minTimeSinceLoad = 900s};

    fake->advance(900s);
    mark();
    holder->load(eager);
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{});

    // Loaded anew, then one microsecond past the minimum.
    qh::test::runTask(holder->fetchLatestData());
    fake->advance(900s + 1us);
    mark();
    holder->load(eager);
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});
    EXPECT_EQ(logs.count(core::LogLevel::finer,
                         "t-300 eager websocket load loadSourceLoadSource.network() "
                         "timeSinceLoad=900 minTimeSinceLoad=900"),
              1u);
}

TEST_F(TakeHolder, SyncedLoadsFetchByBehaviourAndTheGateDropsASecondFetch)
{
    auto holder = take(300);
    qh::test::runTask(holder->fetchLatestData());
    fake->advance(1s);
    mark();
    // A newer feed row: the eager behaviour asks over REST, twice before the
    // first answer; cache first never fetches a synced take.
    service.client().holdNext("/render-api/v2/" + kDetail, 300);
    holder->load(CacheFirstNetworkFallback{.peekUpdatedAt = take300.updatedAt + 1h});
    holder->load(NetworkFirstWebsocketEager{.peekUpdatedAt = take300.updatedAt + 1h});
    holder->load(NetworkFirstWebsocketEager{.peekUpdatedAt = take300.updatedAt + 1h});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetail});
    EXPECT_EQ(logs.count(core::LogLevel::warning, "t-300 already in fetch queue ws=false"), 1u);

    // A take at most 5 s old is never refreshed, whatever the feed says.
    auto newer = take300;
    newer.updatedAt = fake->now() - 5s;
    holder->fullUpdate(newer);
    ASSERT_TRUE(settle());
    mark();
    holder->load(Websockets{.peekUpdatedAt = fake->now() + 1h});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{});
}

TEST_F(TakeHolder, FailedFetchesEndInNotSyncedAndFreeTheGate)
{
    struct Case {
        const char* name;
        int status;
        Json body;
        std::string text;
    };
    const Case cases[] = {
        {"a backend error", 404, Json{{"message", "Take not found"}, {"code", 404}}, ""},
        {"a server error", 500, "Internal Server Error", "An internal server error occured."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        container.invalidate(takeStateControllerProvider, std::int64_t{300});
        auto holder = take(300);
        qh::test::runTask(holder->fetchLatestData());
        ASSERT_TRUE(holder->state().isSynced());
        failNext("/render-api/v2/" + kDetail, c.status, c.body);
        EXPECT_THROW(qh::test::runTask(holder->fetchLatestData()), std::exception);
        const auto* error = holder->state().error();
        ASSERT_TRUE(error != nullptr && error->has_value()) << holder->state().toString();
        if (!c.text.empty()) {
            EXPECT_EQ((*error)->message, c.text);
        }
        // The gate let go of the id: a later load fetches again.
        EXPECT_FALSE(container.read(takeQueuesProvider)->fetchingIds()->contains(300));
    }
}

TEST_F(TakeHolder, UpdateRules)
{
    auto holder = take(300);
    qh::test::runTask(holder->fetchLatestData());
    const auto loadTime = holder->state().synced()->loadTime;
    ASSERT_TRUE(db().takeWrappers().get(300)->fullCacheStoredAt.has_value());

    // A full update older than the cached row is applied all the same, and a
    // synced take keeps where it came from.
    auto older = take300;
    older.updatedAt = take300.updatedAt - 1h;
    older.name = "Older";
    holder->fullUpdate(older);
    ASSERT_TRUE(settle());
    EXPECT_EQ(holder->state().synced()->data.name, std::optional<std::string>("Older"));
    EXPECT_EQ(holder->state().synced()->loadSource, entity::LoadSource(load_source::Network{}));
    EXPECT_EQ(holder->state().synced()->loadTime, loadTime);
    EXPECT_EQ(db().takeWrappers().get(300)->updatedAt, older.updatedAt);

    // Deltas: an equal time is applied, an earlier one dropped; the row is
    // the take's own JSON form (an unknown key is not kept) without full stamps.
    const auto same = core::DateTimeHelpers::toIso8601(older.updatedAt);
    const auto earlier = core::DateTimeHelpers::toIso8601(older.updatedAt - 1s);
    holder->deltaUpdate({"c", 300, Json{{"name", "Same time"}, {"updated_at", same}, {"extra_key", 1}}});
    holder->deltaUpdate({"c", 300, Json{{"name", "Earlier"}, {"updated_at", earlier}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(holder->state().synced()->data.name, std::optional<std::string>("Same time"));
    EXPECT_EQ(holder->state().synced()->loadSource, entity::LoadSource(load_source::Network{}));
    const auto row = db().takeWrappers().get(300);
    EXPECT_FALSE(row->fullUpdatedAt.has_value());
    EXPECT_FALSE(row->fullCacheStoredAt.has_value());
    EXPECT_FALSE(Json::parse(row->data).contains("extra_key"));
    EXPECT_EQ(logs.count(core::LogLevel::warning, "t-300 update (" + earlier + ") is older than cache (" + same + ")"),
              1u);
    // The diff reaches the log without the query of a signed URL.
    holder->deltaUpdate({"c", 300, Json{{"thumbnail", "https://cdn.example.test/t.png?Signature=secret-sig"}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(logs.count(core::LogLevel::finer, "secret-sig"), 0u);
    EXPECT_EQ(logs.count(core::LogLevel::finer, "deltaUpdate t-300 "), 3u);

    // A delta for a take without a row is dropped, even when it is synced.
    db().takeWrappers().remove(300);
    holder->deltaUpdate({"c", 300, Json{{"name", "Lost"}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(logs.count(core::LogLevel::warning, "take wrapper not found t-300"), 1u);
    EXPECT_EQ(holder->state().synced()->data.name, std::optional<std::string>("Same time"));

    // From notSynced the update's kind is the source; after a delta the
    // shown cache carries no stored time, which the eager rule treats as stale.
    container.invalidate(takeStateControllerProvider, std::int64_t{300});
    auto next = take(300);
    next->fullUpdate(take300);
    ASSERT_TRUE(settle());
    EXPECT_EQ(next->state().synced()->loadSource, entity::LoadSource(load_source::WebsocketFullUpdate{}));
    next->deltaUpdate({"c", 300, Json{{"name", "Delta"}}});
    ASSERT_TRUE(settle());
    container.invalidate(takeStateControllerProvider, std::int64_t{300});
    auto third = take(300);
    mark();
    third->load(NetworkFirstWebsocketEager{.peekUpdatedAt = take300.updatedAt, .minTimeSinceLoad = 900s});
    // The load's branch reads the cache on a worker after its queue has gone
    // idle, so the queues are idle for a moment before the push is asked.
    ASSERT_TRUE(qh::test::waitUntil([&] { return !restCalls().empty(); }));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(third->state().isSynced());
    EXPECT_EQ(third->state().synced()->loadSource, entity::LoadSource(load_source::Cache{}));
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});
}

TEST_F(TakeHolder, AFetchAnsweredAfterDisposalWritesTheCacheOnly)
{
    service.client().holdNext("/render-api/v2/" + kDetail, 300);
    auto fetch = [&] {
        auto holder = take(300);
        return holder->fetchLatestData();
    }();
    // The last reference went with the lambda: the holder is disposed.
    auto fetched = qh::test::runTask(std::move(fetch));
    EXPECT_EQ(fetched.id, 300);
    EXPECT_TRUE(db().takeWrappers().get(300).has_value());
    EXPECT_EQ(logs.count(core::LogLevel::finest, "wasted fetch for t-300"), 1u);
    EXPECT_EQ(logs.count(core::LogLevel::finest, "cache-write t-" + take300.uid), 1u);
}

// The container goes (the app quits) while a load of a synced take awaits the
// check of its capture files on a worker: what resumes reads nothing of the
// container (its clock included), fetches nothing and says nothing loud.
TEST_F(TakeHolder, ALoadThatOutlivesItsContainerStopsAfterItsFileCheck)
{
    // Every worker is held, so the file check is certainly still queued when
    // the container goes.
    HeldWorkers workers;

    auto own = std::make_unique<core::ProviderContainer>();
    // A cache of its own: the fixture's container keeps its database open.
    install(*own, home.sub("own-cache-db"));
    ASSERT_LT(take300.updatedAt, fake->now() - 1h) << "the load must not find the take too fresh to check";
    const std::size_t linesBefore = logs.count();
    {
        auto holder = own->read(takeStateControllerProvider, std::int64_t{300});
        ASSERT_TRUE(
            holder->setStateIfMounted(TakeState::Synced{take300, std::nullopt, load_source::Network{}, fake->now()}));
        workers.hold();
        // Neither a newer feed row nor a delta source: only the file check decides.
        holder->load(NetworkFirstWebsocketEager{.peekUpdatedAt = take300.updatedAt});
        // The load runs from its log line to the worker's queue without a pause.
        ASSERT_TRUE(qh::test::waitUntil(
            [&] { return logs.contains(core::LogLevel::finest, "synced t-300 loadBehaviour="); }, 15s));
    }
    own.reset();
    workers.release();
    // The check's answer reaches the coroutine through the event loop.
    qh::test::waitUntil([] { return false; }, 200ms);

    const auto records = logs.records();
    for (std::size_t i = linesBefore; i < records.size(); ++i) {
        EXPECT_LT(records[i].level, core::LogLevel::info) << records[i].message;
    }
    EXPECT_EQ(restCalls(), std::vector<std::string>{});
}

// Work a screen starts and does not await, whose worker or service answers
// after the container went (the app quits): what resumes reads nothing of the
// container, starts no download, throws nothing and says nothing loud.
TEST_F(TakeHolder, WorkThatOutlivesItsContainerEndsQuietly)
{
    const auto version = qh::test::runTask(
        container.read(backend::composableApiClientProvider)->getComposableVersionV2(take300.composableVersionId));
    struct Case {
        const char* name;
        // A worker's answer could be ready before the container goes, so the
        // workers are held; a service answer needs the event loop, which does
        // not run before the container goes.
        bool onWorker;
        std::function<QCoro::Task<void>(core::ProviderContainer&)> start;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"download-check",
         true,
         [&](core::ProviderContainer& own) {
             return checkDownloadOf(own.read(takeStateControllerProvider, take300.id), take300, version);
         },
         {}},
        {"rename",
         false,
         [&](core::ProviderContainer& own) {
             return renameOf(own.read(takeStateControllerProvider, take300.id), "Backyard");
         },
         {"takes/300/update"}},
        {"still-order",
         false,
         [&](core::ProviderContainer& own) { return stillOrderOf(&own, take300.id); },
         {"renders/create-still"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto own = std::make_unique<core::ProviderContainer>();
        // A cache of its own: the fixture's container keeps its database open.
        install(*own, home.sub((std::string("own-cache-") + c.name).c_str()));
        mark();
        const int filesBefore = service.client().requestsTo("/_files/*");
        const std::size_t linesBefore = logs.count();
        HeldWorkers workers;
        if (c.onWorker) {
            workers.hold();
        }
        auto ending = std::make_shared<Ending>();
        auto running = recordEnding(c.start(*own), ending);
        ASSERT_FALSE(ending->done);
        own.reset();
        workers.release();
        ASSERT_TRUE(qh::test::waitUntil([&] { return ending->done; }, 15s));

        EXPECT_EQ(ending->error, std::nullopt);
        const auto records = logs.records();
        for (std::size_t i = linesBefore; i < records.size(); ++i) {
            EXPECT_LT(records[i].level, core::LogLevel::info) << records[i].message;
        }
        EXPECT_EQ(restCalls(), c.calls);
        EXPECT_EQ(service.client().requestsTo("/_files/*"), filesBefore);
    }
}

TEST_F(TakeHolder, GetDataAndRename)
{
    // Not synced, no row: the REST answer, which also syncs the holder.
    auto holder = take(300);
    const auto fetched = qh::test::runTask(holder->getData());
    EXPECT_EQ(fetched.id, 300);
    ASSERT_TRUE(holder->state().isSynced());
    EXPECT_EQ(holder->state().synced()->loadSource, entity::LoadSource(load_source::Network{}));
    // The service's signed URLs stay out of the state text and the log.
    EXPECT_EQ(holder->state().toString().find("signature="), std::string::npos) << holder->state().toString();
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("signature="), std::string::npos) << r.message;
    }

    // Not synced with a row: the cached take, state untouched.
    container.invalidate(takeStateControllerProvider, std::int64_t{300});
    auto cachedHolder = take(300);
    mark();
    EXPECT_EQ(qh::test::runTask(cachedHolder->getData()).id, 300);
    EXPECT_EQ(restCalls(), std::vector<std::string>{});
    EXPECT_FALSE(cachedHolder->state().isSynced());

    qh::test::runTask(cachedHolder->renameTake("Backyard"));
    EXPECT_EQ(lastRequestTo("/render-api/v2/takes/300/update")["body"], (Json{{"name", "Backyard"}}));
    ASSERT_TRUE(cachedHolder->state().isSynced());
    EXPECT_EQ(cachedHolder->state().synced()->data.name, std::optional<std::string>("Backyard"));

    failNext("/render-api/v2/takes/300/update", 500, "Internal Server Error");
    const auto before = cachedHolder->state();
    EXPECT_THROW(qh::test::runTask(cachedHolder->renameTake("Front yard")), std::exception);
    EXPECT_EQ(cachedHolder->state(), before);
}

// A burst of deltas on one take: a screen sees every one of them as its own
// state, in order, and the row holds the last one's own JSON form, written
// out on the cache's thread while the next deltas merge.
TEST_F(TakeHolder, EveryDeltaOfABurstIsItsOwnStateAndTheRowIsTheLast)
{
    auto holder = take(300);
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().isSynced());
    std::vector<std::string> seen;
    holder->subscribe(nullptr, [&](const TakeState& s) {
        if (const auto* synced = s.synced()) {
            seen.push_back(synced->data.name.value_or(""));
        }
    });
    std::vector<std::string> sent;
    for (int n = 0; n < 50; ++n) {
        sent.push_back("Take " + std::to_string(n));
        holder->deltaUpdate({"c", 300, Json{{"name", sent.back()}, {"burst_sequence", n}}});
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(seen, sent);
    const auto row = db().takeWrappers().get(300);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->data, holder->state().synced()->data.toJson().dump());
}

// A delta reads only what its diff names while the row's JSON is the one the
// last delta put. A full update in between puts another take: the next delta
// starts from that one, not from what the last delta read.
TEST_F(TakeHolder, ADeltaAfterAFullUpdateStartsFromTheFullUpdatesTake)
{
    auto holder = take(300);
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().isSynced());
    holder->deltaUpdate({"c", 300, Json{{"name", "First"}}});
    holder->deltaUpdate({"c", 300, Json{{"render_count", 4}}});
    ASSERT_TRUE(settle());
    ASSERT_EQ(holder->state().synced()->data.renderCount, 4);

    auto full = take300;
    full.name = "Full";
    full.renderCount = 9;
    full.sceneName = "Quay";
    full.updatedAt = take300.updatedAt + 1h;
    holder->fullUpdate(full);
    holder->deltaUpdate({"c", 300, Json{{"name", "Second"}}});
    ASSERT_TRUE(settle());
    auto expected = full;
    expected.name = "Second";
    EXPECT_EQ(holder->state().synced()->data, expected);
    EXPECT_EQ(db().takeWrappers().get(300)->data, expected.toJson().dump());
}

// Two takes that differ only in the text of an unknown status are equal as
// entities; the cache stores the text each one came with.
TEST_F(TakeHolder, AnUnknownStatusChangedForAnotherIsStoredWithItsOwnText)
{
    for (const char* text : {"FirstNewTakeStatus", "SecondNewTakeStatus"}) {
        auto t = take300;
        t.status = model::TakeStatus::fromJson(core::Json{{"status_type", text}});
        ASSERT_TRUE(t.status.is<model::TakeStatusUnknown>());
        TakeStateController::writeToCache(t, db(), t.updatedAt);
        EXPECT_EQ(core::Json::parse(db().takeWrappers().get(300)->data)["status"]["status_type"], text);
    }
}

// A live delta's state is set before its put left behind is in the file: a
// put the file then refuses is logged, the state stands, and the next load
// fetches the take again.
TEST_F(TakeHolder, ADeltaTheFileRefusesKeepsItsStateAndTheNextLoadFetchesAgain)
{
    auto holder = take(300);
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().isSynced());
    const auto before = db().takeWrappers().get(300);
    ASSERT_TRUE(before);

    *refuseTakeWrites = true;
    const auto later = core::DateTimeHelpers::toIso8601(take300.updatedAt + 1min);
    holder->deltaUpdate({"c", 300, Json{{"name", "Refused"}, {"updated_at", later}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(holder->state().synced()->data.name, "Refused");
    EXPECT_EQ(db().takeWrappers().get(300), before);
    bool logged = false;
    for (const auto& line : logs.lines(core::LogLevel::warning)) {
        logged = logged || line.find("a live update's cache write failed") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    *refuseTakeWrites = false;
    container.invalidate(takeStateControllerProvider, std::int64_t{300});
    fake->advance(10min); // the cached take is no longer fresh
    mark();
    auto again = take(300);
    again->load(NetworkFirstWebsocketEager{.peekUpdatedAt = take300.updatedAt + 1min});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetail});
}

// Two loads of one take asked back to back: the second starts once the first
// has decided, so the cache is read once and one fetch is asked for.
TEST_F(TakeHolder, TwoLoadsOfOneTakeRunOneAfterTheOther)
{
    cacheTake(1h);
    auto holder = take(300);
    HeldWorkers workers;
    workers.hold(); // the first load's file check waits here
    const auto behaviour = NetworkFirstWebsocketEager{
        .peekUpdatedAt = fake->now() - 1h, .skipCacheSet = true, .minTimeSinceLoad = 1h};
    holder->load(behaviour);
    holder->load(behaviour);
    ASSERT_TRUE(qh::test::waitUntil([&] { return logs.contains(core::LogLevel::finest, "cache-load t-300"); }, 15s));
    // Past the load queue's pause, while the first load still waits.
    for (int i = 0; i < 5; ++i) {
        fake->advance(50ms);
        qh::test::waitUntil([] { return false; }, 10ms);
    }
    workers.release();
    ASSERT_TRUE(settle());
    EXPECT_EQ(logs.count(core::LogLevel::finest, "cache-load t-300"), 1u);
    EXPECT_EQ(logs.count(core::LogLevel::warning, "already in fetch queue"), 0u);
    EXPECT_EQ(restCalls(), std::vector<std::string>{kDetailWs});
}

} // namespace
} // namespace qh::media::test

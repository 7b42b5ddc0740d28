// Live full and delta updates and REST fetches of the version holder: what
// reaches the cache, what reaches the state, and in which order.

#include "backend/rest/backend_error_message.h"
#include "sync/holders/plugin_updates.h"
#include "sync_fixture.h"

namespace qh::sync::test {
namespace {

using State = ComposableVersionState;

// Stands in for the connection to the add-ons. Tests read the pushes in order and switch the two
// flags to make a push fail or to leave nobody listening.
class RecordingPlugins final : public PluginUpdates {
public:
    std::vector<std::pair<std::int64_t, State>> pushes;
    bool fail = false;
    bool connected = true;
    bool anyConnectedTo(std::int64_t) const override { return connected; }
    QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t composableId, State state) override
    {
        // Thrown before the push is recorded, so a failed push leaves no entry. The exception
        // surfaces where the task is awaited.
        if (fail) {
            throw std::runtime_error("composable not found");
        }
        pushes.emplace_back(composableId, std::move(state));
        co_return;
    }
};

class VersionUpdates : public SyncFixture {
protected:
    // The base set-up runs first, because the container, the database and version200 used below
    // belong to it. Each test then starts with version 200 cached at a known update time, against
    // which updates are judged older or newer.
    void SetUp() override
    {
        SyncFixture::SetUp();
        container.overrideWith(pluginUpdatesProvider, [this](core::Ref&) -> std::unique_ptr<PluginUpdates> {
            return std::make_unique<Forward>(plugins);
        });
        cached = version200;
        cached.updatedAt = at("2027-05-01T10:00:00Z");
        ComposableVersionStateController::writeToCache(cached, db(), cached.updatedAt);
    }

    // The record is dereferenced unchecked, so version 200 must be in the cache when this is
    // called. SetUp puts it there.
    Json cachedJson() { return Json::parse(db().composableVersionWrappers().get(200)->data); }

    // The provider must hand over a unique_ptr, yet the tests need to keep reading the recorder.
    // This thin owner passes both calls on to the shared recorder, so the recorder outlives
    // whatever the container drops.
    struct Forward final : PluginUpdates {
        explicit Forward(std::shared_ptr<RecordingPlugins> p) : p(std::move(p)) {}
        QCoro::Task<void> sendPluginConnectionUpdate(std::int64_t id, State s) override
        {
            return p->sendPluginConnectionUpdate(id, std::move(s));
        }
        bool anyConnectedTo(std::int64_t id) const override { return p->anyConnectedTo(id); }
        std::shared_ptr<RecordingPlugins> p;
    };

    std::shared_ptr<RecordingPlugins> plugins = std::make_shared<RecordingPlugins>();
    model::ComposableVersion cached;
};

// Tries the age check at its edge, one millisecond to either side of the cached time. Only a
// strictly older update is dropped; one with the same time is written and shown.
TEST_F(VersionUpdates, FullUpdateOlderThanCacheIsDroppedAndEqualIsApplied)
{
    struct Case {
        std::chrono::milliseconds offset;
        bool applied;
    };
    for (const Case c : {Case{-1ms, false}, Case{0ms, true}, Case{1ms, true}}) {
        SCOPED_TRACE(c.offset.count());
        // Each round needs a fresh holder in NotSynced and the original record. Otherwise the
        // state and name applied in the previous round would still be there to be checked.
        container.invalidate(composableVersionStateControllerProvider, std::int64_t{200});
        ComposableVersionStateController::writeToCache(cached, db(), cached.updatedAt);
        auto update = cached;
        update.name = "full " + std::to_string(c.offset.count());
        update.updatedAt = cached.updatedAt + c.offset;
        auto holder = version(200);
        holder->fullUpdate(update);
        ASSERT_TRUE(settle());

        // Compares two truth values. For the offset -1 the cache keeps its old name, which is not
        // "full -1", and false matches applied == false.
        EXPECT_EQ(cachedJson().value("name", std::string()) == update.name, c.applied);
        if (c.applied) {
            const auto* s = holder->state().as<State::Synced>();
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->loadSource, LoadSource(load_source::WebsocketFullUpdate{}));
            EXPECT_EQ(s->data.name, update.name);
            EXPECT_EQ(db().composableVersionWrappers().get(200)->fullUpdatedAt, update.updatedAt);
        } else {
            EXPECT_TRUE(holder->state().is<State::NotSynced>());
        }
    }
    EXPECT_EQ(countLogged(core::LogLevel::warning, "cv-200 full update is older than cache"), 1u);
    // Two of the three rounds apply, so a dropped update reaches neither the add-ons nor the
    // check.
    EXPECT_EQ(plugins->pushes.size(), 2u);
    EXPECT_EQ(hooks->checks.size(), 2u);
}

TEST_F(VersionUpdates, DeltaIsDeepMergedIntoTheCachedJson)
{
    auto holder = version(200);
    // Two seconds after the cached time, so the delta passes the age check.
    const auto newer = core::DateTimeHelpers::toIso8601(cached.updatedAt + 2s);
    holder->deltaUpdate({"corr", 200,
                         Json{{"name", "Delta name"},
                              {"updated_at", newer},
                              {"composable_type", {{"scene_type", {{"value_overrides", {{"sun_enabled", true}}}}}}}}});
    ASSERT_TRUE(settle());

    const Json merged = cachedJson();
    EXPECT_EQ(merged["name"], "Delta name");
    const Json& sceneType = merged["composable_type"]["scene_type"];
    // The cached hdri_intensity survives beside the new sun_enabled: nested objects are merged key
    // by key, not replaced by the delta's smaller object.
    EXPECT_EQ(sceneType["value_overrides"], (Json{{"hdri_intensity", 1.0}, {"sun_enabled", true}}));
    EXPECT_EQ(sceneType["scene_type_key"], "BlenderComposableSceneType");
    EXPECT_TRUE(sceneType.contains("blend_scene_status"));
    const auto record = db().composableVersionWrappers().get(200);
    // After a delta the record holds neither of the two full-update times, since its content is no
    // longer what one full update delivered. A full update sets fullUpdatedAt to its own time.
    EXPECT_FALSE(record->fullUpdatedAt.has_value());
    EXPECT_FALSE(record->fullCacheStoredAt.has_value());

    const auto* s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->loadSource, LoadSource(load_source::WebsocketDeltaUpdate{}));
    EXPECT_EQ(s->data.name, "Delta name");
    ASSERT_EQ(plugins->pushes.size(), 1u);
    // Pushes are addressed by the composable's id, not by the version's.
    EXPECT_EQ(plugins->pushes[0].first, version200.composableId);
}

TEST_F(VersionUpdates, DeltasThatCannotApplyChangeNothing)
{
    struct Case {
        const char* name;
        std::int64_t id;
        Json diff;
        // Null means that no warning is looked for in that case.
        const char* warning;
    };
    // The older delta misses by one millisecond: 09:59:59.999 against 10:00:00.000. The other two
    // carry no update time and fail for other reasons, a version that was never cached and a
    // merged value that does not decode.
    const Case cases[] = {
        {"older", 200, Json{{"name", "old"}, {"updated_at", "2027-05-01T09:59:59.999Z"}},
         "cv-200 update (2027-05-01T09:59:59.999Z) is older than cache (2027-05-01T10:00:00.000Z)"},
        {"no record", 999, Json{{"name", "x"}}, "composable version wrapper not found cv-999"},
        {"undecodable", 200, Json{{"content_version", "three"}}, nullptr},
    };
    const auto before = cachedJson();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = version(c.id);
        holder->deltaUpdate({"corr", c.id, c.diff});
        ASSERT_TRUE(settle());
        EXPECT_TRUE(holder->state().is<State::NotSynced>());
        if (c.warning) {
            EXPECT_EQ(countLogged(core::LogLevel::warning, c.warning), 1u);
        }
    }
    // The whole JSON is compared, so a partly written merge would show up as well.
    EXPECT_EQ(cachedJson(), before);
    EXPECT_TRUE(plugins->pushes.empty());

    // The queue goes on after a failed task.
    auto holder = version(200);
    // Without an updated_at there is no time to compare, and the delta is applied.
    holder->deltaUpdate({"corr", 200, Json{{"name", "after"}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(cachedJson()["name"], "after");
}

TEST_F(VersionUpdates, LiveUpdatesWriteTheCacheBeforeTheState)
{
    auto holder = version(200);
    auto& database = db();
    std::vector<std::string> cachedNameAtChange;
    // On each change that carries a version, the listener reads the cached name and joins it to
    // the name in the state. Had the state changed first, the first entry would pair the old
    // cached name with "full".
    holder->subscribe(nullptr, [&](const State& s) {
        if (s.data() != nullptr) {
            const auto row = Json::parse(database.composableVersionWrappers().get(200)->data);
            cachedNameAtChange.push_back(row.value("name", std::string()) + "|" + s.data()->name);
        }
    });
    auto full = cached;
    full.name = "full";
    holder->fullUpdate(full);
    holder->deltaUpdate({"corr", 200, Json{{"name", "delta"}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(cachedNameAtChange, (std::vector<std::string>{"full|full", "delta|delta"}));
}

// While an operation runs, the state belongs to it. Live updates and fetches may write the cache
// and reach the add-ons, but must not replace the state, whose progress would otherwise be lost.
TEST_F(VersionUpdates, UpdatesAndFetchesLeaveRunningOperationsAlone)
{
    auto holder = version(200);
    const std::vector<State> operations = {
        State::Extracting{cached},
        State::Building{cached},
        State::BuildingDelta{0.5, "Creating Delta", "Capturing project file changes...", cached},
        State::Updating{0.3, cached},
        State::Cancelling{cached},
    };
    int n = 0;
    for (const auto& op : operations) {
        SCOPED_TRACE(op.toString());
        ASSERT_TRUE(holder->setStateIfMounted(op));
        const std::string name = "during " + std::to_string(n++);
        // The delta and then the full update are queued before either is waited for. The full one
        // keeps the cached time, which counts as not older, so its name is the one left in the
        // cache.
        holder->deltaUpdate({"corr", 200, Json{{"name", name}}});
        auto full = cached;
        full.name = name + " full";
        holder->fullUpdate(full);
        ASSERT_TRUE(settle());
        EXPECT_EQ(cachedJson()["name"], name + " full");
        qh::test::runTask(holder->fetchLatestData(false));
        EXPECT_EQ(holder->state(), op);
        // The fetch still wrote what it got.
        EXPECT_EQ(cachedJson()["name"], version200.name);
        // The fetch replaced the record with the service's version, so the starting record is put
        // back for the next operation.
        ComposableVersionStateController::writeToCache(cached, db(), cached.updatedAt);
    }
    // Every live update still reached the add-ons.
    EXPECT_EQ(plugins->pushes.size(), 2 * operations.size());

    // A failed fetch or push request leaves every operation's state alone too.
    for (const auto& op : operations) {
        SCOPED_TRACE(op.toString());
        ASSERT_TRUE(holder->setStateIfMounted(op));
        failNext("/composable-api/v2/composable-versions/detail/200", 404, {{"message", "gone"}, {"code", 404}});
        // The failure still reaches the caller of the fetch; only the state is spared.
        EXPECT_ANY_THROW(qh::test::runTask(holder->fetchLatestData(false)));
        EXPECT_EQ(holder->state(), op);
        failNext("/composable-api/v2/composable-versions/detail-ws/200", 404, {{"message", "gone"}, {"code", 404}});
        // Only the state matters here, so the loop accepts this call with or without an exception.
        try {
            qh::test::runTask(holder->fetchLatestDataWs());
        } catch (const std::exception&) {
        }
        ASSERT_TRUE(settle());
        EXPECT_EQ(holder->state(), op);
    }
    // Each of the five operations logs one line for the failed fetch and one for the failed push
    // request, ten in all.
    EXPECT_EQ(countLogged(core::LogLevel::finer, "cv-200 fetch failed during an operation, state kept"),
              2 * operations.size());
}

// Shows the order within a full update: cache, state, push, then the check. The push throws, so
// the first two steps stand and the check is never reached.
TEST_F(VersionUpdates, FailedPushEndsTheFullUpdateAfterCacheAndState)
{
    plugins->fail = true;
    auto holder = version(200);
    auto full = cached;
    full.name = "pushed nowhere";
    holder->fullUpdate(full);
    ASSERT_TRUE(settle());
    EXPECT_EQ(cachedJson()["name"], "pushed nowhere");
    ASSERT_NE(holder->state().data(), nullptr);
    EXPECT_EQ(holder->state().data()->name, "pushed nowhere");
    EXPECT_TRUE(hooks->checks.empty());
}

TEST_F(VersionUpdates, GetDataAnswersHeldThenCachedThenFetched)
{
    auto holder = version(200);
    // The update time tells the cached record from the service's own version. Answering from the
    // cache leaves the state at NotSynced and sends no request.
    EXPECT_EQ(qh::test::runTask(holder->getData()).updatedAt, cached.updatedAt);
    EXPECT_TRUE(holder->state().is<State::NotSynced>());
    EXPECT_TRUE(restCalls().empty());

    // A record that does not decode fails the call and stays.
    cache::ComposableVersionWrapper row;
    row.id = 200;
    // Cut-off JSON. The call fails instead of falling back to a fetch, and the single request
    // recorded further down confirms that none was sent here.
    row.data = "{";
    db().composableVersionWrappers().put(row);
    EXPECT_ANY_THROW(qh::test::runTask(holder->getData()));
    EXPECT_EQ(db().composableVersionWrappers().get(200)->data, "{");

    // With neither held nor cached data the version is fetched, and unlike the cached answer this
    // one also moves the state to Synced.
    db().composableVersionWrappers().remove(200);
    EXPECT_EQ(qh::test::runTask(holder->getData()).id, 200);
    EXPECT_EQ(restCalls(), std::vector<std::string>{"composable-versions/detail/200"});
    ASSERT_TRUE(holder->state().is<State::Synced>());

    // The version held by a running operation is enough for an answer, so the number of requests
    // stays at one.
    ASSERT_TRUE(holder->setStateIfMounted(State::Extracting{cached}));
    EXPECT_EQ(qh::test::runTask(holder->getData()).name, cached.name);
    EXPECT_EQ(restCalls().size(), 1u);
}

// Unlike the running operations, Retrying gives way to incoming data: a delta or a fetch ends it,
// and the load source names which of them did.
TEST_F(VersionUpdates, RetryingEndsWithDeltaOrFetch)
{
    auto holder = version(200);
    ASSERT_TRUE(holder->setStateIfMounted(State::Retrying{cached}));
    holder->deltaUpdate({"corr", 200, Json{{"name", "retried"}}});
    ASSERT_TRUE(settle());
    const auto* s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->loadSource, LoadSource(load_source::WebsocketDeltaUpdate{}));

    ASSERT_TRUE(holder->setStateIfMounted(State::Retrying{cached}));
    qh::test::runTask(holder->fetchLatestData(false));
    // Taken anew, because the earlier pointer referred to a state that has since been replaced.
    s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->loadSource, LoadSource(load_source::Network{}));
}

TEST_F(VersionUpdates, RetryingEndsWithAFullUpdateNewerThanTheVersionShown)
{
    auto holder = version(200);
    ASSERT_TRUE(holder->setStateIfMounted(State::Retrying{cached}));
    // The same version sent again is not the service's answer to the retry.
    auto same = cached;
    // The update time is unchanged, so this is not older than the cache and is written there,
    // while the state goes on showing the retry.
    same.name = "sent again";
    holder->fullUpdate(same);
    ASSERT_TRUE(settle());
    EXPECT_EQ(holder->state(), State(State::Retrying{cached}));
    EXPECT_EQ(cachedJson()["name"], "sent again");

    auto newer = cached;
    newer.name = "rebuilt";
    // A later update time is what marks the answer to the retry. Three minutes are ample; the full
    // update then ends Retrying, with no failure and no local-building mark.
    newer.updatedAt = cached.updatedAt + std::chrono::minutes(3);
    holder->fullUpdate(newer);
    ASSERT_TRUE(settle());
    const auto* s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.name, "rebuilt");
    EXPECT_EQ(s->loadSource, LoadSource(load_source::WebsocketFullUpdate{}));
    EXPECT_FALSE(s->wasLocalBuilding);
    EXPECT_EQ(s->failure, std::nullopt);
}

// The local-building mark waits for the service's word on the saved version;
// a full update is that word (it may say the new version failed), a delta is not.
TEST_F(VersionUpdates, FullUpdateOfSyncedStateKeepsFailureButEndsLocalBuilding)
{
    auto holder = version(200);
    const auto failure = CVFailure::extractingFailure("disk full", fake->now());
    // The last two values are the local-building mark, set, and the failure. The first must go and
    // the second stay when the full update arrives.
    ASSERT_TRUE(holder->setStateIfMounted(
        State::Synced{cached, load_source::Network{}, fake->now(), false, false, true, failure}));
    // The state starts as not downloaded. The hook now answers yes, so the true value expected
    // below shows that the flag is determined again during the update.
    hooks->downloaded = true;
    auto full = cached;
    full.name = "kept";
    holder->fullUpdate(full);
    ASSERT_TRUE(settle());
    const auto* s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.name, "kept");
    EXPECT_TRUE(s->downloaded);
    EXPECT_FALSE(s->wasLocalBuilding);
    EXPECT_EQ(s->failure, failure);

    // The full update has cleared the mark, so it is set again to see whether a delta leaves it
    // alone.
    ASSERT_TRUE(holder->setStateIfMounted(
        State::Synced{full, load_source::Network{}, fake->now(), false, false, true, failure}));
    holder->deltaUpdate({"corr", 200, Json{{"name", "delta"}}});
    ASSERT_TRUE(settle());
    s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.name, "delta");
    EXPECT_TRUE(s->wasLocalBuilding);
}

// Work that was started before the holder went away must still finish. Its result goes to the
// cache even though no state is left to show it.
TEST_F(VersionUpdates, DisposedHolderStillWritesTheCache)
{
    auto holder = version(200);
    // The task is kept while the holder's last reference is dropped, and is only then waited for.
    // The log line about the wasted fetch shows that it noticed.
    auto fetch = holder->fetchLatestData(false);
    holder.reset();
    EXPECT_FALSE(container.exists(composableVersionStateControllerProvider, std::int64_t{200}));
    const auto fetched = qh::test::runTask(std::move(fetch));
    EXPECT_EQ(countLogged(core::LogLevel::finest, "wasted fetch for cv-200"), 1u);
    auto record = db().composableVersionWrappers().get(200);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fullUpdatedAt, fetched.updatedAt);
    // The storing time comes from the test's clock, while fullUpdatedAt is the version's own time.
    EXPECT_EQ(record->fullCacheStoredAt, fake->now());

    auto again = version(200);
    auto full = fetched;
    full.name = "after dispose";
    // One second past the record the fetch has just written, so that the age check lets it
    // through.
    full.updatedAt = fetched.updatedAt + 1s;
    again->fullUpdate(full);
    // Dropped before the queue is drained, so the update has to finish without its holder.
    again.reset();
    ASSERT_TRUE(settle());
    EXPECT_EQ(cachedJson()["name"], "after dispose");
    // The add-ons and the automatic check still hear of it.
    EXPECT_EQ(plugins->pushes.size(), 1u);
    EXPECT_EQ(hooks->checks, std::vector<std::int64_t>{200});
}

TEST_F(VersionUpdates, FailedFetchesPutTheBackendTextIntoTheState)
{
    const Json body = {{"message", "Version is gone"}, {"code", 404}};
    failNext("/composable-api/v2/composable-versions/detail/200", 404, body);
    auto holder = version(200);
    // The failed fetch does two things: it throws to the caller and leaves the backend's text in
    // NotSynced.
    EXPECT_ANY_THROW(qh::test::runTask(holder->fetchLatestData(false)));
    const auto* n = holder->state().as<State::NotSynced>();
    ASSERT_NE(n, nullptr);
    ASSERT_TRUE(n->error);
    EXPECT_EQ(n->error->message, backend::getErrorMessage2(body));
    // The error body must not end up in the cached record.
    EXPECT_FALSE(db().composableVersionWrappers().get(200)->data.find("Version is gone") != std::string::npos);

    // A failed push request stores the text and raises nothing.
    failNext("/composable-api/v2/composable-versions/detail-ws/200", 422, {{"message", "No push"}, {"code", 422}});
    EXPECT_NO_THROW(qh::test::runTask(holder->fetchLatestDataWs()));
    n = holder->state().as<State::NotSynced>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->error->message, backend::getErrorMessage2(Json{{"message", "No push"}, {"code", 422}}));
    // A failed request must also take its id out of the set of running fetches; left there,
    // version 200 would go on looking as if it were being fetched.
    EXPECT_EQ(container.read(composableVersionQueuesProvider)->fetchingIds()->size(), 0u);
}

TEST_F(VersionUpdates, NoLogLineCarriesASignedUrlQuery)
{
    auto holder = version(200);
    qh::test::runTask(holder->fetchLatestData(false));
    // Places an address with a signature at the depth where a version keeps its scene status, so
    // that it passes through the merge. The loop looks for the parameter's name in the log
    // messages, whatever its value.
    holder->deltaUpdate({"corr", 200,
                         Json{{"composable_type",
                               {{"scene_type",
                                 {{"blend_scene_status",
                                   {{"blend_src_download_url", "https://files.example/a.tar?signature=SECRET1"}}}}}}}}});
    ASSERT_TRUE(settle());
    for (const auto& m : allMessages()) {
        EXPECT_EQ(m.find("signature="), std::string::npos) << m;
    }
}

TEST_F(VersionUpdates, WithNoAddOnConnectedLiveUpdatesMakeNoPushAndNoFileCheck)
{
    auto holder = version(200);
    auto full = cached;
    full.updatedAt = cached.updatedAt + 1s;
    // Brings the state to Synced while an add-on is connected. The push this causes is then
    // cleared, so that the later counts start from zero.
    holder->fullUpdate(full);
    ASSERT_TRUE(settle());
    ASSERT_NE(holder->state().as<State::Synced>(), nullptr);
    plugins->pushes.clear();

    // A file check now would wait for good, and the update with it.
    plugins->connected = false;
    hooks->held = true;
    holder->deltaUpdate(
        {"corr",
         200,
         Json{{"name", "Nobody listens"}, {"updated_at", core::DateTimeHelpers::toIso8601(cached.updatedAt + 2s)}}});
    ASSERT_TRUE(settle());
    // Nobody waits at the held hook, so the file check was skipped, not merely unfinished. The
    // cache and the state still took the delta.
    EXPECT_EQ(hooks->waiting, 0);
    EXPECT_TRUE(plugins->pushes.empty());
    EXPECT_EQ(cachedJson()["name"], "Nobody listens");
    const auto* s = holder->state().as<State::Synced>();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data.name, "Nobody listens");
    // Released before an add-on is connected again, since the next delta may run the file check
    // and would otherwise hang on it.
    hooks->held = false;

    // Once an add-on has the composable open, a synced version's delta
    // reaches it as well as the state.
    plugins->connected = true;
    holder->deltaUpdate(
        {"corr", 200, Json{{"name", "Heard"}, {"updated_at", core::DateTimeHelpers::toIso8601(cached.updatedAt + 3s)}}});
    ASSERT_TRUE(settle());
    ASSERT_EQ(plugins->pushes.size(), 1u);
    const auto* pushed = plugins->pushes[0].second.data();
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(pushed->name, "Heard");
    EXPECT_EQ(holder->state().as<State::Synced>()->data.name, "Heard");
}

} // namespace
} // namespace qh::sync::test

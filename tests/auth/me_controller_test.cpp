// The creator profile against the local service and a real cache database.

#include "auth/me_controller.h"
#include "auth/workspace_selection.h"
#include "auth/workspace_state_controller.h"
#include "backend/graphql/box_store.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/storage_repository.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "cache/record_adapters.h"
#include "core/errors.h"
#include "entity/account_session.h"
#include "entity/session_scope.h"
#include "profile_fixture.h"
#include "support/held_workers.h"

#include <algorithm>

namespace qh::auth::test {
namespace {

using qh::test::runTask;
using qh::test::waitUntil;

class MeControllerTest : public ProfileFixture {
protected:
    // Every state the holder goes through from now on.
    std::vector<MeState> recordStates(const std::shared_ptr<MeController>& me)
    {
        me->subscribe(nullptr, [this](const MeState& s) { states.push_back(s); });
        return states;
    }
    model::CreatorFull demoProfile() { return runTask(container.read(backend::creatorApiClientProvider)->getMeDetailV2()); }
    void cacheProfile(const model::CreatorFull& profile, const char* firebaseUid = "firebase-demo")
    {
        db().creatorFullWrappers().put(cache::wrapperOf(profile, firebaseUid));
    }
    bool cacheHoldsAProfile() { return db().creatorFullWrappers().count() > 0; }

    std::vector<MeState> states;
};

// The service signs the picture URL anew on every answer.
model::CreatorFull unsigned_(model::CreatorFull p)
{
    p.profilePictureDownloadUrl.reset();
    p.profilePictureDownloadExpire.reset();
    return p;
}

TEST_F(MeControllerTest, AnonymousUserTouchesNeitherCacheNorService)
{
    const int before = requestsTo(kMeDetail);
    auto me = signIn("anon", true);
    ASSERT_TRUE(waitUntil([&] { return me->state().is<MeAuthenticatedAnonymously>(); }, 5s));
    EXPECT_EQ(requestsTo(kMeDetail), before);
    EXPECT_FALSE(cacheDatabaseOpened());
}

TEST_F(MeControllerTest, LoginOutsideSignedInIsUnhandled)
{
    authState->state = AuthState::loggedOut();
    auto me = container.read(meProvider);
    try {
        me->login();
        FAIL() << "login did not fail";
    } catch (const core::UnhandledStateError& e) {
        EXPECT_STREQ(e.what(), "unhandled AuthState.loggedOut()");
    }
    EXPECT_TRUE(me->state().is<MeUninitialized>());
}

// The cache stage and the network stage, with what the cache holds at sign-in.
struct CacheStageCase {
    const char* name;
    enum { empty, cached, notJson, otherUser } cache;
    int expectedRequests;
    bool cachedFirst; // the cached profile (renamed) is shown before the network one
};

class CacheThenNetwork : public MeControllerTest, public ::testing::WithParamInterface<CacheStageCase> {};

TEST_P(CacheThenNetwork, ShowsWhatTheCacheHoldsThenTheServiceProfile)
{
    const CacheStageCase& c = GetParam();
    const model::CreatorFull network = demoProfile();
    model::CreatorFull stale = network;
    stale.name = "Cached Name";
    switch (c.cache) {
    case CacheStageCase::empty:
        break;
    case CacheStageCase::cached:
        cacheProfile(stale);
        break;
    case CacheStageCase::notJson: {
        auto record = cache::wrapperOf(stale, "firebase-demo");
        record.data = "{not json";
        db().creatorFullWrappers().put(record);
        break;
    }
    case CacheStageCase::otherUser:
        cacheProfile(stale, "firebase-someone-else");
        break;
    }
    const int before = requestsTo(kMeDetail);

    auto me = container.read(meProvider);
    recordStates(me);
    signIn();
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 3; }, 10s)) << me->state().toString();

    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[0].is<MeFetching>());
    const auto* first = states[1].as<MeAuthenticated>();
    const auto* second = states[2].as<MeAuthenticated>();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->isCache);
    EXPECT_FALSE(second->isCache);
    EXPECT_EQ(unsigned_(first->backendData), unsigned_(c.cachedFirst ? stale : network));
    EXPECT_EQ(unsigned_(second->backendData), unsigned_(network));
    EXPECT_EQ(second->uid, network.uid);
    EXPECT_EQ(second->firebaseUser, user);
    EXPECT_EQ(requestsTo(kMeDetail) - before, c.expectedRequests);

    const auto record = db().creatorFullWrappers().get(network.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->firebaseUid, "firebase-demo");
    EXPECT_EQ(record->fullUpdatedAt, network.updatedAt);
    EXPECT_TRUE(record->fullCacheStoredAt);
    EXPECT_EQ(cache::entityOf(*record), second->backendData);
}

INSTANTIATE_TEST_SUITE_P(Cases, CacheThenNetwork,
                         ::testing::Values(
                             // Nothing cached: the cache stage falls back to the service, so it asks twice.
                             CacheStageCase{"empty", CacheStageCase::empty, 2, false},
                             CacheStageCase{"cached", CacheStageCase::cached, 1, true},
                             CacheStageCase{"notJson", CacheStageCase::notJson, 2, false},
                             CacheStageCase{"otherUser", CacheStageCase::otherUser, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeControllerTest, CachedProfileStaysWhenTheServiceIsUnreachable)
{
    const model::CreatorFull cached = demoProfile();
    cacheProfile(cached);
    makeServiceUnreachable();
    auto me = container.read(meProvider);
    recordStates(me);
    signIn();
    ASSERT_TRUE(waitUntil([&] { return logs.count("falling back to cache", core::LogLevel::severe) > 0; }, 20s));
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].is<MeFetching>());
    ASSERT_TRUE(me->state().is<MeAuthenticated>());
    EXPECT_TRUE(me->state().as<MeAuthenticated>()->isCache);
    EXPECT_EQ(me->state().as<MeAuthenticated>()->backendData, cached);
}

// Both the cache stage's fallback and the second try fail.
struct FailureCase {
    const char* name;
    int status;      // 0: the service's own answer for an account without a creator
    Json body;
    std::string expectedMessage;
};

class LoadFails : public MeControllerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LoadFails, EndsUninitializedWithTheErrorText)
{
    const FailureCase& c = GetParam();
    if (c.status == 0) {
        tokens->token = anonymousIdToken(); // signed in, but no creator yet: 404
    } else {
        hook("/_test/fail-next", {{"path", kMeDetail}, {"status", c.status}, {"count", 2}, {"body", c.body}});
    }
    auto me = signIn();
    ASSERT_TRUE(waitUntil([&] { return me->state().is<MeUninitialized>(); }, 20s)) << me->state().toString();
    const auto& error = me->state().as<MeUninitialized>()->error;
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.expectedMessage);
    EXPECT_EQ(error->time, clock->now());
    EXPECT_FALSE(cacheHoldsAProfile());
    EXPECT_EQ(logs.count("failed to fetch creator from network", core::LogLevel::severe), 1);
    // An answered failure other than 404 names the failure by its text form.
    const auto severe = logs.lines(core::LogLevel::severe);
    const bool named = c.status != 0 && c.status != 404;
    EXPECT_EQ(std::count(severe.begin(), severe.end(), "error fetching creator: " + c.expectedMessage), named ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadFails,
    ::testing::Values(FailureCase{"noCreatorYet", 0, nullptr, "An unknown error occurred while fetching creator"},
                      FailureCase{"notFoundHook", 404, Json{{"message", "Creator not found"}, {"code", 404}},
                                  "An unknown error occurred while fetching creator"},
                      FailureCase{"backendError", 403, Json{{"message", "Account suspended"}, {"code", 77}},
                                  backend::getErrorMessage2(Json{{"message", "Account suspended"}, {"code", 77}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MeControllerTest, LogoutFollowsTheStateItFinds)
{
    auto me = container.read(meProvider);
    me->logout(); // before any profile: unauthenticated
    EXPECT_TRUE(me->state().is<MeUnauthenticated>());
    me->logout();
    EXPECT_TRUE(me->state().is<MeUnauthenticated>());

    signInAndWait();
    const model::CreatorFull profile = *me->state().profile();
    me->logout();
    ASSERT_TRUE(me->state().is<MeLoggedOut>());
    EXPECT_EQ(me->state().as<MeLoggedOut>()->backendData, profile);
    EXPECT_EQ(me->state().as<MeLoggedOut>()->uid, profile.uid);
    const MeState after = me->state();
    me->logout(); // a second sign-out changes nothing
    EXPECT_EQ(me->state(), after);

    // The signed-out profile is still there for the views that show it.
    EXPECT_EQ(container.read(meDataProvider)->profile, profile);
    me->refreshCreator();
    EXPECT_EQ(logs.count("ignoring refresh creator state=MeState.loggedOut(", core::LogLevel::warning), 1);
}

TEST_F(MeControllerTest, MeDataFailsWithoutAProfile)
{
    auto me = container.read(meProvider);
    try {
        container.read(meDataProvider);
        FAIL() << "meData gave a profile before any was loaded";
    } catch (const core::UnhandledStateError& e) {
        EXPECT_STREQ(e.what(), "unhandled MeState.uninitialized(error: null)");
    }
    signInAndWait();
    EXPECT_EQ(container.read(meDataProvider)->profile, *me->state().profile());
}

// Sign-out while an answer of the account is on its way: the answer arrives
// late and must change nothing, neither the state nor the emptied cache.
struct LateAnswerCase {
    const char* name;
    bool refresh; // false: sign-out during the sign-in load; true: during a refresh
};

class LateAnswerAfterSignOut : public MeControllerTest, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(LateAnswerAfterSignOut, IsDroppedAndSignInWorksAgain)
{
    auto me = container.read(meProvider);
    if (GetParam().refresh) {
        signInAndWait();
    }
    hook("/_test/hold-next", {{"path", kMeDetail}, {"ms", 600}, {"count", 1}});
    const int before = requestsTo(kMeDetail);
    if (GetParam().refresh) {
        me->refreshCreator();
    } else {
        signIn();
        ASSERT_TRUE(me->state().is<MeFetching>());
    }
    ASSERT_TRUE(waitUntil([&] { return requestsTo(kMeDetail) > before; }, 5s));

    me->logout(); // never "unhandled", never waits for the load
    const MeState signedOut = me->state();
    EXPECT_TRUE(GetParam().refresh ? signedOut.is<MeLoggedOut>() : signedOut.is<MeUnauthenticated>())
        << signedOut.toString();
    ASSERT_TRUE(waitUntil([&] { return logs.count("dropped the profile", core::LogLevel::fine) > 0; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return container.read(entity::accountSessionProvider)->clearingDone(); }, 5s));
    EXPECT_EQ(me->state(), signedOut);
    EXPECT_FALSE(cacheHoldsAProfile());

    // The next sign-in starts from scratch and completes.
    signInAndWait();
    EXPECT_TRUE(cacheHoldsAProfile());
}

INSTANTIATE_TEST_SUITE_P(Cases, LateAnswerAfterSignOut,
                         ::testing::Values(LateAnswerCase{"duringLoad", false}, LateAnswerCase{"duringRefresh", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run of the app ends while its sign-in load waits on a cache that then
// fails to open (the file is still held by the test's own container): the
// load ends there, without reaching into the holder that went with its run.
TEST_F(MeControllerTest, ALoadOutlivingItsHolderEndsAtTheFailedCache)
{
    db();
    auto run = std::make_unique<core::ProviderContainer>();
    wire(*run);
    user = std::make_shared<StubUser>("firebase-demo", false);
    authState->state = AuthStateLoggedIn{user};
    const int before = requestsTo(kMeDetail);
    // The opening waits on a worker until the run is gone.
    qh::test::HeldWorkers workers;
    workers.hold();
    run->read(meProvider)->login();
    run.reset();
    workers.release();

    ASSERT_TRUE(waitUntil([&] { return logs.count("Error reading from cache", core::LogLevel::warning) > 0; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return logs.count("dropped the profile load", core::LogLevel::fine) > 0; }, 10s));
    EXPECT_EQ(requestsTo(kMeDetail), before);
}

TEST_F(MeControllerTest, SignOutEmptiesEveryStoreOfTheAccount)
{
    auto me = signInAndWait();
    const model::CreatorFull profile = *me->state().profile();
    auto selector = container.read(workspaceSelectorProvider);
    selector->select(profile.memberWorkspaces.at(0));
    auto workspace = container.watch(workspaceStateControllerProvider, std::int64_t{10});
    workspace->loadFetch();
    ASSERT_TRUE(waitUntil([&] { return workspace->state().isSynced(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return db().workspaceWrappers().count() == 1; }, 5s));
    auto box = container.read(backend::graphql::storageRepositoryProvider);
    box->graphqlCacheBox().put("Query:example", Json{{"of", "the account"}});

    me->logout();

    EXPECT_FALSE(selector->state().has_value());
    // The workspace holder was replaced by a fresh one that knows nothing.
    EXPECT_FALSE(workspace->state().isSynced());
    EXPECT_FALSE(box->graphqlCacheBox().get("Query:example"));
    ASSERT_TRUE(waitUntil([&] { return container.read(entity::accountSessionProvider)->clearingDone(); }, 5s));
    EXPECT_EQ(db().creatorFullWrappers().count(), 0);
    EXPECT_EQ(db().workspaceWrappers().count(), 0);
}

TEST_F(MeControllerTest, DeltasMergeInOrderIntoTheCachedJson)
{
    auto me = signInAndWait();
    const std::int64_t id = me->state().profile()->id;
    auto super = container.watch(superCreatorProvider);
    EXPECT_FALSE(super->state());

    // Sent back to back, neither awaited: both apply, the later one wins.
    auto first = me->deltaUpdate(id, Json{{"name", "First"}, {"scene_count", 9}, {"is_supercreator", true},
                                          {"extra_key", {{"kept", true}}}});
    auto second = me->deltaUpdate(id, Json{{"name", "Second"}, {"updated_at", "2001-01-01T00:00:00Z"}});
    runTask(std::move(first));
    runTask(std::move(second));

    const model::CreatorFull& merged = *me->state().profile();
    EXPECT_EQ(merged.name, "Second");
    EXPECT_EQ(merged.sceneCount, 9);
    EXPECT_TRUE(me->state().as<MeAuthenticated>()->isCache == false);
    // An older time is applied all the same: creator deltas are not compared.
    EXPECT_EQ(merged.updatedAt, core::DateTimeHelpers::parse("2001-01-01T00:00:00Z"));
    // The super-creator flag follows the profile.
    EXPECT_TRUE(super->state());

    const auto record = db().creatorFullWrappers().get(id);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->fullUpdatedAt);
    EXPECT_FALSE(record->fullCacheStoredAt);
    const Json data = Json::parse(record->data);
    EXPECT_EQ(data["extra_key"], (Json{{"kept", true}}));
    EXPECT_EQ(data["name"], "Second");
    EXPECT_EQ(cache::entityOf(*record), merged);
}

TEST_F(MeControllerTest, DeltasThatCannotApplyChangeNothing)
{
    auto me = container.read(meProvider);
    // Before sign-in: ignored, and the cache is not opened.
    runTask(me->deltaUpdate(1, Json{{"name", "x"}}));
    EXPECT_EQ(logs.count("not authenticated, ignoring deltaUpdate...", core::LogLevel::warning), 1);
    EXPECT_FALSE(cacheDatabaseOpened());

    signInAndWait();
    const MeState loaded = me->state();
    // No cached record for that creator id.
    runTask(me->deltaUpdate(999, Json{{"name", "x"}}));
    EXPECT_EQ(logs.count("creator-999", core::LogLevel::warning), 1);
    // A diff that breaks the profile fails the update.
    EXPECT_THROW(runTask(me->deltaUpdate(loaded.profile()->id, Json{{"username", nullptr}})), core::TypeError);
    EXPECT_EQ(me->state(), loaded);
    EXPECT_EQ(cache::entityOf(*db().creatorFullWrappers().get(loaded.profile()->id)), *loaded.profile());
}

TEST_F(MeControllerTest, SuperCreatorFlagFollowsProfileAndSimulator)
{
    auto me = container.read(meProvider);
    auto flag = container.watch(superCreatorProvider);
    auto simulator = container.read(nonSuperCreatorSimulatorProvider);
    EXPECT_FALSE(flag->state()); // no profile yet

    signInAndWait();
    const std::int64_t id = me->state().profile()->id;
    runTask(me->deltaUpdate(id, Json{{"is_supercreator", true}}));
    EXPECT_TRUE(flag->state());
    simulator->set(true);
    EXPECT_FALSE(flag->state());
    simulator->set(false);
    EXPECT_TRUE(flag->state());
    // The signed-out profile still counts.
    me->logout();
    EXPECT_TRUE(flag->state());
    runTask(me->deltaUpdate(id, Json{{"is_supercreator", false}})); // ignored: not authenticated
    EXPECT_TRUE(flag->state());
}

} // namespace
} // namespace qh::auth::test

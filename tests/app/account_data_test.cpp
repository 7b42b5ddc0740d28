// What the app lets go of when the account signs out or the dependency store
// is cleared: the app composed from its one root (with the test's auth state
// in place of the sign-in seam), real holders, a real cache database and the
// local service over loopback.

#include "app/composition_root.h"
#include "app/services/deps_storage_controller.h"
#include "auth/me_controller.h"
#include "auth/workspace_state_controller.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "entity/account_session.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "media/take_state_download_controller.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"

#include "support/auth_doubles.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace qh::app {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::waitUntil;

// Runs the composed app against the local service with its own home, an in-memory preference store
// and a fake clock. The tests follow one pattern: bring holders to the synced state, start work
// that is still under way, sign out or clear the store, then check both the old holders and what
// the container hands out for the same ids. The ids used (100, 200, 10, 300, 400) must exist in
// the service's data.
class AccountData : public ::testing::Test {
protected:
    void SetUp() override
    {
        tokens->token = service.client().creatorIdToken();
        // A fatal failure in SetUp keeps the test body from running, so a missing token shows up
        // here and not as a chain of time-outs.
        ASSERT_TRUE(tokens->token && !tokens->token->empty());
        // The container gets its test folders, preferences, clock and service before compose()
        // runs, so whatever composing reads already comes from them.
        test::useFolders(container, home);
        test::useMemoryPreferences(container);
        test::useClock(container, clock);
        test::useRestService(container, service.baseUrl(), tokens);

        auto seams = Seams::desktop();
        seams.signIn = [this](core::ProviderContainer& c) { test::useAuthState(c, authState); };
        compose(container, seams);

        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        // Start-up loading has to end first; otherwise it could still be running while a test
        // signs in or out.
        ASSERT_TRUE(
            waitUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }, 10s));
    }

    std::shared_ptr<auth::MeController> signInAndWait()
    {
        // The signed-in state is in place before login() is called, so the login finds a user.
        authState->state = auth::AuthStateLoggedIn{std::make_shared<test::StubUser>("firebase-demo", false)};
        auto me = container.read(auth::meProvider);
        me->login();
        // A session restored from the cache is not enough: the wait goes on until the state no
        // longer comes from there. EXPECT is used because ASSERT cannot leave a function that
        // returns a value.
        EXPECT_TRUE(waitUntil(
            [&] {
                const auto* signedIn = me->state().as<auth::MeAuthenticated>();
                return signedIn != nullptr && !signedIn->isCache;
            },
            10s))
            << me->state().toString();
        return me;
    }

    // A composable, a version and a workspace of the account, synced.
    struct Holders {
        // Owning pointers keep the old controllers alive after the container has dropped them, so
        // a test can still ask whether they are mounted.
        std::shared_ptr<sync::ComposableStateController> composable;
        std::shared_ptr<sync::ComposableVersionStateController> version;
        std::shared_ptr<auth::WorkspaceStateController> workspace;
    };
    Holders loadAccountHolders()
    {
        Holders h{container.read(sync::composableStateControllerProvider, std::int64_t{100}),
                  container.read(sync::composableVersionStateControllerProvider, std::int64_t{200}),
                  container.read(auth::workspaceStateControllerProvider, std::int64_t{10})};
        h.composable->load(entity::CacheFirstNetworkFallback{});
        h.version->load(entity::CacheFirstNetworkFallback{});
        h.workspace->loadFetch();
        const bool synced = waitUntil(
            [&] {
                return h.composable->state().isSynced() && h.version->state().isSynced()
                       && h.workspace->state().isSynced();
            },
            10s);
        // A synced state alone does not prove that the queues are done, so both are needed before
        // a test builds on the holders. On failure the returned pointers are empty, and the
        // caller's ASSERT on them stops the test.
        if (!synced || !settled()) {
            ADD_FAILURE() << "the holders did not settle";
            return {};
        }
        return h;
    }

    // Once every queue is idle and the sign-out's clearing has ended, the
    // cache holds nothing of the account.
    void expectNoRecordOfTheAccount()
    {
        // The order matters: a job still queued could write a row after the counts were taken, and
        // the clearing may end later than the queues. A failed ASSERT leaves only this helper, and
        // the calling test goes on.
        ASSERT_TRUE(settled());
        ASSERT_TRUE(waitUntil([&] { return container.read(entity::accountSessionProvider)->clearingDone(); }, 5s));
        auto& database = db();
        EXPECT_EQ(database.composableWrappers().count(), 0);
        EXPECT_EQ(database.composableVersionWrappers().count(), 0);
        EXPECT_EQ(database.workspaceWrappers().count(), 0);
        EXPECT_EQ(database.creatorFullWrappers().count(), 0);
        EXPECT_EQ(database.takeWrappers().count(), 0);
        EXPECT_EQ(database.renderWrappers().count(), 0);
    }

    cache::CacheDatabase& db() { return *runTask(container.read(cache::cacheDatabaseProvider)->database()); }

    // Nothing runs or waits on any holder kind's queues.
    bool settled()
    {
        // The predicate is never true, so this is a plain pause of 30 ms. It gives work that was
        // just started time to reach a queue; without it the queues could look idle before
        // anything had been put on them.
        waitUntil([] { return false; }, 30ms);
        return waitUntil(
            [&] {
                // All five have to be idle in the same check, so one that fills up again while
                // another drains keeps the wait going.
                return container.read(sync::composableQueuesProvider)->idle()
                       && container.read(sync::composableVersionQueuesProvider)->idle()
                       && container.read(auth::workspaceQueuesProvider)->idle()
                       && container.read(media::takeQueuesProvider)->idle()
                       && container.read(media::renderQueuesProvider)->idle();
            },
            10s);
    }

    test::LocalServiceRun service;
    test::TempHome home;
    std::shared_ptr<test::FixedIdTokenSource> tokens = std::make_shared<test::FixedIdTokenSource>();
    std::shared_ptr<test::SettableAuthState> authState = std::make_shared<test::SettableAuthState>();
    std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>(
        core::DateTimeHelpers::parse("2027-06-01T12:00:00Z"));
    // Last: its instances go before the service, the clock and the home.
    core::ProviderContainer container;
};

TEST_F(AccountData, ASignOutDuringAHeldComposableFetchLeavesNoRecordAndNoHolderOfTheAccount)
{
    auto me = signInAndWait();
    auto [composable, version, workspace] = loadAccountHolders();
    ASSERT_TRUE(composable && version && workspace);
    // Proves that the cache held the record before the sign-out; without it the zero counts at the
    // end would also pass if nothing had ever been stored.
    ASSERT_TRUE(db().composableWrappers().get(100).has_value());

    const std::string detail = "/composable-api/v2/composables/detail/100";
    // Loading the holders may already have asked for this path, so the test waits for one request
    // more than before instead of a fixed number.
    const int before = service.client().requestsTo(detail);
    service.client().holdNext(detail, 1500);
    // Started but not waited for: the task is kept so that the sign-out can happen while its
    // request is open, and is run to its end afterwards.
    auto fetch = composable->fetchLatestData();
    // Signing out only after the service has seen the request makes sure that the answer is really
    // outstanding and not merely planned.
    ASSERT_TRUE(waitUntil([&] { return service.client().requestsTo(detail) == before + 1; }, 5s));

    me->logout();
    // The held answer lands after the sign-out; its fetch ends without
    // writing anything.
    runTask(std::move(fetch), 10s);
    expectNoRecordOfTheAccount();
    // The holders of the account were let go, and what the container hands
    // out now knows nothing.
    EXPECT_FALSE(composable->mounted());
    EXPECT_FALSE(version->mounted());
    EXPECT_FALSE(workspace->mounted());
    // Reading the same id again after the old holder was dropped must give a default state, which
    // shows that nothing of the account was carried over to the new holder.
    EXPECT_EQ(container.read(sync::composableStateControllerProvider, std::int64_t{100})->state(),
              sync::ComposableState{});
    EXPECT_EQ(container.read(sync::composableVersionStateControllerProvider, std::int64_t{200})->state(),
              sync::ComposableVersionState{});
    EXPECT_EQ(container.read(auth::workspaceStateControllerProvider, std::int64_t{10})->state(),
              auth::WorkspaceState{});
}

TEST_F(AccountData, ASignOutLetsGoOfTheTakeAndRenderHoldersAndDropsTheirLateAnswers)
{
    auto me = signInAndWait();
    auto take = container.read(media::takeStateControllerProvider, std::int64_t{300});
    auto render = container.read(media::renderStateControllerProvider, std::int64_t{400});
    take->load(entity::CacheFirstNetworkFallback{});
    render->load(entity::CacheFirstNetworkFallback{});
    ASSERT_TRUE(waitUntil([&] { return take->state().isSynced() && render->state().isSynced(); }, 10s));
    // Leftover work is finished first, so that the hold set below is used up by this test's own
    // fetch and the request count is steady.
    ASSERT_TRUE(settled());

    const std::string detail = "/render-api/v2/renders/detail/400";
    const int before = service.client().requestsTo(detail);
    service.client().holdNext(detail, 1500);
    auto fetch = render->fetchLatestData();
    ASSERT_TRUE(waitUntil([&] { return service.client().requestsTo(detail) == before + 1; }, 5s));
    // Queued now, run once the sign-out has started the cache's clearing.
    auto renamed = take->state().synced()->data;
    renamed.name = "after sign-out";
    take->fullUpdate(renamed);
    me->logout();

    // The late answer has to be in before the cache is counted; counting earlier would miss a row
    // written by it.
    runTask(std::move(fetch), 10s);
    expectNoRecordOfTheAccount();
    EXPECT_FALSE(take->mounted());
    EXPECT_FALSE(render->mounted());
    EXPECT_EQ(container.read(media::takeStateControllerProvider, std::int64_t{300})->state(), media::TakeState{});
    EXPECT_EQ(container.read(media::renderStateControllerProvider, std::int64_t{400})->state(), media::RenderState{});
}

TEST_F(AccountData, ASignOutCancelsARunningTakeDownload)
{
    auto me = signInAndWait();
    auto take = container.read(media::takeStateControllerProvider, std::int64_t{300});
    take->load(entity::CacheFirstNetworkFallback{});
    ASSERT_TRUE(waitUntil([&] { return take->state().isSynced(); }, 10s));
    // Only the six requests the network layer sends at once are held: transfers queued behind a
    // hold are cancelled only when their starts come back after it.
    service.client().holdNext("/_files/*", 5000, 6);
    auto download = container.read(media::takeDownloadControllerProvider, std::int64_t{300});
    download->downloadTake(take->state().synced()->data, model::ComposableVersion{});
    // Waits for at least one file to be listed; with an empty list the check for leftover files at
    // the end would pass without testing anything.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto* d = download->state().downloading();
            return d && !d->downloadingFiles.empty();
        },
        10s));
    // Copied now, because after the sign-out the new controller's state is empty and the paths
    // could no longer be read from it.
    const auto files = download->state().downloading()->downloadingFiles;

    me->logout();
    // The controller is waited for here, since cancelling running transfers need not be finished
    // when logout() returns.
    ASSERT_TRUE(waitUntil([&] { return !download->mounted(); }, 10s));
    EXPECT_EQ(container.read(media::takeDownloadControllerProvider, std::int64_t{300})->state(),
              media::TakeDownloadState{});
    // Transfers still queued behind the held ones open their files once sent
    // and are cancelled as their starts come back, which a busy machine can
    // push past the holds' 5 s.
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& f : files) {
                if (std::filesystem::exists(f.downloadFilePath)) {
                    return false;
                }
            }
            return true;
        },
        30s));
}

TEST_F(AccountData, LiveUpdatesQueuedBeforeASignOutWriteNothingAfterIt)
{
    auto me = signInAndWait();
    auto [composable, version, workspace] = loadAccountHolders();
    ASSERT_TRUE(composable && version && workspace);

    // Queued now, run once the sign-out has started the cache's clearing.
    auto newer = composable->state().synced()->data;
    // The added hour gives the update a later time than the record already synced, and the
    // workspace below gets the same.
    newer.updatedAt += 1h;
    composable->fullUpdate(newer);
    version->deltaUpdate({"corr", 200, core::Json{{"name", "after sign-out"}}});
    auto room = workspace->state().synced()->data;
    room.updatedAt += 1h;
    workspace->fullUpdate(room);
    // Nothing is waited for between the updates and the sign-out. If the queues were allowed to
    // drain first, the writes would land before the clearing and the test would no longer cover
    // late ones.
    me->logout();

    expectNoRecordOfTheAccount();
}

TEST_F(AccountData, ClearingTheDependencyStoreLeavesNoVersionHolderThatSaysDownloadedAndNoTakeOrRenderHolder)
{
    // This test never signs in: clearing the store has to drop the holders by itself, without a
    // sign-out doing it.
    auto version = container.read(sync::composableVersionStateControllerProvider, std::int64_t{200});
    version->load(entity::CacheFirstNetworkFallback{});
    ASSERT_TRUE(waitUntil([&] { return version->state().isSynced(); }, 10s));
    ASSERT_TRUE(settled());
    // The starting point: with an empty store the version must not count as downloaded, so the
    // change to true further down can only come from the files written in between.
    ASSERT_FALSE(version->state().synced()->downloaded);

    // The store holds every file of the version, as a finished download leaves it.
    const auto store = container.read(core::foldersProvider)->depsPath();
    std::filesystem::create_directories(store);
    for (const auto& dep : sync::DepHelpers::getComposableDeps(version->state().synced()->data)) {
        // The temporary stream closes at the end of the statement, so each file is complete on the
        // disk before the version is fetched again.
        std::ofstream(sync::DepHelpers::depPath(dep, store), std::ios::binary) << "bytes";
    }
    // The holder synced before the files existed, so it is fetched again to bring its downloaded
    // flag up to date.
    runTask(version->fetchLatestData(), 10s);
    ASSERT_TRUE(waitUntil([&] { return version->state().isSynced() && version->state().synced()->downloaded; }, 10s));
    ASSERT_TRUE(settled());

    // A take and a render start again from nothing as well.
    auto take = container.read(media::takeStateControllerProvider, std::int64_t{300});
    auto render = container.read(media::renderStateControllerProvider, std::int64_t{400});
    // Both get real data first; a holder that was empty from the start could not show that
    // clearing resets it.
    runTask(take->fetchLatestData(), 10s);
    runTask(render->fetchLatestData(), 10s);
    ASSERT_TRUE(take->state().isSynced() && render->state().isSynced());

    auto row = container.watch(depsStorageControllerProvider);
    runTask(row->clearStorage(), 10s);

    EXPECT_FALSE(take->mounted());
    EXPECT_FALSE(render->mounted());
    EXPECT_EQ(container.read(media::takeStateControllerProvider, std::int64_t{300})->state(), media::TakeState{});
    // The old holder said downloaded, so it must not stay in use once the files are gone.
    EXPECT_FALSE(version->mounted());
    auto fresh = container.read(sync::composableVersionStateControllerProvider, std::int64_t{200});
    EXPECT_EQ(fresh->state(), sync::ComposableVersionState{});
    // Loading prefers the cache, so this also covers the stored record: a flag left there as true
    // would come back through the new holder.
    fresh->load(entity::CacheFirstNetworkFallback{});
    ASSERT_TRUE(waitUntil([&] { return fresh->state().isSynced(); }, 10s));
    EXPECT_FALSE(fresh->state().synced()->downloaded);
    // Lets the last load finish its queued work before the fixture is torn down.
    ASSERT_TRUE(settled());
}

} // namespace
} // namespace qh::app

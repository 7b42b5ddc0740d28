// Every kind of realtime event reaching its owner: the app composed from its
// one root (the test's auth state in place of the sign-in seam), the
// realtime channel on the local service over loopback, real holders and a
// real cache database.

#include "app/composition_root.h"
#include "auth/me_controller.h"
#include "auth/workspace_state_controller.h"
#include "backend/events/sse_state.h"
#include "core/clock.h"
#include "core/date_time.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/scene_location_controller.h"
#include "live/sse_state_controller.h"
#include "media/flow_optimistic_balance_controller.h"
#include "media/processing_take_state_controller.h"
#include "media/render_state_controller.h"
#include "media/take_state_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"

#include "local_service.h"
#include "support/auth_doubles.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <gtest/gtest.h>

namespace qh::app {
namespace {

using core::Json;
using namespace std::chrono_literals;
using test::waitUntil;

// Builds the whole app on a loopback service, opens holders for several entities, pushes realtime
// events through the service and polls the holders' states until the pushed values show. The
// fixture prepares environment, doubles and composition in SetUp, and the test body then signs in,
// loads the holders, waits for the channel and only then pushes. A payload is wrapped by
// envelope(), sent by push() and comes back over the channel, so nothing is written into a holder
// directly. The events must find loaded holders and a connected channel, which is why waits
// separate the phases.
Json envelope(const char* type, Json data)
{
    // The counter lives as long as the process, so ids never repeat between pushes: the jobs event
    // gets evt-1, the two composable deltas evt-2 and evt-3.
    static int n = 0;
    return Json{{"data", std::move(data)},
                {"id", "evt-" + std::to_string(++n)},
                {"source", "test"},
                {"specversion", "1.0"},
                {"type", type}};
}

class LiveOwners : public ::testing::Test {
protected:
    // The doubles go into the container before compose(), and providers are read only after it. A
    // failed wait here is a fatal failure, so the test body does not run on settings that are
    // still loading.
    void SetUp() override
    {
        // The service member is already constructed when SetUp runs, so its address is known. Both
        // variables are set before compose() and the first provider read.
        qputenv("QUORVEL_REALTIME_URL", service.baseUrl().toUtf8());
        // GraphQL too: no request of this test leaves the machine.
        qputenv("QUORVEL_SERVICE_URL", service.baseUrl().toUtf8());
        tokens->token = service.client().creatorIdToken();
        test::useFolders(container, home);
        test::useMemoryPreferences(container);
        test::useClock(container, clock);
        test::useRestService(container, service.baseUrl(), tokens);
        auto seams = Seams::desktop();
        // The seam keeps a pointer to the fixture, so it may run only while the fixture lives.
        seams.signIn = [this](core::ProviderContainer& c) { test::useAuthState(c, authState); };
        compose(container, seams);
        auto settings = container.read(core::localSettingsStateProvider);
        auto location = container.read(core::sceneLocationControllerProvider);
        ASSERT_TRUE(
            waitUntil([&] { return settings->state().isInitialized() && location->state().isInitialized(); }, 10s));
    }
    // The environment belongs to the process, so the addresses are removed here, or a later test
    // would inherit those of a stopped service. GoogleTest calls this even when SetUp failed
    // fatally.
    void TearDown() override
    {
        qunsetenv("QUORVEL_REALTIME_URL");
        qunsetenv("QUORVEL_SERVICE_URL");
    }

    // Gathers what the jobs and channel loggers wrote, each message cut to 200 characters. It is
    // streamed into an assertion, so it runs only when that assertion fails.
    std::string dump()
    {
        std::string s;
        for (const auto& r : logs.records()) {
            if (r.loggerName == "processing_jobs_controller" || r.loggerName == "sse_controller") {
                s += "\n" + r.loggerName + ": " + r.message.substr(0, 200);
            }
        }
        return s;
    }
    void push(const char* type, Json data) { service.client().hook("push-event", envelope(type, std::move(data))); }

    // Declared first, so it captures logs while the other members are built and is destroyed after
    // them.
    test::LogCapture logs{core::LogLevel::all};
    // No heartbeat within the test: the watchdog on the test's clock (which
    // jumps over idle waits) never replaces the channel under it.
    test::LocalServiceRun service{[] {
        // 600000 ms is ten minutes, far beyond the 10 s waits below.
        localservice::ServiceOptions options;
        options.heartbeatMs = 600000;
        return options;
    }()};
    test::TempHome home;
    std::shared_ptr<test::FixedIdTokenSource> tokens = std::make_shared<test::FixedIdTokenSource>();
    // Shared with the app through the sign-in seam: the test changes this object, and the composed
    // app sees the change.
    std::shared_ptr<test::SettableAuthState> authState = std::make_shared<test::SettableAuthState>();
    std::shared_ptr<core::FakeClock> clock = std::make_shared<core::FakeClock>(
        core::DateTimeHelpers::parse("2027-06-01T12:00:00Z"));
    // Declared last and therefore destroyed first, while the service, the home folder and the
    // clock still exist.
    core::ProviderContainer container;
};

TEST_F(LiveOwners, EveryKindReachesItsOwnerInOrder)
{
    authState->state = auth::AuthStateLoggedIn{std::make_shared<test::StubUser>("firebase-demo", false)};
    auto me = container.watch(auth::meProvider);
    me->login();
    // A cached profile does not count: the wait ends only when the signed-in state has isCache
    // false.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto* signedIn = me->state().as<auth::MeAuthenticated>();
            return signedIn != nullptr && !signedIn->isCache;
        },
        10s));

    // These ids must match the ones in the pushed payloads below, such as 100 for the composable
    // and 400 for the render.
    auto composable = container.watch(sync::composableStateControllerProvider, std::int64_t{100});
    auto version = container.watch(sync::composableVersionStateControllerProvider, std::int64_t{200});
    auto workspace = container.watch(auth::workspaceStateControllerProvider, std::int64_t{10});
    auto take = container.watch(media::takeStateControllerProvider, std::int64_t{300});
    auto render = container.watch(media::renderStateControllerProvider, std::int64_t{400});
    composable->load(entity::CacheFirstNetworkFallback{});
    version->load(entity::CacheFirstNetworkFallback{});
    workspace->loadFetch();
    take->load(entity::CacheFirstNetworkFallback{});
    render->load(entity::CacheFirstNetworkFallback{});
    // The loads run side by side and are awaited together. A delta carries only a few fields, so
    // each holder needs its full entity first.
    ASSERT_TRUE(waitUntil(
        [&] {
            return composable->state().isSynced() && version->state().isSynced() && workspace->state().isSynced()
                   && take->state().isSynced() && render->state().isSynced();
        },
        10s));

    auto tracker = container.watch(media::processingTakeStateProvider);
    // Its first query has answered (the GraphQL side has no sign-in here, so
    // it fails) before the jobs event comes.
    ASSERT_TRUE(waitUntil(
        [&] {
            // A null pointer means the tracker has already left the uninitialized state; otherwise
            // the recorded error shows that the query ended.
            const auto* u = tracker->state().as<media::ProcessingJobUninitialized>();
            return u == nullptr || u->error.has_value();
        },
        10s));
    auto channel = container.watch(live::sseStateProvider);
    ASSERT_TRUE(waitUntil([&] { return channel->state().is<backend::events::SSEStateConnected>(); }, 10s));

    // The jobs first: a profile change while the tracker is still unitialized
    // starts its query again, and that answer would replace the event.
    push("jobs-full-update",
         {{"correlation_id", "c"},
          {"processing_jobs", Json::array()},
          {"timestamp", "2030-01-01T00:00:00.000Z"},
          {"render_token_balance", {{"balance", 42}, {"token_balances", Json::array()}}}});
    // The job list in the event is empty, so the balance of 42 is what proves that it arrived.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto* t = tracker->state().as<media::ProcessingJobSynced>();
            return t != nullptr && t->latestBalance.balance == 42;
        },
        10s))
        << tracker->state().toString().substr(0, 200) << dump();

    // Both stamps lie after the test clock's start in 2027 and are one second apart, so the second
    // composable delta is strictly newer than the first.
    const std::string later = "2030-01-01T00:00:00.000Z";
    const std::string latest = "2030-01-01T00:00:01.000Z";
    // Two deltas of one composable, in order: the second one's name stays.
    push(
        "composable-delta-update",
        {{"correlation_id", "c"}, {"composable_id", 100}, {"result_diff", {{"name", "First"}, {"updated_at", later}}}});
    push("composable-delta-update",
         {{"correlation_id", "c"},
          {"composable_id", 100},
          {"result_diff", {{"name", "Second"}, {"updated_at", latest}}}});
    push("composable-version-delta-update",
         {{"correlation_id", "c"},
          {"composable_version_id", 200},
          {"result_diff", {{"name", "Live version"}, {"updated_at", later}}}});
    push("workspace-delta-update",
         {{"owner_id", 1}, {"workspace_id", 10}, {"result_diff", {{"name", "Live room"}, {"updated_at", later}}}});
    // This event names no entity besides its owner; its result is looked for in the signed-in
    // profile's backendData.
    push("creator-delta-update", {{"owner_id", 1}, {"result_diff", {{"name", "Live creator"}}}});
    push("take-delta-update",
         {{"correlation_id", "c"}, {"take_id", 300}, {"result_diff", {{"name", "Live take"}, {"updated_at", later}}}});
    push("render-delta-update",
         {{"correlation_id", "c"},
          {"render_id", 400},
          {"result_diff", {{"take_name", "Live render"}, {"updated_at", later}}}});
    // Sent last, so the checks at the end show how the channel stands after a failed decode.
    push("take-full-update", {{"correlation_id", "c"}, {"take", Json::object()}}); // does not decode

    // Each pointer is null unless its holder is in the expected state, so it is tested before its
    // data is read. One poll covers all the holders, since their updates may land at different
    // moments.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto* c = composable->state().synced();
            const auto* v = version->state().synced();
            const auto* w = workspace->state().synced();
            const auto* p = me->state().as<auth::MeAuthenticated>();
            const auto* t = take->state().synced();
            const auto* r = render->state().synced();
            return c && c->data.name == "Second" && v && v->data.name == "Live version" && w
                   && w->data.name == "Live room" && p && p->backendData.name == "Live creator" && t
                   && t->data.name == std::optional<std::string>("Live take") && r
                   && r->data.takeName == std::optional<std::string>("Live render");
        },
        10s))
        << version->state().toString().substr(0, 200) << "\n"
        << workspace->state().toString().substr(0, 200) << "\n"
        << me->state().toString().substr(0, 300) << "\n"
        << tracker->state().toString().substr(0, 200);
    // The undecodable event came last: its report may still be on its way.
    const auto undecodable = [&] {
        return logs.count(core::LogLevel::severe, "an incoming event failed: SSEEvent.data: TakeFullUpdate.take");
    };
    EXPECT_TRUE(waitUntil([&] { return undecodable() > 0; }, 10s));
    // The wait above stops at the first report; the exact count also catches the same event being
    // reported twice by then.
    EXPECT_EQ(undecodable(), 1u);
    // The channel stayed up through it all.
    EXPECT_TRUE(channel->state().is<backend::events::SSEStateConnected>());
}

} // namespace
} // namespace qh::app

// The realtime channel against the local service over real loopback HTTP:
// its subscription list is accepted, changes made over REST and bursts of
// deltas reach the owners in the order sent, and a refused stream is retried.

#include "live/sse_state_controller.h"

#include "backend/events/sse_event.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "core/json.h"

#include "live/live_test_support.h"
#include "service_fixture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace qh::live {
namespace {

namespace events = backend::events;
using core::Json;
using namespace std::chrono_literals;

// Runs the real controller against the service the base fixture brings up, with the clock, the
// profile and the event owners replaced. The container owns the replacements; clock and dispatch
// are plain pointers into it.
class LiveAgainstService : public localservice::test::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        qputenv("QUORVEL_REALTIME_URL", service->baseUrl().toUtf8());
        token = creatorIdToken();
        ASSERT_FALSE(token.empty());
        // Moved by hand: no wait of the channel outlives the test.
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            auto c = std::make_unique<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
            clock = c.get();
            return c;
        });
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<test::SettableMe>(ref.container());
        });
        container.overrideWith(eventDispatchProvider, [this](core::Ref&) -> std::unique_ptr<EventDispatch> {
            auto d = std::make_unique<test::RecordingDispatch>();
            dispatch = d.get();
            return d;
        });
        // Reading runs the factories above, which fill dispatch and clock; until then both are
        // null. The channel is watched last, when the URL variable and the overrides are in place.
        container.read(eventDispatchProvider);
        container.read(core::clockProvider);
        me = std::static_pointer_cast<test::SettableMe>(container.read(auth::meProvider));
        channel = container.watch(sseStateProvider);
    }
    void TearDown() override
    {
        // Let go before the jump below, so that waits ended by it find the controller already
        // released.
        channel.reset();
        clock->advance(std::chrono::hours(1));
        qunsetenv("QUORVEL_REALTIME_URL");
        ServiceTest::TearDown();
    }
    void signIn()
    {
        // The profile change is what makes the channel connect, so whatever a test wants to
        // arrange for the first request has to come before it.
        me->set(test::authenticated(std::make_shared<test::TokenUser>("firebase-creator", token), 1, "creator-demo"));
    }
    bool connected()
    {
        // The limit is not taken from the manual clock, which stands still meanwhile.
        return qh::test::waitUntil([&] { return channel->state().is<events::SSEStateConnected>(); }, 5s);
    }

    std::string token;
    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    test::RecordingDispatch* dispatch = nullptr;
    std::shared_ptr<test::SettableMe> me;
    core::Watch<SSEStateController> channel;
};

TEST_F(LiveAgainstService, ChangesAndBurstsReachTheirOwnersInOrder)
{
    signIn();
    ASSERT_TRUE(connected());
    // The service's heartbeats keep the count at zero.
    ASSERT_TRUE(qh::test::waitUntil([&] { return channel->retryCount() == 0; }, 5s));

    // A change made by this run over REST comes back by correlation id and owner.
    const auto renamed = rest(QStringLiteral("/composable-api/v2/composables/100/update"),
                              {{"name", "Live"}},
                              token,
                              backend::runCorrelationId());
    ASSERT_EQ(renamed.status, 200) << renamed.body.toStdString();
    // Waiting for two and then comparing the whole list catches a wrong order as well as a wrong
    // kind.
    ASSERT_TRUE(qh::test::waitUntil([&] { return dispatch->calls.size() >= 2; }, 5s));
    EXPECT_EQ(dispatch->calls, (std::vector<std::string>{"composable-full:100", "composable-delta:100"}));

    // takeDiffs needs no clearing: the list just compared holds no take delta.
    dispatch->calls.clear();
    ASSERT_EQ(post(QStringLiteral("/_test/push-burst"),
                   {{"kind", "take"}, {"ids", {300, 301}}, {"count", 40}, {"rate", 2000}})
                  .status,
              204);
    // Two full updates and forty deltas make 42.
    ASSERT_TRUE(qh::test::waitUntil([&] { return dispatch->calls.size() >= 42; }, 10s));
    std::vector<std::string> expected = {"take-full:300", "take-full:301"};
    for (int i = 0; i < 40; ++i) {
        // Even deltas belong to 300 and odd ones to 301, twenty each.
        expected.push_back(i % 2 == 0 ? "take-delta:300" : "take-delta:301");
    }
    EXPECT_EQ(dispatch->calls, expected);
    ASSERT_EQ(dispatch->takeDiffs.size(), 40u);
    for (int i = 0; i < 40; ++i) {
        // The ids alone would not show deltas 0 and 2 swapped, as both belong to 300; the sequence
        // number does.
        EXPECT_EQ(dispatch->takeDiffs[static_cast<std::size_t>(i)]["burst_sequence"], i);
    }
}

TEST_F(LiveAgainstService, ARefusedStreamIsRetried)
{
    // Armed before sign-in, because signing in opens the stream that is to be refused.
    ASSERT_EQ(post(QStringLiteral("/_test/fail-next"), {{"path", "/_rig/v1/connection/sse"}, {"status", 500}}).status,
              204);
    signIn();
    ASSERT_TRUE(qh::test::waitUntil([&] { return channel->state().is<events::SSEStateError>(); }, 5s));
    // The count goes up with the failure, before the retry has started.
    EXPECT_EQ(channel->retryCount(), 1);
    // The first back-off is 200 ms; moving the clock ends it without a real wait.
    clock->advance(200ms);
    ASSERT_TRUE(connected());
}

} // namespace
} // namespace qh::live

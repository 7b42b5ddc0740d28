// The version kind's queues as the holders use them, on virtual time that
// moves only when the test says so: loads 25 ms apart, REST fetches one at a
// time newest first 50 ms apart, four push requests at once 20 ms apart.

#include "sync_fixture.h"

namespace qh::sync::test {
namespace {

// Drives real version holders while the test moves the clock by hand, and reads the pacing of
// their queues from the log records, which carry the virtual time. A test starts loads, waits in
// real time until the expected record and the pause after it are there, and only then advances the
// clock. Advancing before a pause is registered would leave that pause waiting. Start and end
// times are kept relative to t0, and the teardown drains the queues before the base fixture goes.
class QueuePacing : public SyncFixture {
protected:
    QueuePacing() : SyncFixture(core::FakeClock::Mode::manual) {}

    void SetUp() override
    {
        SyncFixture::SetUp();
        t0 = fake->now();
    }

    // Lets every queue run dry, so that no task is left waiting on a pause
    // that virtual time would never end.
    void TearDown() override
    {
        auto versions = container.read(composableVersionQueuesProvider);
        qh::test::waitUntil(
            [&] {
                // A step of 100 ms outlasts each of the 20, 25 and 50 ms pauses. The poll ends
                // only when the four queues are idle and no delay is pending, since a pause can
                // outlive the last task of its queue.
                fake->advance(100ms);
                for (auto* q : {&versions->load(), &versions->fetch(), &versions->fetchWs(), &versions->update()}) {
                    if (q->running() != 0 || q->waiting() != 0) {
                        return false;
                    }
                }
                return fake->pendingDelays() == 0;
            },
            10s);
        SyncFixture::TearDown();
    }

    // The virtual times of the records containing `part`, in log order.
    std::vector<std::chrono::milliseconds> times(core::LogLevel level, const std::string& part)
    {
        std::vector<std::chrono::milliseconds> out;
        for (const auto& r : logged(level, part)) {
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(r.virtualTime - t0));
        }
        return out;
    }
    std::vector<std::string> messages(core::LogLevel level, const std::string& part)
    {
        std::vector<std::string> out;
        for (const auto& r : logged(level, part)) {
            out.push_back(r.record.message);
        }
        return out;
    }
    // The 10 s are real time and only bound a failing test; virtual time stands still during the
    // wait.
    bool waitFor(const std::function<bool()>& pred) { return qh::test::waitUntil(pred, 10s); }

    std::vector<std::shared_ptr<ComposableVersionStateController>> holders;
    Instant t0;
};

TEST_F(QueuePacing, LoadsRunOneAtATime25msApart)
{
    for (std::int64_t id : {200, 201, 202}) {
        holders.push_back(version(id));
        holders.back()->load(CacheFirstNetworkFallback{.feedDataSource = FeedDataSource::cache});
    }
    for (std::size_t started = 1; started <= 3; ++started) {
        ASSERT_TRUE(waitFor([&] {
            // The pending delay shows that the load has ended and its pause has begun, so the 24
            // ms below are counted from the start of that pause.
            return countLogged(core::LogLevel::finest, "notSynced cv-") == started && fake->pendingDelays() == 1;
        }));
        if (started == 3) {
            break;
        }
        fake->advance(24ms);
        // The predicate is never true, so this just lets 20 ms of real time pass, in which a load
        // that started too early would show up in the log.
        qh::test::waitUntil([] { return false; }, 20ms);
        EXPECT_EQ(countLogged(core::LogLevel::finest, "notSynced cv-"), started);
        fake->advance(1ms);
    }
    EXPECT_EQ(times(core::LogLevel::finest, "notSynced cv-"), (std::vector<std::chrono::milliseconds>{0ms, 25ms, 50ms}));
}

TEST_F(QueuePacing, RestFetchesRunNewestFirst50msApart)
{
    // The answer for 200 has to stay away while the loop below makes its two steps. If it came
    // sooner, the pause after the fetch would add a second pending delay and the wait for exactly
    // one could fail.
    holdNext("/composable-api/v2/composable-versions/detail/200", 300);
    for (std::int64_t id : {200, 201, 202}) {
        holders.push_back(version(id));
        holders.back()->load(CacheFirstNetworkFallback{});
    }
    // Loads of 201 and 202 queue their fetches while 200's is held.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(waitFor([&] { return fake->pendingDelays() == 1; }));
        fake->advance(25ms);
    }
    // Two delays are pending here: the one after the load of 202 and the one after the fetch of
    // 200. The next 50 ms end both.
    ASSERT_TRUE(waitFor([&] { return countLogged(core::LogLevel::finest, "fetch cv-200 t=") == 1 && fake->pendingDelays() == 2; }));
    fake->advance(50ms);
    ASSERT_TRUE(waitFor([&] { return countLogged(core::LogLevel::finest, "fetch cv-202 t=") == 1 && fake->pendingDelays() == 1; }));
    fake->advance(50ms);
    ASSERT_TRUE(waitFor([&] { return countLogged(core::LogLevel::finest, "fetch cv-201 t=") == 1; }));

    EXPECT_EQ(messages(core::LogLevel::finer, "fetching latest data cv-"),
              (std::vector<std::string>{"fetching latest data cv-200", "fetching latest data cv-202",
                                        "fetching latest data cv-201"}));
    const auto starts = times(core::LogLevel::finer, "fetching latest data cv-");
    const auto ends = times(core::LogLevel::finest, "fetch cv-");
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(ends.size(), 3u);
    // The gap runs from the end of one fetch to the start of the next. The fetch of 200 ends at 50
    // ms, so 202 starts at 100 ms, and 201 follows 50 ms after 202 has ended.
    EXPECT_EQ(starts[1] - ends[0], 50ms);
    EXPECT_EQ(starts[2] - ends[1], 50ms);
}

TEST_F(QueuePacing, FourPushRequestsRunTogetherTheFifthWaits20ms)
{
    holdNext("/composable-api/v2/composable-versions/detail-ws/*", 600, 5);
    for (std::int64_t id : {200, 201, 202, 203, 204}) {
        holders.push_back(version(id));
        holders.back()->load(Websockets{});
    }
    // Four steps of 25 ms bring the loads to 0, 25, 50, 75 and 100 ms, so the fifth load runs
    // while the first four requests still hold all the places.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(waitFor([&] { return fake->pendingDelays() == 1; }));
        fake->advance(25ms);
    }
    // All four requests are out before the first answer comes back.
    ASSERT_TRUE(waitFor([&] { return countLogged(core::LogLevel::finest, "fetch ws cv-") == 4; }));
    const auto firstEnd = logged(core::LogLevel::finest, "fetch ws cv-").front();
    EXPECT_EQ(times(core::LogLevel::finer, "fetching latest data ws cv-"),
              (std::vector<std::chrono::milliseconds>{0ms, 25ms, 50ms, 75ms}));
    // Four places are free by now, yet 204 has not started: the pause after a finished request
    // holds it back.
    EXPECT_EQ(countLogged(core::LogLevel::finer, "fetching latest data ws cv-204"), 0u);

    fake->advance(19ms);
    qh::test::waitUntil([] { return false; }, 20ms);
    EXPECT_EQ(countLogged(core::LogLevel::finer, "fetching latest data ws cv-204"), 0u);
    fake->advance(1ms);
    ASSERT_TRUE(waitFor([&] { return countLogged(core::LogLevel::finer, "fetching latest data ws cv-204") == 1; }));
    const auto fifth = logged(core::LogLevel::finer, "fetching latest data ws cv-204").front();
    EXPECT_EQ(fifth.virtualTime - firstEnd.virtualTime, 20ms);
}

} // namespace
} // namespace qh::sync::test

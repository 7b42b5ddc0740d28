#include "core/clock.h"
#include "core/work_queue.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qh::core;
using namespace std::chrono_literals;

namespace {

const Instant kStart = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{10};

struct Start {
    std::string name;
    long long atMs;
    bool operator==(const Start&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Start& s)
{
    return os << s.name << "@" << s.atMs;
}

QCoro::Task<void> timedJob(FakeClock* clock, std::vector<Start>* starts, std::string name,
                           std::chrono::milliseconds takes)
{
    starts->push_back({name, std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - kStart).count()});
    co_await clock->delay(takes);
}

QCoro::Task<int> failingAfter(FakeClock* clock, std::chrono::milliseconds after)
{
    co_await clock->delay(after);
    throw std::runtime_error("service unavailable");
}

QCoro::Task<int> valueAfter(FakeClock* clock, int value)
{
    co_await clock->delay(5ms);
    co_return value;
}

class WorkQueueTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    std::vector<Start> starts;

    void queueAll(WorkQueue& q, const std::vector<std::string>& names, std::chrono::milliseconds takes)
    {
        for (const auto& n : names) {
            q.post([this, n, takes] { return timedJob(clock.get(), &starts, n, takes); });
        }
    }
    void TearDown() override
    {
        // Let paused slots finish, so no coroutine is left suspended.
        clock->advance(1h);
    }
    bool waitForStarts(std::size_t n)
    {
        return qh::test::waitUntil([&] { return starts.size() >= n; });
    }
};

} // namespace

TEST(EntityQueuesTest, ConfigurationsAreThoseOfTheLoadPolicy)
{
    struct Expected {
        const char* name;
        int concurrency;
        QueueOrder order;
        std::chrono::milliseconds pause;
    };
    const Expected expected[] = {
        {"load", 1, QueueOrder::oldestFirst, 25ms},
        {"fetch", 1, QueueOrder::newestFirst, 50ms},
        {"fetchWs", 4, QueueOrder::oldestFirst, 20ms},
        {"update", 1, QueueOrder::oldestFirst, 0ms},
    };
    ASSERT_EQ(std::size(expected), entity_queues::all.size());
    for (std::size_t i = 0; i < entity_queues::all.size(); ++i) {
        const auto& c = entity_queues::all[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(c.name, expected[i].name);
        EXPECT_EQ(c.concurrency, expected[i].concurrency);
        EXPECT_EQ(c.order, expected[i].order);
        EXPECT_EQ(c.pauseAfterTask, expected[i].pause);
    }
}

TEST_F(WorkQueueTest, OneAtATimeQueuesKeepTheirOrderAndPause)
{
    struct Case {
        WorkQueueConfig config;
        std::vector<Start> expected;
    };
    // Three 10 ms tasks queued at once; each pause falls after a task ends.
    const Case cases[] = {
        {entity_queues::load, {{"a", 0}, {"b", 35}, {"c", 70}}},
        {entity_queues::fetch, {{"c", 0}, {"b", 60}, {"a", 120}}},
        {entity_queues::update, {{"a", 0}, {"b", 10}, {"c", 20}}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.config.name);
        clock = std::make_shared<FakeClock>(kStart);
        starts.clear();
        WorkQueue q(tc.config, clock);
        queueAll(q, {"a", "b", "c"}, 10ms);
        ASSERT_TRUE(waitForStarts(3));
        EXPECT_EQ(starts, tc.expected);
        ASSERT_TRUE(qh::test::waitUntil([&] { return q.running() == 0; }));
    }
}

TEST_F(WorkQueueTest, FourRunTogetherAndTheFifthWaitsForAFreedSlotsPause)
{
    WorkQueue q(entity_queues::fetchWs, clock);
    queueAll(q, {"1", "2", "3", "4", "5"}, 100ms);
    ASSERT_TRUE(waitForStarts(5));
    EXPECT_EQ(starts, (std::vector<Start>{{"1", 0}, {"2", 0}, {"3", 0}, {"4", 0}, {"5", 120}}));
    ASSERT_TRUE(qh::test::waitUntil([&] { return q.running() == 0; }));
}

TEST_F(WorkQueueTest, AnIdleQueueStartsANewTaskWithoutWaiting)
{
    WorkQueue q(entity_queues::load, clock);
    queueAll(q, {"a"}, 10ms);
    ASSERT_TRUE(waitForStarts(1));
    ASSERT_TRUE(qh::test::waitUntil([&] { return q.running() == 0; }));
    clock->advance(1s);
    queueAll(q, {"b"}, 10ms);
    EXPECT_TRUE(starts.size() == 1) << "a task never starts inside post()";
    ASSERT_TRUE(waitForStarts(2));
    EXPECT_EQ(starts[1].atMs, 1035) << "a: 0..10, pause until 35, idle until 1035";
}

TEST_F(WorkQueueTest, ResultsAndErrorsReachTheAwaiterAndTheQueueGoesOn)
{
    WorkQueue q(entity_queues::load, clock);
    FakeClock* c = clock.get();
    auto failing = q.add([c] { return failingAfter(c, 5ms); });
    auto ok = q.add([c] { return valueAfter(c, 7); });
    EXPECT_THROW(qh::test::runTask(std::move(failing)), std::runtime_error);
    EXPECT_EQ(qh::test::runTask(std::move(ok)), 7);
}

TEST_F(WorkQueueTest, APostedTaskThatFailsIsLogged)
{
    qh::test::LogCapture capture;
    WorkQueue q(entity_queues::update, clock);
    FakeClock* c = clock.get();
    q.post([c] { return failingAfter(c, 1ms); });
    ASSERT_TRUE(qh::test::waitUntil([&] { return capture.count(LogLevel::warning, "service unavailable") == 1; }));
    EXPECT_EQ(capture.records().back().loggerName, "work_queue");
}

TEST_F(WorkQueueTest, DisposeFailsWhatHasNotStarted)
{
    auto q = std::make_unique<WorkQueue>(entity_queues::load, clock);
    FakeClock* c = clock.get();
    auto first = q->add([c] { return valueAfter(c, 1); });
    auto second = q->add([c] { return valueAfter(c, 2); });
    EXPECT_EQ(qh::test::runTask(std::move(first)), 1);
    q.reset(); // the second waits for the first one's pause
    EXPECT_THROW(qh::test::runTask(std::move(second)), WorkQueueClosed);
}

TEST_F(WorkQueueTest, DuplicateFetchesAreDroppedUntilTheFirstEnds)
{
    clock = std::make_shared<FakeClock>(kStart, FakeClock::Mode::manual);
    auto ids = std::make_shared<FetchingIds>();
    WorkQueue rest(entity_queues::fetch, clock);
    WorkQueue ws(entity_queues::fetchWs, clock);
    FakeClock* c = clock.get();
    int fetches = 0;
    auto fetch = [&fetches, c] {
        ++fetches;
        return failingAfter(c, 30ms);
    };

    EXPECT_TRUE(postFetchOnce(ids, 42, rest, fetch));
    EXPECT_FALSE(postFetchOnce(ids, 42, rest, fetch)) << "queued: a second REST fetch is dropped";
    EXPECT_FALSE(postFetchOnce(ids, 42, ws, fetch)) << "and so is one over the event channel";
    EXPECT_TRUE(postFetchOnce(ids, 7, ws, fetch)) << "other ids are independent";
    clock->advance(0ms);
    EXPECT_EQ(fetches, 2);
    EXPECT_FALSE(postFetchOnce(ids, 42, ws, fetch)) << "running";

    clock->advance(30ms);
    EXPECT_EQ(ids->size(), 0u) << "a failed fetch releases its id too";
    EXPECT_TRUE(postFetchOnce(ids, 42, ws, fetch));
    clock->advance(100ms);
    EXPECT_EQ(fetches, 3);
    EXPECT_EQ(ids->size(), 0u);
}

TEST(FakeClockTest, ManualTimeCompletesDelaysInDueOrder)
{
    FakeClock clock(kStart, FakeClock::Mode::manual);
    std::vector<std::pair<std::string, Instant>> woke;
    auto sleeper = [](FakeClock* c,
                      std::chrono::milliseconds d,
                      std::string name,
                      std::vector<std::pair<std::string, Instant>>* out) -> QCoro::Task<void> {
        co_await c->delay(d);
        out->emplace_back(name, c->now());
    };
    auto late = sleeper(&clock, 30ms, "late", &woke);
    auto early = sleeper(&clock, 10ms, "early", &woke);
    auto now = sleeper(&clock, 0ms, "now", &woke);
    EXPECT_EQ(woke.size(), 1u) << "a zero delay does not wait";

    clock.advance(20ms);
    ASSERT_EQ(woke.size(), 2u);
    EXPECT_EQ(woke[1], (std::pair<std::string, Instant>{"early", kStart + 10ms}));
    EXPECT_EQ(clock.now(), kStart + 20ms);
    clock.advance(10ms);
    ASSERT_EQ(woke.size(), 3u);
    EXPECT_EQ(woke[2], (std::pair<std::string, Instant>{"late", kStart + 30ms}));
    EXPECT_EQ(clock.pendingDelays(), 0u);
}

TEST_F(WorkQueueTest, ATaskNoLongerWantedIsPassedOverWithoutItsPause)
{
    WorkQueue q(entity_queues::load, clock);
    bool goneWanted = true;
    queueAll(q, {"a"}, 10ms);
    for (const char* name : {"gone 1", "gone 2"}) {
        q.post([this, name] { return timedJob(clock.get(), &starts, name, 10ms); },
               [&goneWanted] { return goneWanted; });
    }
    q.post([this] { return timedJob(clock.get(), &starts, "kept", 10ms); }, [] { return true; });
    queueAll(q, {"b"}, 10ms);
    // Their holders go while "a" runs.
    goneWanted = false;
    ASSERT_TRUE(waitForStarts(3));
    EXPECT_EQ(starts, (std::vector<Start>{{"a", 0}, {"kept", 35}, {"b", 70}}))
        << "the tasks not wanted never run and cost no pause; the next one keeps the pause after the last that ran";
    ASSERT_TRUE(qh::test::waitUntil([&] { return q.running() == 0 && q.waiting() == 0; }));
    EXPECT_EQ(starts.size(), 3u);
}

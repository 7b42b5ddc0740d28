/*
 * Checks what happens to a task nobody awaits: spawn() must turn an escaping exception into one
 * severe log record and one crash event, and must let a successful task finish without a severe
 * record. Small coroutines fail before or after their first suspension, while a log capture and a
 * recording transport collect the results.
 */
#include "core/crash_reporter.h"
#include "core/spawn.h"

#include "support/log_capture.h"
#include "support/run_task.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace qh::core;
using namespace std::chrono_literals;

namespace {

constexpr Logger settingsLogger{"local_settings_controller"};

struct RecordingTransport : CrashTransport {
    std::vector<CrashEvent> events;
    void send(const Dsn&, const CrashEvent& e) override { events.push_back(e); }
};

// The co_return is never reached, but it makes this function a coroutine, so the exception is
// stored in the task and not thrown at the caller.
QCoro::Task<void> failsAtOnce()
{
    throw std::runtime_error("settings file unreadable");
    co_return;
}

QCoro::Task<int> failsAfterAwait()
{
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("settings file unreadable");
}

// The flag belongs to the caller and must outlive the task, which writes to it after suspending.
QCoro::Task<void> succeeds(bool* done)
{
    co_await QCoro::sleepFor(1ms);
    *done = true;
}

} // namespace

TEST(SpawnTest, AnEscapingExceptionIsLoggedSevereAndReported)
{
    auto transport = std::make_shared<RecordingTransport>();
    CrashReporter::instance().start("https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/2", transport);
    struct Case {
        const char* name;
        bool afterAwait;
    };
    for (const Case& tc : {Case{"throws before suspending", false}, Case{"throws after an await", true}}) {
        SCOPED_TRACE(tc.name);
        transport->events.clear();
        qh::test::LogCapture capture;
        if (tc.afterAwait) {
            spawn(failsAfterAwait(), "load settings", settingsLogger);
        } else {
            spawn(failsAtOnce(), "load settings", settingsLogger);
        }
        // The second case fails only after its timer fires, so the event loop has to run before
        // the log and the event can be compared.
        ASSERT_TRUE(qh::test::waitUntil([&] { return !transport->events.empty(); }));
        EXPECT_EQ(capture.count(LogLevel::severe, "load settings failed: settings file unreadable"), 1u);
        EXPECT_EQ(capture.records().back().loggerName, "local_settings_controller");
        EXPECT_EQ(transport->events[0].context, "spawn: load settings");
        EXPECT_EQ(transport->events[0].message, "settings file unreadable");
    }
    // The reporter is process-wide, so the recording transport is replaced before later tests run.
    CrashReporter::instance().start("", nullptr);
}

TEST(SpawnTest, ASucceedingTaskRunsToItsEndQuietly)
{
    qh::test::LogCapture capture;
    bool done = false;
    spawn(succeeds(&done), "refresh", settingsLogger);
    ASSERT_TRUE(qh::test::waitUntil([&] { return done; }));
    EXPECT_EQ(capture.count(LogLevel::severe, "refresh"), 0u);
}

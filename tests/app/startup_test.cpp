/*
 * Checks the order in which the app starts and what stops it, using steps that write their names
 * into a log instead of doing the work. runMain is run to its end as a task, and the log, the
 * outcome and the stored runner are then compared. The UI is not started by runMain itself: the
 * runner goes to the crash reporter step, and a test calls it by hand. A step that fails or
 * another running instance must end the sequence before that point.
 */
#include "app/startup.h"
#include "core/logger.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qh;

// Records each step in call order and can be told to fail at a chosen one. Each step logs its name
// before it fails, so the last entry of the log tells where start-up stopped.
class RecordingSteps final : public app::StartupSteps {
public:
    void initUiBinding() override { log.push_back("ui binding"); }
    void initRootLogger() override { log.push_back("root logger"); }
    bool acquireSingleInstance() override
    {
        log.push_back("single instance");
        return !anotherInstance;
    }
    void tellAnotherInstanceRuns() override { log.push_back("tell user"); }
    QCoro::Task<void> initAuthApp(const auth::FirebaseOptions& options) override
    {
        log.push_back("auth app " + options.projectId.toStdString());
        // The pause gives control back to the event loop. A runMain that did not wait for this
        // task would log the next step before "auth app ready".
        co_await QCoro::sleepFor(std::chrono::milliseconds(5)); // really asynchronous
        if (failAuth) {
            throw std::runtime_error("no auth");
        }
        log.push_back("auth app ready");
    }
    void initMediaLibrary() override
    {
        log.push_back("media library");
        if (failMedia) {
            throw std::runtime_error("no libmpv");
        }
    }
    void startCrashReporter(const std::string& dsn, std::function<void()> runner) override
    {
        log.push_back("crash reporter " + dsn);
        // Kept and not called, so that a test decides when the app runs.
        this->runner = std::move(runner);
    }
    void runApp() override
    {
        log.push_back("run app");
        if (failRun) {
            throw std::logic_error("the version hooks seam is not installed");
        }
    }

    std::vector<std::string> log;
    // Empty until the crash reporter step was reached, which the tests use as the sign that
    // start-up got that far.
    std::function<void()> runner;
    bool anotherInstance = false;
    bool failAuth = false;
    bool failMedia = false;
    bool failRun = false;
};

auth::FirebaseOptions options()
{
    auth::FirebaseOptions o;
    o.apiKey = QStringLiteral("key");
    o.appId = QStringLiteral("app");
    o.projectId = QStringLiteral("proj");
    return o;
}

TEST(Startup, RunsEveryStepInOrderAndHandsTheRunnerToTheCrashReporter)
{
    RecordingSteps steps;
    // runTask drives the event loop until the task has ended and hands back its result.
    const auto outcome = test::runTask(app::runMain(steps, options(), "https://dsn"));
    EXPECT_EQ(outcome, app::StartupOutcome::started);
    EXPECT_EQ(steps.log, (std::vector<std::string>{"ui binding", "root logger", "single instance", "auth app proj",
                                                   "auth app ready", "media library", "crash reporter https://dsn"}));
    // The UI starts only when the reporter calls the runner.
    ASSERT_TRUE(steps.runner);
    steps.runner();
    EXPECT_EQ(steps.log.back(), "run app");
}

TEST(Startup, AnAppThatCannotStartSaysWhyInsteadOfThrowingIntoTheEventLoop)
{
    RecordingSteps steps;
    steps.failRun = true;
    std::vector<std::string> severe;
    // Collects the severe messages only. The handler refers to a local list, so it is removed
    // again before the test ends.
    const auto handler = core::logging::addRootHandler([&](const core::LogRecord& r) {
        if (r.level == core::LogLevel::severe) {
            severe.push_back(r.message);
        }
    });
    test::runTask(app::runMain(steps, options(), ""));
    ASSERT_TRUE(steps.runner);
    // The reporter calls the runner from the app's event loop, which the
    // failed start ends with 1. The loop is the application's own, so the
    // exit is taken by it and leaves no request to quit behind for the loops
    // of later tests.
    bool threw = false;
    // Deferred by a zero timer so that the runner is called from inside exec(), where an exit
    // request takes effect.
    QTimer::singleShot(0, [&] {
        try {
            steps.runner();
        } catch (...) {
            threw = true;
            QCoreApplication::exit(2);
        }
    });
    // Ends the loop with 3 if nothing else does, so that a start that neither runs nor fails
    // cannot hang the test.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(3); });
    limit.start(test::scaledTimeout(std::chrono::seconds(10)));
    // The code tells what happened: 1 is the failed start handled properly, 2 an exception that
    // escaped the runner, 3 the time limit.
    EXPECT_EQ(QCoreApplication::exec(), 1);
    core::logging::removeRootHandler(handler);
    EXPECT_FALSE(threw);
    EXPECT_EQ(steps.log.back(), "run app");
    EXPECT_EQ(severe, (std::vector<std::string>{"the app could not start: the version hooks seam is not installed"}));
}

TEST(Startup, AFailedStepEndsStartUpBeforeTheCrashReporterAndTheUi)
{
    const struct {
        const char* name;
        bool failAuth;
        bool failMedia;
        // The last name in the log. For "auth" it is the entry written before the pause, since
        // "auth app ready" is never reached.
        const char* lastStep;
    } cases[] = {
        {"auth", true, false, "auth app proj"},
        {"media", false, true, "media library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSteps steps;
        steps.failAuth = c.failAuth;
        steps.failMedia = c.failMedia;
        // Unlike a failure inside the runner, a failed step is not swallowed: the exception comes
        // out through the task to the caller.
        EXPECT_THROW(test::runTask(app::runMain(steps, options(), "")), std::runtime_error);
        EXPECT_EQ(steps.log.back(), c.lastStep);
        EXPECT_FALSE(steps.runner);
    }
}

TEST(Startup, ASecondInstanceTellsTheUserAndStopsBeforeAnyService)
{
    RecordingSteps steps;
    steps.anotherInstance = true;
    EXPECT_EQ(test::runTask(app::runMain(steps, options(), "")), app::StartupOutcome::anotherInstanceRuns);
    // The whole log is compared, which shows that neither the auth app nor the media library was
    // touched. A second instance is an outcome of its own and no exception.
    EXPECT_EQ(steps.log, (std::vector<std::string>{"ui binding", "root logger", "single instance", "tell user"}));
}

TEST(Startup, TheAuthOptionsNeedTheirIdentifiers)
{
    EXPECT_NO_THROW(app::validate(options()));
    // Pointers to members, so that each turn empties one field of an otherwise valid set of
    // options and shows that each of the three is needed by itself.
    for (auto clear : {&auth::FirebaseOptions::apiKey, &auth::FirebaseOptions::appId,
                       &auth::FirebaseOptions::projectId}) {
        auto o = options();
        (o.*clear).clear();
        EXPECT_THROW(app::validate(o), std::invalid_argument);
    }
}

} // namespace

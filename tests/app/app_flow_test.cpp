/*
 * Exercises the controller that moves the app between its landing, sign-in and main pages and
 * reshapes the window on the way. A recording shell writes window calls into one list, a
 * subscriber writes state changes into another, and a manual clock stands still until a test
 * advances it. A test starts a transition, advances the clock up to or across the 500 ms wait, and
 * compares the lists with the current state. The coroutines' effects are expected as soon as
 * advance returns, so no event loop is run in between.
 */
#include "app/app_flow.h"

#include "core/clock.h"
#include "core/errors.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qh;
using app::AppFlow;
using namespace std::chrono_literals;

// Records every shaping call with the flow state at that moment.
class RecordingShell final : public app::WindowShell {
public:
    explicit RecordingShell(std::function<std::string()> state) : m_state(std::move(state)) {}
    void ensureInitialized() override { log.push_back("init"); }
    void applyOptions(const app::WindowOptions& o) override
    {
        // The throw comes before the entry is written, so a failed call leaves no trace in the
        // log.
        if (failOptions) {
            throw std::runtime_error("window manager gone");
        }
        // The entry carries the flow state, which is how a test tells whether the page or the
        // shape changed first. "options 1152 in AppFlow.auth()" means the main shape was applied
        // while the sign-in page was still set.
        log.push_back("options " + std::to_string(o.size.width()) + " in " + m_state());
    }
    void setSize(QSize s) override { log.push_back("size " + std::to_string(s.width()) + "x" + std::to_string(s.height())); }
    void centre() override { log.push_back("centre"); }

    std::vector<std::string> log;
    bool failOptions = false;

private:
    std::function<std::string()> m_state;
};

class AppFlowTest : public ::testing::Test {
protected:
    AppFlowTest()
    {
        // The lambda reads the controller when it is called, not here, so the shell can be built
        // first. The controller must be assigned before applyOptions runs.
        shell = std::make_shared<RecordingShell>([this] { return controller->state().toString(); });
        controller = std::make_unique<app::AppFlowController>(clock, shell);
        // The landing state the controller starts in is not reported: the tests expect this list
        // to begin with the first change.
        controller->subscribe(nullptr, [this](const AppFlow& f) { notified.push_back(f.toString()); });
    }

    std::shared_ptr<core::FakeClock> clock =
        std::make_shared<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
    std::shared_ptr<RecordingShell> shell;
    std::unique_ptr<app::AppFlowController> controller;
    std::vector<std::string> notified;
};

// The log of one complete sign-in shaping. The state inside the second entry shows that the page
// has already changed by then.
const std::vector<std::string> kAuthShape = {"init", "options 478 in AppFlow.auth()", "size 478x296", "centre"};

TEST(AppFlowValue, TextFormsAndWindowShapes)
{
    EXPECT_EQ(AppFlow::landing().toString(), "AppFlow.landing()");
    EXPECT_EQ(AppFlow::auth().toString(), "AppFlow.auth()");
    EXPECT_EQ(AppFlow::dozizeri().toString(), "AppFlow.dozizeri()");
    EXPECT_NE(std::hash<AppFlow>{}(AppFlow::auth()), std::hash<AppFlow>{}(AppFlow::dozizeri()));

    const auto a = app::authWindowOptions();
    EXPECT_EQ(a.size, QSize(478, 296));
    EXPECT_EQ(a.minimumSize, QSize(478, 296));
    EXPECT_TRUE(a.alwaysOnTop);
    EXPECT_TRUE(a.titleBarHidden);
    const auto m = app::mainWindowOptions();
    EXPECT_EQ(m.size, QSize(1152, 720));
    EXPECT_EQ(m.minimumSize, QSize(1152, 720));
    EXPECT_FALSE(m.alwaysOnTop);
    EXPECT_FALSE(m.titleBarHidden);
    for (const auto& o : {a, m}) {
        EXPECT_EQ(o.title, QStringLiteral("Quorvel Hub"));
        EXPECT_EQ(o.backgroundColor, QColor(Qt::black));
        EXPECT_TRUE(o.shownInTaskbar);
        EXPECT_TRUE(o.centred);
    }
}

TEST_F(AppFlowTest, TheSignInWindowChangesThePageFirstAndTheShapeHalfASecondLater)
{
    EXPECT_EQ(controller->state(), AppFlow::landing());
    controller->enterAuthFlow();
    EXPECT_EQ(controller->state(), AppFlow::auth());
    EXPECT_TRUE(shell->log.empty());
    // 499 ms and then 1 ms pin the wait to exactly 500 ms: a shorter wait fails the next check, a
    // longer one the check after the second step.
    clock->advance(499ms);
    EXPECT_TRUE(shell->log.empty());
    clock->advance(1ms);
    EXPECT_EQ(shell->log, kAuthShape);
    EXPECT_EQ(notified, std::vector<std::string>{"AppFlow.auth()"});
}

TEST_F(AppFlowTest, TheMainWindowChangesTheShapeFirstAndThePageHalfASecondLater)
{
    controller->enterAuthFlow();
    clock->advance(500ms);
    // Drops the sign-in shape so that the next comparison sees the main window's calls alone.
    shell->log.clear();
    controller->enterDozizeri();
    // Grown and centred while the sign-in page still shows.
    EXPECT_EQ(shell->log,
              (std::vector<std::string>{"init", "options 1152 in AppFlow.auth()", "size 1152x720", "centre"}));
    EXPECT_EQ(controller->state(), AppFlow::auth());
    clock->advance(500ms);
    EXPECT_EQ(controller->state(), AppFlow::dozizeri());
}

TEST_F(AppFlowTest, TwoSignInRequestsChangeThePageOnceAndShapeTheWindowTwice)
{
    // The two waits end at 500 ms and 700 ms, and the clock stops at 1200 ms, past both. The
    // second request finds the sign-in state already set, so it notifies nobody but still shapes
    // the window.
    controller->enterAuthFlow();
    clock->advance(200ms);
    controller->enterAuthFlow();
    clock->advance(1s);
    EXPECT_EQ(notified, std::vector<std::string>{"AppFlow.auth()"});
    std::vector<std::string> twice = kAuthShape;
    twice.insert(twice.end(), kAuthShape.begin(), kAuthShape.end());
    EXPECT_EQ(shell->log, twice);
}

TEST_F(AppFlowTest, EnteringTheMainWindowFromItFailsAfterReshapingAndWaiting)
{
    auto first = controller->enterDozizeriAsync();
    clock->advance(500ms);
    ASSERT_EQ(controller->state(), AppFlow::dozizeri());
    shell->log.clear();
    bool failed = false;
    std::string message;
    // The coroutine reaches its captures through this lambda object, so the lambda and the
    // captured locals have to outlive the task.
    auto again = [&]() -> QCoro::Task<void> {
        try {
            co_await controller->enterDozizeriAsync();
        } catch (const core::UnhandledStateError& e) {
            failed = true;
            message = e.what();
        }
    };
    auto task = again();
    EXPECT_EQ(shell->log.size(), 4u); // reshaped before the wait
    EXPECT_FALSE(failed);
    // The refusal is raised after the wait, not on entry, which is why the window has been
    // reshaped by the time the error arrives.
    clock->advance(500ms);
    EXPECT_TRUE(failed);
    EXPECT_EQ(message, "unhandled AppFlow.dozizeri()");
    EXPECT_EQ(controller->state(), AppFlow::dozizeri());
}

TEST_F(AppFlowTest, ASignOutDuringTheMainWindowsWaitWins)
{
    controller->enterAuthFlow();
    clock->advance(500ms);
    controller->enterDozizeri();
    clock->advance(200ms);
    // Signed out while the window was growing.
    controller->enterAuthFlow();
    // The main page was due at 1000 ms and the second sign-in shape at 1200 ms; this runs the
    // clock to 2700 ms. The single notification proves that the main page was not shown in
    // between.
    clock->advance(2s);
    EXPECT_EQ(controller->state(), AppFlow::auth());
    EXPECT_EQ(notified, std::vector<std::string>{"AppFlow.auth()"});
    // The last shape is the sign-in window's.
    ASSERT_GE(shell->log.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(shell->log.end() - 4, shell->log.end()), kAuthShape);
}

TEST_F(AppFlowTest, ASignInDuringTheSignInWindowsWaitKeepsTheMainShape)
{
    // The old sign-in reshaping would shrink the new main window.
    controller->enterAuthFlow();
    // The sign-in shape is due at 500 ms, but the main window is requested at 100 ms and its page
    // follows at 600 ms.
    clock->advance(100ms);
    controller->enterDozizeri();
    clock->advance(2s);
    EXPECT_EQ(controller->state(), AppFlow::dozizeri());
    // The width 478 marks a sign-in shape in both the options and the size entry, so searching for
    // it finds a late reshaping wherever it lands in the log.
    for (const auto& entry : shell->log) {
        EXPECT_EQ(entry.find("478"), std::string::npos) << entry;
    }
}

TEST_F(AppFlowTest, AWindowManagerFailureEndsTheStepAndKeepsTheStateSet)
{
    shell->failOptions = true;
    bool failed = false;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await controller->enterAuthFlowAsync();
        } catch (const std::runtime_error&) {
            failed = true;
        }
    };
    // The run gets through "init" and stops at the options, so size and centre are not reached.
    // The page was set before the wait and is not rolled back.
    auto task = run();
    clock->advance(500ms);
    EXPECT_TRUE(failed);
    EXPECT_EQ(controller->state(), AppFlow::auth());
    EXPECT_EQ(shell->log, std::vector<std::string>{"init"});
}

TEST_F(AppFlowTest, ADisposedControllerTouchesNothingAfterItsWait)
{
    controller->enterDozizeri();
    // Entering the main window has already shaped it once, before the wait. Disposal falls inside
    // the wait, so the page change due at 500 ms must not happen.
    shell->log.clear();
    controller->dispose();
    clock->advance(1s);
    EXPECT_EQ(controller->state(), AppFlow::landing());
    EXPECT_TRUE(notified.empty());
}

} // namespace

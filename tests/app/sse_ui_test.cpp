// The event channel's watcher over a real window: the reconnect message only
// once the channel has given up, and a new channel once it is closed, by its
// button or by the barrier alike. The channel runs against a raw event server
// that refuses every stream, on a clock the test moves.

#include "app/sse_ui.h"

#include "core/clock.h"
#include "live/event_dispatch.h"
#include "live/sse_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include "support/account_fakes.h"
#include "support/fake_event_server.h"
#include "support/run_task.h"
#include "ui/screenshot.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace qh::app {
namespace {

namespace events = backend::events;
using namespace std::chrono_literals;

class SseUi : public ::testing::Test {
protected:
    // The address and the overrides are set before anything reads the providers concerned. The
    // sign-in comes last, once the watcher and the window are in place, so that the watcher sees
    // the channel from its first connection on.
    void SetUp() override
    {
        qputenv("QUORVEL_REALTIME_URL", server.baseUrl().toUtf8());
        server.handler = [](QTcpSocket* s, const QByteArray&) { test::FakeEventServer::answerStatus(s, 500); };
        // The container owns the clock and the test keeps a bare pointer to it. In manual mode
        // time moves only through advance(), so no retry can come due on its own.
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            auto c = std::make_unique<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
            clock = c.get();
            return c;
        });
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<test::SettableMe>(ref.container());
        });
        // Nothing in these tests should ask for the dispatch, since the server refuses each
        // stream; if something does, the throw makes it visible.
        container.overrideWith(live::eventDispatchProvider, [](core::Ref&) -> std::unique_ptr<live::EventDispatch> {
            throw std::logic_error("no event reaches the owners here");
        });
        // Read only to have the clock built, which sets the clock pointer that giveUp() and
        // TearDown use.
        container.read(core::clockProvider);
        me = std::static_pointer_cast<test::SettableMe>(container.read(auth::meProvider));
        ui::theme::apply();
        window.setAutoFillBackground(true);
        window.resize(1152, 720);
        ui::installOverlays(&window, container, ui::ToastPlacement{});
        watcher = new SSEUI(container, &window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        me->set(test::authenticated(std::make_shared<test::TokenUser>("firebase-9")));
    }
    // The watcher goes first, so that it cannot react to what the clock sets off. The hour is far
    // beyond the longest retry delay of 3.2 s, so waits still pending fall due while the container
    // and the server exist.
    void TearDown() override
    {
        delete watcher;
        clock->advance(std::chrono::hours(1));
        qunsetenv("QUORVEL_REALTIME_URL");
    }

    live::SSEStateController* channel() { return container.read(live::sseStateProvider).get(); }
    // Counts the connections since the server began, over all channels, so callers add to a count
    // they took before.
    bool connections(std::size_t n)
    {
        return test::waitUntil([&] { return server.heads.size() >= n; }, 5s);
    }
    // Null while the channel is in a state other than an error.
    const events::SSEStateError* error() { return channel()->state().as<events::SSEStateError>(); }
    // Runs the five retries of the current channel and the sixth failure.
    void giveUp()
    {
        // Taken once the current channel has made its first connection: 1 in the first round, and
        // retry n is then awaited as connection 1 + n.
        const std::size_t first = server.heads.size();
        for (int attempt = 1; attempt <= 5; ++attempt) {
            ASSERT_TRUE(test::waitUntil([&] { return error() && channel()->retryCount() == attempt; }, 5s));
            ASSERT_EQ(watcher->reconnectDialog(), nullptr) << "shown before the retries were used up";
            // The delay doubles with each attempt: 200, 400, 800, 1600 and 3200 ms. It may be
            // advanced only after the failure was seen, because the retry is not scheduled before
            // that.
            clock->advance(std::chrono::milliseconds(100 << attempt));
            ASSERT_TRUE(connections(first + static_cast<std::size_t>(attempt)));
        }
        ASSERT_TRUE(test::waitUntil([&] { return error() && error()->maxAttemptsReached; }, 5s));
    }

    test::FakeEventServer server;
    core::ProviderContainer container;
    // Owned by the container.
    core::FakeClock* clock = nullptr;
    std::shared_ptr<test::SettableMe> me;
    QWidget window;
    SSEUI* watcher = nullptr;
};

TEST_F(SseUi, TheReconnectMessageComesOnlyOnceTheChannelGaveUpAndItsClosingConnectsAnew)
{
    EXPECT_EQ(watcher->size(), QSize(0, 0));
    ASSERT_TRUE(connections(1));
    // The second round gives up the channel that the first round's button opened, so it also
    // proves that the new channel has all five retries again.
    for (const bool viaBarrier : {false, true}) {
        SCOPED_TRACE(viaBarrier ? "barrier" : "Confirm");
        giveUp();
        ui::DialogRoute* route = watcher->reconnectDialog();
        ASSERT_NE(route, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([route] { return route->page()->isVisible(); }, 2000));
        if (!viaBarrier) {
            test::saveScreenshot(window, QStringLiteral("sse_reconnect_dialog"));
        }
        const auto* given_up = channel();
        const std::size_t before = server.heads.size();
        if (viaBarrier) {
            // A point in the corner of the route, away from the page in its middle, so the click
            // lands on the barrier.
            QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4));
        } else {
            QPushButton* confirm = nullptr;
            for (auto* b : route->findChildren<QPushButton*>()) {
                confirm = b->text() == QStringLiteral("Confirm") ? b : confirm;
            }
            ASSERT_NE(confirm, nullptr);
            QTest::mouseClick(confirm, Qt::LeftButton);
        }
        // A new channel, which connects at once and counts from the start.
        ASSERT_TRUE(connections(before + 1));
        EXPECT_NE(channel(), given_up);
        EXPECT_EQ(watcher->reconnectDialog(), nullptr);
        // The watcher forgets its dialog at once, but the route itself may still need time to
        // leave the window. The next round must not find it there.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] { return ui::DialogHost::of(&window)->findChildren<ui::DialogRoute*>().isEmpty(); }, 2000));
    }
}

} // namespace
} // namespace qh::app

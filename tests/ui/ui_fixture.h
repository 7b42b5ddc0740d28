#pragma once
// A root-like window with the dialog host and the toast stack, a manual fake
// clock and recording stand-ins of the clipboard and the system opener.

#include "core/clock.h"
#include "core/provider.h"
#include "support/run_task.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/clipboard.h"
#include "ui/platform/system_opener.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

namespace qh::test {

// Holds a write until release(), to stand for a clipboard that is slow.
class ClipboardGate : public QObject {
    Q_OBJECT
public:
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

class RecordingClipboard final : public ui::Clipboard {
public:
    std::vector<QString> writes;
    // Called at the moment of each write (before it completes).
    std::function<void()> onWrite;
    ClipboardGate* gate = nullptr;

protected:
    QCoro::Task<void> writePlainText(QString text) override
    {
        if (onWrite) {
            onWrite();
        }
        if (gate) {
            co_await qCoro(gate, &ClipboardGate::released);
        }
        writes.push_back(text);
    }
};

class RecordingOpener final : public ui::SystemOpener {
public:
    std::vector<QString> opened;
    bool openLocalPath(const QString& path) override
    {
        opened.push_back(path);
        return true;
    }
};

class UiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::theme::apply();
        container.overrideWith(core::clockProvider, [this](core::Ref&) {
            auto c = std::make_unique<core::FakeClock>(core::Instant(std::chrono::hours(24 * 365 * 50)),
                                                       core::FakeClock::Mode::manual);
            clock = c.get();
            return c;
        });
        container.overrideWith(ui::clipboardProvider, [this](core::Ref&) {
            auto c = std::make_unique<RecordingClipboard>();
            clipboard = c.get();
            return c;
        });
        container.overrideWith(ui::systemOpenerProvider, [this](core::Ref&) {
            auto o = std::make_unique<RecordingOpener>();
            opener = o.get();
            return o;
        });
        container.read(core::clockProvider);
        container.read(ui::clipboardProvider);
        container.read(ui::systemOpenerProvider);
        window.setObjectName(QStringLiteral("TestWindow"));
        window.setAutoFillBackground(true);
        window.resize(1152, 720);
        ui::installOverlays(&window, container, ui::ToastPlacement{});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override
    {
        // Completes every pending wait, so no coroutine frame outlives the test.
        clock->advance(std::chrono::hours(1));
        QCoreApplication::processEvents();
    }

    ui::DialogHost& host() { return *ui::DialogHost::of(&window); }
    ui::ToastStack& toasts() { return *ui::ToastStack::of(&window); }

    // Waits until the route's entrance has finished (its page shows). The
    // limits stretch on a crowded or small machine (waitUntil).
    static bool settled(ui::DialogRoute* route)
    {
        return waitUntil([route] { return route->page()->isVisible(); }, std::chrono::seconds(5));
    }
    bool allClosed()
    {
        return waitUntil([this] { return host().findChildren<ui::DialogRoute*>().isEmpty(); }, std::chrono::seconds(5));
    }
    static void clickBarrier(ui::DialogRoute* route) { QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(4, 4)); }

    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    RecordingClipboard* clipboard = nullptr;
    RecordingOpener* opener = nullptr;
    QWidget window;
};

} // namespace qh::test

/*
 * Moves the app between its pages and gives its one window the matching shape. A transition takes
 * an epoch from begin(), does its first half, waits on the clock, and does its second half only if
 * the controller still exists and the epoch is still current. The two directions run in opposite
 * order: towards sign-in the page changes before the window, towards the main page the window
 * changes before the page. The controller reaches the window through WindowShell, whose Qt version
 * leaves the window calls without effect until a widget is attached.
 */
#include "app/app_flow.h"

#include "app/bench_marks.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <stdexcept>

QH_LOGGER("app_flow");

namespace qh::app {

std::string AppFlow::toString() const
{
    switch (m_kind) {
    case Kind::landing:
        return "AppFlow.landing()";
    case Kind::auth:
        return "AppFlow.auth()";
    case Kind::dozizeri:
        return "AppFlow.dozizeri()";
    }
    // Reached only by a value outside the enumerators. With no default case, a compiler can warn
    // when a new kind is left out of the switch.
    return "AppFlow.unknown()";
}

WindowOptions authWindowOptions()
{
    WindowOptions o;
    o.size = QSize(478, 296);
    o.minimumSize = QSize(478, 296);
    o.alwaysOnTop = true;
    o.title = QStringLiteral("Quorvel Hub");
    o.titleBarHidden = true;
    return o;
}

WindowOptions mainWindowOptions()
{
    WindowOptions o;
    o.size = QSize(1152, 720);
    o.minimumSize = QSize(1152, 720);
    o.alwaysOnTop = false;
    o.title = QStringLiteral("Quorvel Hub");
    o.titleBarHidden = false;
    return o;
}

AppFlowController::AppFlowController(std::shared_ptr<core::Clock> clock, std::shared_ptr<WindowShell> window,
                                     QObject* parent)
    : StateHolder(AppFlow::landing(), parent), m_clock(std::move(clock)), m_window(std::move(window))
{
}

std::uint64_t AppFlowController::begin(AppFlow::Kind target)
{
    // A repeated request for the same page keeps the epoch, so a step already waiting for it stays
    // valid. From epoch 0, heading for the main page gives 1 and signing out during its wait gives
    // 2; the main-page step then resumes holding 1, finds 2 and stops.
    if (target != m_lastTarget) {
        ++m_epoch;
        m_lastTarget = target;
    }
    return m_epoch;
}

QCoro::Task<void> AppFlowController::enterAuthFlowAsync()
{
    auto alive = guard();
    const auto epoch = begin(AppFlow::Kind::auth);
    // The coroutine's own reference keeps the shell alive across the wait.
    auto window = m_window;
    setState(AppFlow::auth());
    co_await m_clock->delay(kTransitionDelay);
    // The guard is tested first because current() reads a member, which must not be touched once
    // the controller is gone.
    if (!alive || !current(epoch)) {
        co_return;
    }
    const auto options = authWindowOptions();
    window->ensureInitialized();
    window->applyOptions(options);
    window->setSize(options.size);
    window->centre();
}

QCoro::Task<void> AppFlowController::enterDozizeriAsync()
{
    benchMark("enter_dozizeri");
    auto alive = guard();
    const auto epoch = begin(AppFlow::Kind::dozizeri);
    const auto options = mainWindowOptions();
    // A throw from the shell ends the transition with the old page still showing, since the state
    // is set last.
    m_window->ensureInitialized();
    m_window->applyOptions(options);
    m_window->setSize(options.size);
    m_window->centre();
    co_await m_clock->delay(kTransitionDelay);
    if (!alive || !current(epoch)) {
        co_return;
    }
    if (state().kind() == AppFlow::Kind::dozizeri) {
        throw core::UnhandledStateError(state().toString());
    }
    benchMark("dozizeri_state");
    setState(AppFlow::dozizeri());
}

void AppFlowController::enterAuthFlow()
{
    core::spawn(enterAuthFlowAsync(), "enter the sign-in window", logger);
}

void AppFlowController::enterDozizeri()
{
    core::spawn(enterDozizeriAsync(), "enter the main window", logger);
}

// ---- the Qt window ------------------------------------------------------------

struct QtWindowShell::Impl {
    // Not an owner: the pointer turns null when the widget is destroyed, and the calls below then
    // return early.
    QPointer<QWidget> window;
};

void QtWindowShell::attach(QWidget* window)
{
    d->window = window;
}

QWidget* QtWindowShell::window() const
{
    return d->window.data();
}

void QtWindowShell::ensureInitialized()
{
    if (QGuiApplication::instance() == nullptr) {
        throw std::runtime_error("the UI toolkit is not initialised");
    }
}

void QtWindowShell::applyOptions(const WindowOptions& o)
{
    QWidget* w = d->window;
    if (w == nullptr) {
        return;
    }
    const bool wasVisible = w->isVisible();
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::FramelessWindowHint, o.titleBarHidden);
    flags.setFlag(Qt::WindowStaysOnTopHint, o.alwaysOnTop);
    // A tool window is what keeps a window out of the taskbar.
    flags.setFlag(Qt::Tool, !o.shownInTaskbar);
    // Setting unchanged flags would still hide a visible window, so the call is skipped when
    // nothing differs.
    if (flags != w->windowFlags()) {
        w->setWindowFlags(flags);
    }
    if (w->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) {
        w->setWindowState(Qt::WindowNoState);
    }
    // The minimum goes down before a resize so that the main window's
    // minimum never blocks the step down to the sign-in size.
    w->setMinimumSize(0, 0);
    w->resize(o.size);
    if (o.centred) {
        centre();
    }
    w->setMinimumSize(o.minimumSize);
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, o.backgroundColor);
    w->setPalette(palette);
    w->setWindowTitle(o.title);
    // Changing the flags hides a native window; it is shown again as it was.
    if (wasVisible && !w->isVisible()) {
        w->show();
    }
}

void QtWindowShell::setSize(QSize size)
{
    if (QWidget* w = d->window) {
        // Qt will not resize a widget below its minimum. With a minimum of 1152 x 720, a step to
        // 478 x 296 clears it first; right after applyOptions() with the sign-in options the
        // minimum already equals the size, so it stays.
        if (w->minimumWidth() > size.width() || w->minimumHeight() > size.height()) {
            w->setMinimumSize(0, 0);
        }
        w->resize(size);
    }
}

void QtWindowShell::centre()
{
    QWidget* w = d->window;
    if (w == nullptr) {
        return;
    }
    QScreen* screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // The frame includes the title bar and borders, so the window is centred as the user sees it,
    // clear of panels. A 1152 x 720 frame in a 1920 x 1040 area at the origin lands at (384, 160).
    const QRect available = screen->availableGeometry();
    QRect frame = w->frameGeometry();
    frame.moveCenter(available.center());
    w->move(frame.topLeft());
}

const core::Provider<WindowShell> windowShellProvider{
    "windowShellProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<WindowShell> { return std::make_unique<QtWindowShell>(); }};

const core::Provider<AppFlowController> appFlowProvider{
    "appFlowProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<AppFlowController> {
        logger.fine("building AppFlowController instance");
        return std::make_unique<AppFlowController>(ref.read(core::clockProvider), ref.read(windowShellProvider));
    }};

} // namespace qh::app

#pragma once
// The top-level flow: which of the three full-window pages the app shows,
// and the shape of the one window for each.

#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/screens/sign_in_port.h"

#include <QColor>
#include <QSize>
#include <QString>

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace qh::core {
class Clock;
}

namespace qh::app {

class AppFlow {
public:
    enum class Kind { landing, auth, dozizeri };

    static AppFlow landing() { return AppFlow(Kind::landing); }
    static AppFlow auth() { return AppFlow(Kind::auth); }
    static AppFlow dozizeri() { return AppFlow(Kind::dozizeri); }

    Kind kind() const { return m_kind; }
    // "AppFlow.landing()", "AppFlow.auth()", "AppFlow.dozizeri()".
    std::string toString() const;
    std::size_t hash() const { return static_cast<std::size_t>(m_kind); }
    bool operator==(const AppFlow&) const = default;

private:
    explicit AppFlow(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

struct WindowOptions {
    QSize size;
    QSize minimumSize;
    bool centred = true;
    bool alwaysOnTop = false;
    QColor backgroundColor = Qt::black;
    bool shownInTaskbar = true;
    QString title;
    bool titleBarHidden = false;
    bool operator==(const WindowOptions&) const = default;
};

// The sign-in window: 478 x 296, always on top, no title bar.
WindowOptions authWindowOptions();
// The main window: 1152 x 720 with its normal title bar.
WindowOptions mainWindowOptions();

// The platform calls that shape the app's one window. Each throws when the
// window manager fails; the transition then ends at that step.
class WindowShell {
public:
    virtual ~WindowShell() = default;
    // The UI toolkit and the window manager are ready for the calls below.
    virtual void ensureInitialized() = 0;
    // Waits until the window can be shown, then applies every option in
    // order; it neither shows, hides nor focuses the window.
    virtual void applyOptions(const WindowOptions& options) = 0;
    virtual void setSize(QSize size) = 0;
    virtual void centre() = 0;
};

class AppFlowController : public core::StateHolder<AppFlow>, public ui::FlowNavigator {
public:
    static constexpr std::chrono::milliseconds kTransitionDelay{500};

    AppFlowController(std::shared_ptr<core::Clock> clock, std::shared_ptr<WindowShell> window,
                      QObject* parent = nullptr);

    // The page changes at once; the window takes the sign-in shape 500 ms later.
    QCoro::Task<void> enterAuthFlowAsync();
    // The window takes the main shape first; the page changes 500 ms later.
    // From dozizeri it fails with "unhandled AppFlow.dozizeri()" after the
    // reshaping and the wait.
    QCoro::Task<void> enterDozizeriAsync();

    // Started without waiting; a failure goes to the crash reporter.
    void enterAuthFlow() override;
    void enterDozizeri() override;

private:
    // Bumped whenever a transition towards the other page is requested, so
    // that a step still waiting for an earlier request (a main window that
    // was about to open when the user signed out) never undoes a later one.
    std::uint64_t begin(AppFlow::Kind target);
    bool current(std::uint64_t epoch) const { return epoch == m_epoch; }

    std::shared_ptr<core::Clock> m_clock;
    std::shared_ptr<WindowShell> m_window;
    std::uint64_t m_epoch = 0;
    AppFlow::Kind m_lastTarget = AppFlow::Kind::landing;
};

// The window shell of the root view; without an attached window every call
// does nothing, so the flow also runs headless.
class QtWindowShell final : public WindowShell {
public:
    void attach(QWidget* window);
    QWidget* window() const;

    void ensureInitialized() override;
    void applyOptions(const WindowOptions& options) override;
    void setSize(QSize size) override;
    void centre() override;

private:
    struct Impl;
    std::shared_ptr<Impl> d = std::make_shared<Impl>();
};

extern const core::Provider<WindowShell> windowShellProvider;
extern const core::Provider<AppFlowController> appFlowProvider;

} // namespace qh::app

template<>
struct std::hash<qh::app::AppFlow> {
    std::size_t operator()(const qh::app::AppFlow& f) const noexcept { return f.hash(); }
};

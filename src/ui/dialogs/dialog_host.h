#pragma once
// Dialogs as routes over the window, not as windows of their own: the host
// is a child of the root window that covers it while a dialog is open. Each
// route dims the window with its barrier (black at 54 %), shows one page in
// the dialog shell, fades and scales in over 150 ms and out over 75 ms, and a
// click on the barrier closes it with no result, as Escape does. While a
// route is open, Tab and Shift+Tab go round its page's controls and never
// reach the window behind; when the last route leaves, focus goes back to
// where it was before the first opened. Being inside the window keeps
// dialogs where the user looks on every platform, Xvfb without a window
// manager included.

#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/theme.h"

#include <QColor>
#include <QMargins>
#include <QPixmap>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace qh::ui {

class DialogShell;
struct ToastPlacement;

struct DialogOptions {
    enum class Transition {
        fadeScale, // the modal dialog route
        slideUp,   // showSlideDialog: fades in while it slides up 50 px, ease-out
    };
    Transition transition = Transition::fadeScale;
    bool barrierDismissible = true;
    QColor barrierColor = theme::withOpacity(theme::color(theme::Roles::backdrop), 138.0 / 255.0); // black at 54 %
    std::chrono::milliseconds enterDuration{150};
    std::chrono::milliseconds exitDuration{75};
    // Wrap the page in the dialog shell (margin 12, surface box, radius 8).
    bool shell = true;
    // Where the page sits inside the window less the margins (12 each by default).
    Qt::Alignment alignment = Qt::AlignCenter;
    std::optional<QMargins> margins;
};

class DialogRoute : public QWidget {
    Q_OBJECT
public:
    QWidget* page() const { return m_page; }
    // Open and not closing: an asynchronous action that ends later toasts and
    // closes only while this holds.
    bool isMounted() const { return !m_closing; }
    // Turns false when the close starts: what an asynchronous action of the
    // page checks after each await before it toasts or closes.
    core::AliveGuard guard() const { return m_open.guard(); }
    // Pops the route. The first close wins; later ones do nothing.
    void close(const QVariant& result = {});
    const QVariant& result() const { return m_result; }

    // The route a widget of a page belongs to, or nullptr.
    static DialogRoute* of(const QWidget* widget);

Q_SIGNALS:
    // The close started (the exit animation runs from here).
    void closed(const QVariant& result);
    // The route left the window.
    void finished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class DialogHost;
    DialogRoute(QWidget* page, DialogOptions options, QWidget* host);
    void start();
    void placeContent();
    void takeSnapshot();
    bool onBarrier(const QPoint& pos) const;

    DialogOptions m_options;
    QWidget* m_page;
    QWidget* m_content; // the shell, or the page itself
    QVariantAnimation* m_animation;
    QPixmap m_snapshot;
    qreal m_progress = 0.0;
    bool m_closing = false;
    core::AliveToken m_open;
    bool m_pressOnBarrier = false;
    QVariant m_result;
};

// The guard of the route that a widget of a page belongs to (false without
// one), taken before an asynchronous dialog action's first await.
core::AliveGuard routeGuard(const QWidget* insideDialog);

class DialogHost : public QWidget {
    Q_OBJECT
public:
    // The host of a widget's window, or nullptr when the window has none.
    static DialogHost* of(const QWidget* context);

    core::ProviderContainer& container() const { return m_container; }
    DialogRoute* push(QWidget* page, DialogOptions options = {});
    // Routes that are open and not closing, oldest first.
    std::vector<DialogRoute*> openRoutes() const;

    // Covers `window` from now on; one host per window.
    DialogHost(QWidget* window, core::ProviderContainer& container);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void routeFinished(DialogRoute* route);

    core::ProviderContainer& m_container;
    std::vector<QPointer<DialogRoute>> m_routes;
    // Where focus was when the first open route came.
    QPointer<QWidget> m_focusBefore;
};

// Opens a page as a modal route over the context's window. The page decides
// its own size. Throws std::logic_error when the window has no host.
DialogRoute* showDialog(QWidget* context, QWidget* page, DialogOptions options = {});
// The slide-in route of full-width dialogs (workspaces, credits).
DialogRoute* showSlideDialog(QWidget* context, QWidget* page);
// The same route with the page placed at a corner of the window.
DialogRoute* showSlideDialog(QWidget* context, QWidget* page, Qt::Alignment alignment, QMargins margins);

// The frame of every dialog: a box in the surface colour with radius 8 around
// one page; a change of the page's size resizes the box over 300 ms.
class DialogShell : public QWidget {
    Q_OBJECT
public:
    explicit DialogShell(QWidget* page, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QWidget* page() const { return m_page; }

Q_SIGNALS:
    void sizeAnimated();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_page;
    QVariantAnimation* m_resize;
};

// Puts the dialog host and the toast stack over a root window.
void installOverlays(QWidget* window, core::ProviderContainer& container, const ToastPlacement& placement);

} // namespace qh::ui

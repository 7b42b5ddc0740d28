/*
 * Shows modal pages over a window. A host child covers the window and keeps the stack of routes;
 * each route dims the background, places one page, usually inside a rounded shell, and animates it
 * in and out. During both animations the real page is hidden and a snapshot is painted, so a
 * snapshot must be taken before the page is hidden. Closing happens in two stages: closed is
 * emitted at once with the result, finished only after the exit, when the host drops the route and
 * restores focus.
 */
#include "ui/dialogs/dialog_host.h"

#include "core/logger.h"
#include "ui/theme.h"
#include "ui/widgets/toast_stack.h"

#include <QApplication>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVariantAnimation>

#include <algorithm>
#include <stdexcept>

QH_LOGGER("dialog_host");

namespace qh::ui {

namespace {

constexpr int kShellMargin = 12;
constexpr int kSlideOffset = 50;

// Layouts of a widget that has never been shown are not active yet; a
// snapshot taken before the first show needs them.
void activateLayouts(QWidget* widget)
{
    if (widget->layout()) {
        widget->layout()->activate();
    }
    // Parents go first, since activating a layout gives the children the sizes their own layouts
    // then divide.
    for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        activateLayouts(child);
    }
}

} // namespace

// --- DialogShell -------------------------------------------------------------

DialogShell::DialogShell(QWidget* page, QWidget* parent)
    : QWidget(parent), m_page(page), m_resize(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("DialogShell"));
    setAttribute(Qt::WA_TranslucentBackground);
    page->setParent(this);
    // The shell has no layout of its own, so it watches the page for layout requests to learn that
    // its wanted size changed.
    page->installEventFilter(this);
    m_resize->setDuration(300);
    m_resize->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_resize, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const QSize size = v.toSize();
        const QPoint centre = geometry().center();
        // Growing around the current centre keeps the dialog in place; the page is resized along
        // with the shell on every step.
        QRect r(QPoint(), size);
        r.moveCenter(centre);
        setGeometry(r);
        m_page->setGeometry(QRect(QPoint(), size));
    });
    connect(m_resize, &QVariantAnimation::finished, this, &DialogShell::sizeAnimated);
    m_page->setGeometry(QRect(QPoint(), sizeHint()));
    resize(sizeHint());
}

QSize DialogShell::sizeHint() const
{
    QSize s = m_page->sizeHint();
    if (m_page->hasHeightForWidth() && s.width() > 0) {
        s.setHeight(m_page->heightForWidth(s.width()));
    }
    // Page limits win over the hint. A page fixed at 400 x 190 with a hint of 350 x 210 becomes
    // 400 x 210, then 400 x 190.
    return s.expandedTo(m_page->minimumSize()).boundedTo(m_page->maximumSize());
}

bool DialogShell::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_page && event->type() == QEvent::LayoutRequest) {
        const QSize target = sizeHint();
        // Repeated requests for the size already being animated to are ignored, so they don't
        // restart the animation. A new target starts from the size reached so far; a hidden shell
        // jumps straight to it.
        if (target != size() && (m_resize->state() != QAbstractAnimation::Running || m_resize->endValue() != target)) {
            m_resize->stop();
            m_resize->setStartValue(size());
            m_resize->setEndValue(target);
            if (isVisible()) {
                m_resize->start();
            } else {
                m_page->setGeometry(QRect(QPoint(), target));
                resize(target);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DialogShell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(theme::kDark.surface));
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- DialogRoute -------------------------------------------------------------

DialogRoute::DialogRoute(QWidget* page, DialogOptions options, QWidget* host)
    : QWidget(host), m_options(options), m_page(page), m_content(nullptr), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("DialogRoute"));
    setAccessibleName(QStringLiteral("Dismiss"));
    setFocusPolicy(Qt::StrongFocus);
    if (options.shell) {
        m_content = new DialogShell(page, this);
    } else {
        page->setParent(this);
        m_content = page;
        // Without a shell, placeContent reads this size back, so it has to be set here.
        m_content->resize(page->sizeHint());
    }
    m_content->hide();
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_progress = v.toReal();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        // Entrance and exit share this handler and m_closing tells them apart. Deletion is
        // deferred because the route's own animation is still emitting the signal.
        if (m_closing) {
            hide();
            Q_EMIT finished();
            deleteLater();
            return;
        }
        m_snapshot = QPixmap();
        m_content->show();
        // A page that wants a field focused at once makes it its focus proxy.
        m_page->setFocus(Qt::OtherFocusReason);
        update();
    });
}

DialogRoute* DialogRoute::of(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* route = qobject_cast<DialogRoute*>(const_cast<QWidget*>(w))) {
            return route;
        }
    }
    return nullptr;
}

void DialogRoute::start()
{
    // The order matters: the content is placed within the route's rect, the snapshot needs the
    // placed size, and the first paint needs the snapshot. The route holds the focus itself until
    // the page appears.
    setGeometry(parentWidget()->rect());
    placeContent();
    takeSnapshot();
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    m_animation->setDuration(static_cast<int>(m_options.enterDuration.count()));
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    m_animation->setDirection(QAbstractAnimation::Forward);
    m_animation->start();
}

core::AliveGuard routeGuard(const QWidget* insideDialog)
{
    const DialogRoute* route = DialogRoute::of(insideDialog);
    return route != nullptr ? route->guard() : core::AliveGuard();
}

void DialogRoute::close(const QVariant& result)
{
    // Further calls are ignored, so closed is emitted once and the first result stands.
    if (m_closing) {
        return;
    }
    m_closing = true;
    m_open.kill();
    m_result = result;
    m_animation->stop();
    // If the entrance is still running, the page is hidden and its existing snapshot serves for
    // the exit too.
    if (m_content->isVisible()) {
        takeSnapshot();
        m_content->hide();
    }
    Q_EMIT closed(result);
    m_animation->setDuration(static_cast<int>(m_options.exitDuration.count()));
    m_animation->setEasingCurve(QEasingCurve::InCubic);
    // Starts from the progress reached: a close at 0.4 fades from 0.4 to 0 rather than jumping to
    // full first.
    m_animation->setStartValue(m_progress);
    m_animation->setEndValue(0.0);
    m_animation->start();
}

void DialogRoute::placeContent()
{
    const QMargins margins = m_options.margins.value_or(
        QMargins(kShellMargin, kShellMargin, kShellMargin, kShellMargin));
    const QRect area = rect().marginsRemoved(margins);
    QSize size = m_content->size();
    if (auto* shell = qobject_cast<DialogShell*>(m_content)) {
        // The shell's current size may be halfway through a resize, so its wanted size is used.
        size = shell->sizeHint();
    }
    size = size.boundedTo(area.size());
    // In a 1000 x 700 route the default margins leave 976 x 676; a centred page of 400 x 190 lands
    // at (300, 255), and one 800 high is cut to 676.
    const QRect r = QStyle::alignedRect(layoutDirection(), m_options.alignment, size, area);
    m_content->setGeometry(r);
    if (auto* shell = qobject_cast<DialogShell*>(m_content)) {
        shell->page()->setGeometry(QRect(QPoint(), size));
    }
}

void DialogRoute::takeSnapshot()
{
    activateLayouts(m_content);
    m_snapshot = m_content->grab();
}

bool DialogRoute::onBarrier(const QPoint& pos) const
{
    // The content's geometry is set even while it is hidden, so this also works during the
    // animations.
    return !m_content->geometry().contains(pos);
}

void DialogRoute::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeContent();
}

void DialogRoute::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QColor barrier = m_options.barrierColor;
    barrier.setAlphaF(static_cast<float>(barrier.alphaF() * m_progress));
    p.fillRect(rect(), barrier);
    // A visible page paints itself, and the snapshot is dropped once the entrance ends.
    if (m_content->isVisible() || m_snapshot.isNull()) {
        return;
    }
    // The entrance and the exit paint a picture of the page, so its layout
    // never sees the scaled size.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setOpacity(m_progress);
    const QRectF target = m_content->geometry();
    if (m_options.transition == DialogOptions::Transition::slideUp) {
        // At progress 0.4 the picture sits 50 * 0.6 = 30 pixels below its final place.
        p.drawPixmap(target.translated(0, kSlideOffset * (1.0 - m_progress)), m_snapshot, QRectF(m_snapshot.rect()));
    } else {
        // At progress 0.5 the scale is 0.95, so a 400 x 190 page is drawn at 380 x 180.5 around
        // the same centre.
        const qreal scale = 0.9 + 0.1 * m_progress;
        QRectF scaled(0, 0, target.width() * scale, target.height() * scale);
        scaled.moveCenter(target.center());
        p.drawPixmap(scaled, m_snapshot, QRectF(m_snapshot.rect()));
    }
}

void DialogRoute::mousePressEvent(QMouseEvent* event)
{
    m_pressOnBarrier = onBarrier(event->position().toPoint());
    event->accept();
}

void DialogRoute::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Press and release must both hit the barrier: dragging out of the page, as when selecting
    // text, does not close it.
    if (m_pressOnBarrier && onBarrier(event->position().toPoint()) && m_options.barrierDismissible) {
        logger.fine("barrier tapped");
        close();
    }
    m_pressOnBarrier = false;
}

// Keeps Tab inside the dialog. It returns true on every path, so Qt never moves the focus on to
// the widgets behind.
bool DialogRoute::focusNextPrevChild(bool next)
{
    // The controls of the page in focus order; the window's chain holds them
    // among everything else.
    std::vector<QWidget*> chain;
    // The chain is a ring through the whole window; the bound only guards
    // against a ring the route is not on.
    int left = 100000;
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this && left > 0; w = w->nextInFocusChain(), --left) {
        // Controls with a focus proxy are skipped, as they would only pass the focus to another
        // widget. During the entrance the hidden page yields no controls and the route keeps the
        // focus.
        if (m_content->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled()
            && (w->focusPolicy() & Qt::TabFocus) != 0 && w->focusProxy() == nullptr) {
            chain.push_back(w);
        }
    }
    if (chain.empty() || m_closing) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    QWidget* current = QApplication::focusWidget();
    const auto at = std::find(chain.begin(), chain.end(), current);
    std::size_t index = 0;
    if (at == chain.end()) {
        index = next ? 0 : chain.size() - 1;
    } else {
        const auto i = static_cast<std::size_t>(at - chain.begin());
        // Wraps at both ends: with three controls, forward from 2 gives 0 and back from 0 gives (0
        // + 3 - 1) % 3 = 2. Adding the size first keeps the unsigned value from going below zero.
        index = next ? (i + 1) % chain.size() : (i + chain.size() - 1) % chain.size();
    }
    chain[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DialogRoute::keyPressEvent(QKeyEvent* event)
{
    // Escape follows the same option as the barrier, so a dialog that refuses outside clicks
    // refuses it too.
    if (event->key() == Qt::Key_Escape && m_options.barrierDismissible) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- DialogHost --------------------------------------------------------------

DialogHost::DialogHost(QWidget* window, core::ProviderContainer& container) : QWidget(window), m_container(container)
{
    setObjectName(QStringLiteral("DialogHost"));
    setGeometry(window->rect());
    // A child widget does not follow its window's size by itself; the filter passes on the
    // resizes.
    window->installEventFilter(this);
    hide();
}

DialogHost* DialogHost::of(const QWidget* context)
{
    if (!context) {
        return nullptr;
    }
    QWidget* window = context->window();
    if (auto* self = qobject_cast<DialogHost*>(window)) {
        return self;
    }
    return window->findChild<DialogHost*>(QString(), Qt::FindDirectChildrenOnly);
}

DialogRoute* DialogHost::push(QWidget* page, DialogOptions options)
{
    if (openRoutes().empty()) {
        QWidget* focused = QApplication::focusWidget();
        // Saved only when no dialog is open, so stacked dialogs keep the original widget. Focus
        // inside the host is not saved, because that widget leaves with its dialog.
        m_focusBefore = focused != nullptr && !isAncestorOf(focused) ? focused : nullptr;
    }
    auto* route = new DialogRoute(page, options, this);
    m_routes.emplace_back(route);
    connect(route, &DialogRoute::finished, this, [this, route] { routeFinished(route); });
    // The host needs its full size before route->start(), which copies the parent's rect and
    // places the page in it.
    setGeometry(parentWidget()->rect());
    show();
    raise();
    // Toasts stay above dialogs: a consent dialog's toast shows while the
    // dialog leaves.
    for (QWidget* sibling : parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (sibling->property("qhAboveDialogs").toBool()) {
            sibling->raise();
        }
    }
    route->start();
    return route;
}

std::vector<DialogRoute*> DialogHost::openRoutes() const
{
    std::vector<DialogRoute*> out;
    for (const auto& r : m_routes) {
        // Routes playing their exit remain in m_routes but are left out here.
        if (r && r->isMounted()) {
            out.push_back(r.data());
        }
    }
    return out;
}

void DialogHost::routeFinished(DialogRoute* route)
{
    std::erase_if(m_routes, [route](const QPointer<DialogRoute>& r) { return !r || r.data() == route; });
    // The host stays visible until the last exit has ended, or that animation would be cut off.
    // The earlier widget gets the focus back only if it can still take it; with routes left, the
    // topmost one does.
    if (m_routes.empty()) {
        hide();
        if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled()) {
            m_focusBefore->setFocus(Qt::OtherFocusReason);
        }
        m_focusBefore = nullptr;
    } else if (m_routes.back()) {
        m_routes.back()->setFocus(Qt::OtherFocusReason);
    }
}

bool DialogHost::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        for (const auto& r : m_routes) {
            if (r) {
                // Resizing a route makes its resizeEvent place the page again.
                r->setGeometry(rect());
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

DialogRoute* showDialog(QWidget* context, QWidget* page, DialogOptions options)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        // The page belongs to this call from the start, so it is freed before the throw and
        // callers need no cleanup.
        delete page;
        throw std::logic_error("showDialog: the window has no dialog host");
    }
    return host->push(page, options);
}

DialogRoute* showSlideDialog(QWidget* context, QWidget* page)
{
    // A general dialog route: the page as it is (no shell), a barrier that
    // closes, 200 ms in and out.
    DialogOptions o;
    o.transition = DialogOptions::Transition::slideUp;
    o.enterDuration = std::chrono::milliseconds(200);
    o.exitDuration = std::chrono::milliseconds(200);
    o.shell = false;
    return showDialog(context, page, o);
}

DialogRoute* showSlideDialog(QWidget* context, QWidget* page, Qt::Alignment alignment, QMargins margins)
{
    DialogOptions o;
    o.transition = DialogOptions::Transition::slideUp;
    o.enterDuration = std::chrono::milliseconds(200);
    o.exitDuration = std::chrono::milliseconds(200);
    o.shell = false;
    o.alignment = alignment;
    // Set margins replace the default ones in placeContent, so zero margins let the page touch the
    // window's edge.
    o.margins = margins;
    return showDialog(context, page, o);
}

void installOverlays(QWidget* window, core::ProviderContainer& container, const ToastPlacement& placement)
{
    // The window owns the host as its direct child, which is where DialogHost::of looks; this must
    // run before the first showDialog.
    new DialogHost(window, container);
    new ToastStack(window, container, placement);
}

} // namespace qh::ui

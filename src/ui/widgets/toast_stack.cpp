/*
 * Toasts fade in, count down, fade out and leave a column that keeps itself at one corner of its
 * window. ToastStack::add() starts a toast's fade and its countdown; hovering stops the countdown,
 * and leaving resumes it with the time left. A due countdown or a caller reaches dismiss(), whose
 * fade ends in ToastStack::remove(), which deletes the toast. A countdown is a coroutine that is
 * never cancelled, so m_generation marks which wait still counts.
 */
#include "ui/widgets/toast_stack.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

QH_LOGGER("toast_stack");

namespace qh::ui {

namespace chr = std::chrono;

// --- Toast -------------------------------------------------------------------

Toast::Toast(ToastStack& stack, QWidget* content, std::optional<chr::milliseconds> autoClose, QMargins cardInset,
             int outerMargin)
    : QWidget(nullptr), m_stack(stack), m_clock(stack.container().read(core::clockProvider)), m_autoClose(autoClose),
      m_card(new QWidget(this)), m_opacity(new QGraphicsOpacityEffect(this)), m_fade(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("Toast"));
    setAttribute(Qt::WA_Hover);
    if (autoClose) {
        m_remaining = *autoClose;
    }
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(outerMargin, outerMargin, outerMargin, outerMargin);
    outer->addWidget(m_card);
    m_card->setObjectName(QStringLiteral("ToastCard"));
    m_card->setMinimumHeight(64);
    auto* inner = new QVBoxLayout(m_card);
    inner->setContentsMargins(cardInset);
    inner->addWidget(content);

    m_opacity->setOpacity(0.0);
    setGraphicsEffect(m_opacity);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(static_cast<int>(stack.placement().showDuration.count()));
    m_fade->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { m_opacity->setOpacity(v.toReal()); });
    // One animation serves both entry and exit, so m_dismissed tells which of them has just ended.
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        if (m_dismissed) {
            m_stack.remove(this);
            return;
        }
        // A fully shown toast needs no effect; it only slows painting.
        m_opacity->setEnabled(false);
    });
}

Toast::~Toast() = default;

void Toast::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::surfaceVariantOrSurface());
    p.drawRoundedRect(QRectF(m_card->geometry()), 6, 6);
}

chr::milliseconds Toast::remaining() const
{
    auto left = m_remaining;
    if (m_runningSince) {
        left -= chr::duration_cast<chr::microseconds>(m_clock->now() - *m_runningSince);
    }
    // The subtraction can pass zero when a wait resumes late, hence the clamp.
    return chr::duration_cast<chr::milliseconds>(std::max(left, chr::microseconds(0)));
}

// Called from add() and leaveEvent(); a set m_runningSince marks a running countdown, so a second
// call starts no second wait.
void Toast::runTimer()
{
    if (!m_autoClose || m_paused || m_dismissed || m_runningSince) {
        return;
    }
    m_runningSince = m_clock->now();
    // Rounded up so the toast never closes early: 3000 ms hovered after 1200.4 ms leaves 1,799,600
    // µs, which waits 1800 ms, not 1799.
    const auto wait = chr::ceil<chr::milliseconds>(m_remaining);
    spawn(closeWhenDue(this, aliveGuard(this), m_clock, ++m_generation, wait), "toast auto-close", logger);
}

void Toast::pauseTimer()
{
    if (m_runningSince) {
        m_remaining -= chr::duration_cast<chr::microseconds>(m_clock->now() - *m_runningSince);
        m_runningSince.reset();
    }
    ++m_generation; // the pending wait no longer counts
}

// Static, with its own copies of the guard and the clock, because the toast may be deleted during
// the wait; self may be touched only after the guard is tested. A wait started with generation 1
// ends quietly after a hover and a leave, which raise the counter to 2 and 3.
QCoro::Task<void> Toast::closeWhenDue(Toast* self, core::AliveGuard alive, std::shared_ptr<core::Clock> clock,
                                      std::uint64_t generation, chr::milliseconds wait)
{
    co_await clock->delay(wait);
    if (!alive || self->m_generation != generation) {
        co_return;
    }
    self->m_runningSince.reset();
    self->m_remaining = chr::microseconds(0);
    self->dismiss();
}

void Toast::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_paused = true;
    pauseTimer();
    Q_EMIT hoverChanged(true);
}

void Toast::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_paused = false;
    runTimer();
    Q_EMIT hoverChanged(false);
}

void Toast::dismiss()
{
    if (m_dismissed) {
        return;
    }
    // Set before the signal, so a slot that calls dismiss() again does nothing.
    m_dismissed = true;
    ++m_generation;
    m_runningSince.reset();
    Q_EMIT dismissed();
    // The effect was switched off once the toast was fully shown; without it the exit would be
    // invisible.
    m_opacity->setEnabled(true);
    m_fade->stop();
    // A toast dismissed during its entry leaves from the opacity it has, say 0.4, without a jump
    // to 1.
    m_fade->setStartValue(m_opacity->opacity());
    m_fade->setEndValue(0.0);
    m_fade->setDuration(static_cast<int>(m_stack.placement().hideDuration.count()));
    m_fade->setEasingCurve(QEasingCurve::InCubic);
    m_fade->start();
}

// --- ToastStack --------------------------------------------------------------

ToastStack::ToastStack(QWidget* window, core::ProviderContainer& container, ToastPlacement placement)
    : QWidget(window), m_container(container), m_placement(placement), m_column(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("ToastStack"));
    setProperty("qhAboveDialogs", true);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    window->installEventFilter(this);
    hide();
}

// The search covers only the widget's own top-level window, so a widget in a separate dialog
// window does not find the main window's stack.
ToastStack* ToastStack::of(const QWidget* context)
{
    if (!context) {
        return nullptr;
    }
    QWidget* window = context->window();
    if (auto* self = qobject_cast<ToastStack*>(window)) {
        return self;
    }
    return window->findChild<ToastStack*>(QString(), Qt::FindDirectChildrenOnly);
}

void ToastStack::add(Toast* toast)
{
    toast->setParent(this);
    toast->setFixedWidth(m_placement.width);
    const bool top = m_placement.corner == Qt::TopLeftCorner || m_placement.corner == Qt::TopRightCorner;
    // The newest toast sits nearest the corner.
    if (top) {
        m_column->insertWidget(0, toast);
    } else {
        m_column->addWidget(toast);
    }
    show();
    raise();
    toast->show();
    place();
    toast->m_fade->start();
    toast->runTimer();
}

std::vector<Toast*> ToastStack::toasts() const
{
    std::vector<Toast*> out;
    for (int i = 0; i < m_column->count(); ++i) {
        if (auto* t = qobject_cast<Toast*>(m_column->itemAt(i)->widget()); t && !t->isDismissed()) {
            out.push_back(t);
        }
    }
    return out;
}

void ToastStack::clear()
{
    // Collected first, because remove() takes items out of the column being walked.
    std::vector<Toast*> all;
    for (int i = 0; i < m_column->count(); ++i) {
        if (auto* t = qobject_cast<Toast*>(m_column->itemAt(i)->widget())) {
            all.push_back(t);
        }
    }
    for (Toast* t : all) {
        t->dismiss();
        // The fade is stopped before its end, so it never removes the toast again.
        t->m_fade->stop();
        remove(t);
    }
}

void ToastStack::remove(Toast* toast)
{
    m_column->removeWidget(toast);
    toast->hide();
    // Deleted later because the call can come from a signal of the toast's own animation.
    toast->deleteLater();
    if (m_column->isEmpty()) {
        hide();
    }
    place();
}

void ToastStack::place()
{
    QWidget* window = parentWidget();
    if (!window) {
        return;
    }
    m_column->activate();
    const int w = m_placement.width;
    // Wrapped text makes the height depend on the width, so heightForWidth() is preferred. In a
    // 1000 by 800 window, a column 400 wide and 120 high at the bottom right with margin 0 goes to
    // (600, 680).
    const int h = std::min(m_column->hasHeightForWidth() ? m_column->heightForWidth(w) : m_column->sizeHint().height(),
                           window->height());
    const int m = m_placement.margin;
    const bool right = m_placement.corner == Qt::TopRightCorner || m_placement.corner == Qt::BottomRightCorner;
    const bool top = m_placement.corner == Qt::TopLeftCorner || m_placement.corner == Qt::TopRightCorner;
    const int x = right ? window->width() - w - m : m;
    const int y = top ? m : window->height() - h - m;
    setGeometry(x, y, w, h);
}

bool ToastStack::event(QEvent* event)
{
    // A toast that changes height leads to this request; placing again keeps the column at its
    // corner.
    if (event->type() == QEvent::LayoutRequest) {
        const bool handled = QWidget::event(event);
        place();
        return handled;
    }
    return QWidget::event(event);
}

bool ToastStack::eventFilter(QObject* watched, QEvent* event)
{
    // The stack positions itself over the window, so it has to follow the window's resizes here.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qh::ui

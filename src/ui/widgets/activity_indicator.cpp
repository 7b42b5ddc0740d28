/*
 * Draws a ring of ticks whose opacity falls with their distance behind the leading one. The timer
 * only advances m_step and requests a repaint; paintEvent works out every tick's angle and opacity
 * from that one counter. The show and hide events start and stop the timer.
 */
#include "ui/widgets/activity_indicator.h"

#include "ui/theme.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace qh::ui {

namespace {

// The ticks' colour (each drawn at its own opacity).
constexpr std::uint32_t kTick = 0xFFEBEBF5;
constexpr int kTicks = 12;
}

ActivityIndicator::ActivityIndicator(qreal radius, QWidget* parent)
    : QWidget(parent), m_radius(radius), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Integer division gives 83 ms a step, so a full round takes 996 ms.
    m_timer->setInterval(1000 / kTicks);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kTicks;
        update();
    });
}

QSize ActivityIndicator::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(m_radius * 2));
    return {side, side};
}

void ActivityIndicator::showEvent(QShowEvent*)
{
    m_timer->start();
}

void ActivityIndicator::hideEvent(QHideEvent*)
{
    m_timer->stop();
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    const qreal tickWidth = m_radius / 5.0;
    const QRectF tick(-tickWidth / 2, -m_radius, tickWidth, m_radius / 2.0);
    for (int i = 0; i < kTicks; ++i) {
        // Steps since tick i led. Adding kTicks keeps the left side of % from going negative: step
        // 0 and tick 11 give age 1.
        const int age = (m_step - i + kTicks) % kTicks;
        QColor c = theme::color(kTick);
        // Age 0 is opaque and age 11, the oldest, still has opacity 0.2.
        c.setAlphaF(1.0 - 0.8 * age / (kTicks - 1.0));
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.save();
        p.rotate(360.0 * i / kTicks);
        p.drawRoundedRect(tick, tickWidth / 2, tickWidth / 2);
        p.restore();
    }
}

} // namespace qh::ui

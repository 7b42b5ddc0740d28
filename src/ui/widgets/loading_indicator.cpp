/*
 * Turns a looping animation from 0 to 1 into an arc moving over a full ring. Showing the widget
 * starts the animation and hiding it stops it; each new value is stored as the phase and asks for
 * a repaint, and paintEvent works out the arc from that phase alone. CenteredLoading only places
 * one such indicator in a grid cell.
 */
#include "ui/widgets/loading_indicator.h"

#include "ui/theme.h"

#include <QGridLayout>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace qh::ui {

namespace {
constexpr int kDiameter = 36;
constexpr int kStroke = 4;
constexpr int kCycleMs = 1333;
} // namespace

LoadingIndicator::LoadingIndicator(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setAccessibleName(QStringLiteral("loading"));
    setFixedSize(kDiameter, kDiameter);
    setAttribute(Qt::WA_TranslucentBackground);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(kCycleMs);
    // A loop count of -1 repeats until stop() is called.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_phase = v.toReal();
        update();
    });
}

QSize LoadingIndicator::sizeHint() const
{
    return {kDiameter, kDiameter};
}

bool LoadingIndicator::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void LoadingIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A stopped animation starts again from 0, so an indicator shown anew begins with its shortest
    // arc.
    m_animation->start();
}

void LoadingIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_animation->stop();
}

void LoadingIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half the stroke falls outside the outline, so the inset is 4 / 2 + 1 = 3 pixels and the
    // ring's box is 30 x 30 within 36 x 36.
    const qreal inset = kStroke / 2.0 + 1;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);

    // The arc's length swells and shrinks once per cycle while the whole arc
    // turns, which reads as "working" without suggesting any progress.
    const qreal swell = 0.5 - 0.5 * std::cos(m_phase * 2 * M_PI);
    // The span runs from 20 degrees at phase 0 to 270 at phase 0.5, where swell is 1.
    const qreal spanDeg = 20 + 250 * swell;
    const qreal startDeg = -360 * m_phase * 1.5 - 180 * swell;

    QPen track(theme::color(theme::kDark.tertiaryContainer), kStroke);
    p.setPen(track);
    p.drawEllipse(box);
    QPen arc(theme::color(theme::kDark.primary), kStroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    // drawArc counts in sixteenths of a degree and takes a negative span as clockwise: 20 degrees
    // become -320.
    p.drawArc(box, static_cast<int>(startDeg * 16), static_cast<int>(-spanDeg * 16));
}

CenteredLoading::CenteredLoading(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new LoadingIndicator(this), 0, 0, Qt::AlignCenter);
}

} // namespace qh::ui

/*
 * Draws a progress bar from two fractions: m_target, the last value asked for, and m_shown, the
 * one on screen. setValue moves the target at once and starts the animation, whose steps write
 * m_shown and repaint.
 */
#include "ui/widgets/animated_progress_indicator.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace qh::ui {

AnimatedProgressIndicator::AnimatedProgressIndicator(qreal value, QColor background, QColor valueColor, int height,
                                                     qreal cornerRadius, QWidget* parent)
    : QWidget(parent), m_target(std::clamp(value, 0.0, 1.0)), m_shown(m_target), m_background(background),
      m_valueColor(valueColor), m_radius(cornerRadius), m_animation(new QVariantAnimation(this))
{
    setAccessibleName(QStringLiteral("Progress"));
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation->setDuration(90);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.toReal();
        update();
    });
}

void AnimatedProgressIndicator::setValue(qreal value)
{
    value = std::clamp(value, 0.0, 1.0);
    // Compared after clamping, so 1.2 following 1.0 counts as no change. Repeating the current
    // target leaves a running animation alone instead of restarting its 90 ms.
    if (value == m_target) {
        return;
    }
    m_target = value;
    setAccessibleDescription(QString::number(std::lround(value * 100)) + QLatin1Char('%'));
    // The new run starts from the width on screen, not from the old target, so the bar never
    // jumps: a change to 0.6 while 0.5 is shown on the way to 0.8 runs from 0.5 to 0.6.
    m_animation->stop();
    m_animation->setStartValue(m_shown);
    m_animation->setEndValue(value);
    m_animation->start();
}

void AnimatedProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    if (m_shown > 0) {
        p.setBrush(m_valueColor);
        p.drawRoundedRect(QRectF(0, 0, width() * m_shown, height()), m_radius, m_radius);
    }
}

} // namespace qh::ui

/*
 * Slides the box's fixed height to each new target, starting at zero height; asking for the
 * current target again changes nothing.
 */
#include "ui/screens/assets/height_box.h"

#include <QVariantAnimation>

namespace qh::ui::assets {

HeightBox::HeightBox(QWidget* parent) : QWidget(parent), m_animation(new QVariantAnimation(this))
{
    setFixedHeight(0);
    m_animation->setDuration(200);
    connect(
        m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setFixedHeight(v.toInt()); });
}

void HeightBox::setTargetHeight(int height)
{
    if (height == m_target) {
        return;
    }
    m_target = height;
    m_animation->stop();
    // Starting from the present height avoids a jump: at 40 on the way to 100, a new target of 0
    // runs from 40 down.
    m_animation->setStartValue(this->height());
    m_animation->setEndValue(height);
    m_animation->start();
}

} // namespace qh::ui::assets

/*
 * Turns Qt's enter and leave events into calls of the apply callback. Both go through setHovered,
 * which calls it only when the flag really changes; the constructor makes the first call itself.
 */
#include "ui/widgets/on_hover_show.h"

#include <QVBoxLayout>

namespace qh::ui {

OnHoverShow::OnHoverShow(Builder builder, Apply apply, QWidget* parent) : QWidget(parent), m_apply(std::move(apply))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_Hover);
    m_content = builder ? builder(this) : nullptr;
    if (m_content) {
        layout->addWidget(m_content);
    }
    // The content is null here when there is no builder or it returned null, so the callback must
    // cope with that.
    if (m_apply) {
        m_apply(m_content, m_hovered);
    }
}

void OnHoverShow::setHovered(bool hovered)
{
    if (m_hovered == hovered) {
        return;
    }
    m_hovered = hovered;
    if (m_apply) {
        m_apply(m_content, m_hovered);
    }
}

void OnHoverShow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void OnHoverShow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

} // namespace qh::ui

#include "ui/widgets/on_hover_show.h"

#include <QVBoxLayout>

namespace qh::ui {

OnHoverShow::OnHoverShow(Builder builder, QWidget* parent) : QWidget(parent), m_builder(std::move(builder))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setAttribute(Qt::WA_Hover);
    rebuild();
}

void OnHoverShow::rebuild()
{
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = m_builder ? m_builder(this, m_hovered) : nullptr;
    if (m_content) {
        layout()->addWidget(m_content);
        m_content->show();
    }
}

void OnHoverShow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    if (!m_hovered) {
        m_hovered = true;
        rebuild();
    }
}

void OnHoverShow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    if (m_hovered) {
        m_hovered = false;
        rebuild();
    }
}

} // namespace qh::ui

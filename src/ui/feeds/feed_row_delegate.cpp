#include "ui/feeds/feed_row_delegate.h"

#include "ui/theme.h"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace qh::ui::feeds {

int TextRowPainter::rowHeight(const QModelIndex&, int) const
{
    return m_height;
}

void TextRowPainter::paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const QRectF card = QRectF(rect).adjusted(0, 2, 0, -2);
    QPainterPath path;
    path.addRoundedRect(card, 8, 8);
    painter.fillPath(path, theme::color(hovered ? theme::kDark.tertiaryContainer : theme::kDark.surface));
    painter.setPen(theme::color(theme::Roles::feedText));
    painter.setFont(theme::font(theme::TextStyle::bodyMedium));
    painter.drawText(card.adjusted(16, 0, -16, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                      static_cast<int>(card.width()) - 32));
}

FeedRowDelegate::FeedRowDelegate(FeedRowPainter& painter, QObject* parent) : QStyledItemDelegate(parent), m_painter(painter)
{
}

void FeedRowDelegate::setGrid(QSize slot, QSize cell, int spacing)
{
    m_slot = slot;
    m_cell = cell;
    m_spacing = spacing;
    Q_EMIT sizeHintChanged({});
}

void FeedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QRect rect = option.rect;
    if (m_slot.isValid() && m_slot.width() > 0) {
        const int column = rect.x() / m_slot.width();
        rect = QRect(QPoint(column * (m_cell.width() + m_spacing), rect.y()), m_cell);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    m_painter.paint(*painter, rect, index, option.state.testFlag(QStyle::State_MouseOver));
    painter->restore();
}

QSize FeedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (m_slot.isValid()) {
        return m_slot;
    }
    // A list row takes the view's width, whatever it is by the time it is laid out.
    return {1, m_painter.rowHeight(index, option.rect.width())};
}

bool FeedRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint())) {
            m_painter.clicked(index, mouse->position().toPoint() - option.rect.topLeft());
            return true;
        }
    }
    return false;
}

} // namespace qh::ui::feeds

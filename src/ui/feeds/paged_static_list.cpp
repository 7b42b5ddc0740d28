/*
 * Keeps a list view exactly as tall as its rows: each insert, removal or reset in the model fixes
 * the height again, and wheel events are left to the widget around it.
 */
#include "ui/feeds/paged_static_list.h"

#include <QWheelEvent>

namespace qh::ui::feeds {

PagedStaticList::PagedStaticList(QWidget* parent) : QListView(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PagedStaticList::setModel(QAbstractItemModel* model)
{
    QListView::setModel(model);
    connect(model, &QAbstractItemModel::rowsInserted, this, &PagedStaticList::fitRows);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PagedStaticList::fitRows);
    connect(model, &QAbstractItemModel::modelReset, this, &PagedStaticList::fitRows);
    fitRows();
}

QSize PagedStaticList::sizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    // Item sizes are uniform, so row 0 stands for all: 5 rows of 40 pixels give 200, and an empty
    // list gives 0, as there is no frame.
    const int rowHeight = rows > 0 ? sizeHintForRow(0) : 0;
    return {QListView::sizeHint().width(), rows * std::max(rowHeight, 0) + 2 * frameWidth()};
}

void PagedStaticList::fitRows()
{
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

void PagedStaticList::wheelEvent(QWheelEvent* event)
{
    // The surrounding scroll view scrolls.
    event->ignore();
}

} // namespace qh::ui::feeds

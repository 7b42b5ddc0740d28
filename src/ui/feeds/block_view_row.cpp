/*
 * Lays out and paints the rows, the header and the loading placeholders of a block table, and
 * turns clicks on a row into a new shared selection. Header and placeholders take their columns
 * from blockColumnSpans, and the card follows the same rule through its layout: the first column
 * stretches, the others are fixed. A row stores no selected flag. A left release puts a new set
 * into the holder, whose subscribers repaint, and each row then derives its fill and corners from
 * that set and the current order of uids.
 */
#include "ui/feeds/block_view_row.h"

#include "core/logger.h"
#include "ui/theme.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace qh::ui::feeds {

QH_LOGGER("block_view_row");

namespace {

constexpr std::uint32_t kSelectedFill = theme::withOpacity(theme::kDark.primary, 0.3);
constexpr std::uint32_t kAlternateFill = theme::kDark.surface;
constexpr qreal kRadius = 8;
// The column titles over the rows.
constexpr std::uint32_t kColumnTitle = theme::withOpacity(theme::Roles::label, 0.2);

// Runs clockwise from just after the top left corner. Qt counts angles counter-clockwise from
// three o'clock, so each quarter turn is -90, and arcTo takes the box of the full circle, hence
// the sides of twice the radius. A radius of 0 skips the arc and leaves a square corner.
QPainterPath roundedPath(const QRectF& r, qreal top, qreal bottom)
{
    QPainterPath path;
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    if (top > 0) {
        path.arcTo(QRectF(r.right() - 2 * top, r.top(), 2 * top, 2 * top), 90, -90);
    }
    path.lineTo(r.right(), r.bottom() - bottom);
    if (bottom > 0) {
        path.arcTo(QRectF(r.right() - 2 * bottom, r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 0, -90);
    }
    path.lineTo(r.left() + bottom, r.bottom());
    if (bottom > 0) {
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bottom, 2 * bottom, 2 * bottom), 270, -90);
    }
    path.lineTo(r.left(), r.top() + top);
    if (top > 0) {
        path.arcTo(QRectF(r.left(), r.top(), 2 * top, 2 * top), 180, -90);
    }
    path.closeSubpath();
    return path;
}

} // namespace

std::vector<std::pair<int, int>> blockColumnSpans(const std::vector<BlockColumn>& columns, int left, int width)
{
    // The first column's own width is not read; it gets what the others leave. With left 12, width
    // 400 and later columns of 100 and 60, the spans are (12, 240), (252, 100) and (352, 60). When
    // the fixed columns need more than the width, the first shrinks to 0 and the rest run past the
    // right edge.
    int fixed = 0;
    for (std::size_t i = 1; i < columns.size(); ++i) {
        fixed += static_cast<int>(columns[i].width);
    }
    std::vector<std::pair<int, int>> spans;
    int x = left;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int w = i == 0 ? std::max(width - fixed, 0) : static_cast<int>(columns[i].width);
        spans.emplace_back(x, w);
        x += w;
    }
    return spans;
}

QPainterPath blockRowPath(const QRectF& rect, BlockCorners corners)
{
    return roundedPath(rect, corners.roundTop ? kRadius : 0, corners.roundBottom ? kRadius : 0);
}

QColor blockRowFill(bool selected, bool alternate)
{
    if (selected) {
        return theme::color(kSelectedFill);
    }
    // Transparent has alpha 0, which paintEvent takes as a sign to draw nothing.
    return alternate ? theme::color(kAlternateFill) : QColor(Qt::transparent);
}

void paintBlockShimmer(QPainter& painter, const QRect& rect, const std::vector<BlockColumn>& columns)
{
    const QRect inner = rect.adjusted(12, 0, -12, 0);
    const auto spans = blockColumnSpans(columns, inner.left(), inner.width());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto [x, w] = spans[i];
        const QRect cell = QRect(x, inner.top(), w, inner.height()).marginsRemoved(columns[i].insets);
        // 4 in from the cell's top and 12 in from its bottom.
        const QRectF bar = QRectF(cell).adjusted(0, 4, 0, -12);
        // Insets can use up a narrow cell; such a column gets no bar, but the later ones keep
        // their places.
        if (bar.width() <= 0 || bar.height() <= 0) {
            continue;
        }
        QPainterPath path;
        path.addRoundedRect(bar, 16, 16);
        painter.fillPath(path, theme::tertiaryOrSecondary());
    }
}

BlockViewCard::BlockViewCard(std::vector<BlockCell> cells, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        auto* box = new QWidget(this);
        auto* boxLayout = new QHBoxLayout(box);
        boxLayout->setContentsMargins(cells[i].insets);
        // A cell without a view still gets its box, so the columns after it do not shift.
        if (cells[i].view) {
            boxLayout->addWidget(cells[i].view);
        }
        // Stretch goes to the first cell only, which keeps the cells under the header's columns
        // when both are given the same widths.
        if (i == 0) {
            box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            layout->addWidget(box, 1);
        } else {
            box->setFixedWidth(static_cast<int>(cells[i].width));
            layout->addWidget(box, 0);
        }
    }
}

// The selection holder and the key state are kept by reference, so both must outlive the row. The
// uids come through a function because the order of rows can change after the row is built.
BlockViewRowBase::BlockViewRowBase(std::string uid, bool alternate, BlockSelectionHolder& selection, RowUids rowUids,
                                   const KeyState& keys, std::function<void(QPoint)> contextMenu, QWidget* parent)
    : QWidget(parent), m_uid(std::move(uid)), m_alternate(alternate), m_selection(selection),
      m_rowUids(std::move(rowUids)), m_keys(keys), m_contextMenu(std::move(contextMenu))
{
    setMinimumHeight(40);
    setFont(theme::font(theme::TextStyle::bodySmall));
    // Qt hands a widget's font and palette down to its children, so cell views without their own
    // settings show this dimmed text.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, theme::withOpacity(theme::textColor(theme::TextStyle::bodySmall), 0.6));
    setPalette(p);
    // Every row repaints when the selection changes: its neighbours decide its corners.
    m_selection.subscribe(this, [this](const BlockSelectionSet&) { update(); });
}

void BlockViewRowBase::setCard(BlockViewCard* card)
{
    // A widget holds one layout, so this is a one-time step for each row.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card->setParent(this);
    layout->addWidget(card);
}

bool BlockViewRowBase::isSelected() const
{
    return m_selection.state().contains(m_uid);
}

int BlockViewRowBase::rowIndex() const
{
    const auto uids = m_rowUids();
    const auto it = std::find(uids.begin(), uids.end(), m_uid);
    // A row whose uid has left the list gets -1, for which blockCorners answers with all corners
    // round.
    return it == uids.end() ? -1 : static_cast<int>(it - uids.begin());
}

BlockCorners BlockViewRowBase::corners() const
{
    return blockCorners(m_selection.state(), m_rowUids(), rowIndex());
}

QColor BlockViewRowBase::fill() const
{
    return blockRowFill(isSelected(), m_alternate);
}

void BlockViewRowBase::paintEvent(QPaintEvent*)
{
    const QColor color = fill();
    if (color.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(blockRowPath(QRectF(rect()), corners()), color);
}

void BlockViewRowBase::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the row cancels the click, and other buttons are left to the base class.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The keyboard at the moment of the click decides.
    const BlockClick click = blockClickOf(m_keys);
    switch (click) {
    case BlockClick::leftShift:
        logger.info("shift left");
        break;
    case BlockClick::leftMeta:
        logger.info("meta left");
        break;
    case BlockClick::plain:
        logger.info("default click");
        break;
    }
    const auto uids = m_rowUids();
    const auto it = std::find(uids.begin(), uids.end(), m_uid);
    // The list is read at the moment of the click; a row that is no longer in it leaves the
    // selection alone.
    if (it == uids.end()) {
        return;
    }
    m_selection.set(applyBlockClick(m_selection.state(), uids, static_cast<int>(it - uids.begin()), click));
}

void BlockViewRowBase::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_contextMenu) {
        // The position is global, so a menu can open there without mapping it from the row.
        m_contextMenu(event->globalPos());
    }
}

BlockViewHeader::BlockViewHeader(std::vector<BlockColumn> columns, QWidget* parent)
    : QWidget(parent), m_columns(std::move(columns))
{
    setFixedHeight(sizeHint().height());
}

QSize BlockViewHeader::sizeHint() const
{
    // 46 in all: paintEvent leaves 4 free above and below, which gives the titles 38.
    return {400, 38 + 8};
}

std::vector<std::pair<int, int>> BlockViewHeader::columnSpans() const
{
    return blockColumnSpans(m_columns, 0, width());
}

void BlockViewHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), theme::color(theme::kDark.background));
    const QRect row = rect().adjusted(0, 4, 0, -4);
    painter.setFont(theme::font(theme::TextStyle::bodySmall));
    const QFontMetrics metrics = painter.fontMetrics();
    const auto spans = columnSpans();
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        const auto [x, w] = spans[i];
        int textLeft = x + 16;
        if (i > 0) {
            painter.setPen(QPen(theme::tertiaryOrSecondary(), 1));
            // The half pixel puts the centre of the one-pixel separator on the middle of its pixel
            // column. The first column has no separator, and its title starts at 16 instead of 12.
            painter.drawLine(QPointF(x + 0.5, row.top() + 5), QPointF(x + 0.5, row.bottom() - 5));
            textLeft = x + 12;
        }
        // A column narrower than its text offset would give a negative width: one 10 wide gives
        // -2, raised to 0.
        const int textWidth = std::max(x + w - textLeft, 0);
        painter.setPen(theme::color(kColumnTitle));
        painter.drawText(QRect(textLeft, row.top(), textWidth, row.height()), Qt::AlignVCenter | Qt::AlignLeft,
                         metrics.elidedText(m_columns[i].label.toUpper(), Qt::ElideRight, textWidth));
    }
}

BlockViewShimmerRow::BlockViewShimmerRow(std::vector<BlockColumn> columns, QWidget* parent)
    : QWidget(parent), m_columns(std::move(columns))
{
    setMinimumHeight(sizeHint().height());
}

QSize BlockViewShimmerRow::sizeHint() const
{
    // At 48 high, a cell without vertical insets gets a bar of 48 - 4 - 12 = 32, so the corner
    // radius of 16 makes its ends half circles.
    return {400, 48};
}

void BlockViewShimmerRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintBlockShimmer(painter, rect(), m_columns);
}

} // namespace qh::ui::feeds

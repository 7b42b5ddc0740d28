#pragma once
// Block views: a table of rows with fixed columns (sections), a header row
// and rows selected with the mouse into a selection shared by the table.
// The first section takes whatever width is left; the others their own.

#include "ui/feeds/block_selection.h"

#include <QColor>
#include <QMargins>
#include <QPainterPath>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QPainter;

namespace qh::ui::feeds {

// A section without its cell builder: what the header and the placeholder rows need.
struct BlockColumn {
    QString label;
    QMargins insets;
    double width = 0;
};

template<class Item>
struct BlockViewSection {
    QString label;
    std::function<QWidget*(const Item&)> cellBuilder;
    QMargins insets;
    double width = 0;

    BlockColumn column() const { return {label, insets, width}; }
};

template<class Item>
std::vector<BlockColumn> columnsOf(const std::vector<BlockViewSection<Item>>& sections)
{
    std::vector<BlockColumn> out;
    for (const auto& s : sections) {
        out.push_back(s.column());
    }
    return out;
}

// The x ranges (left, width) of the columns in a row of the given width: the
// first takes what the others leave.
std::vector<std::pair<int, int>> blockColumnSpans(const std::vector<BlockColumn>& columns, int left, int width);

// The outline of a row's fill with the given corners (radius 8).
QPainterPath blockRowPath(const QRectF& rect, BlockCorners corners);

// The fill of a row: the selection's tint, the alternate shade, or none.
QColor blockRowFill(bool selected, bool alternate);

// The bars a loading row shows, one per section, in a row of `rect`.
void paintBlockShimmer(QPainter& painter, const QRect& rect, const std::vector<BlockColumn>& columns);

struct BlockCell {
    QWidget* view = nullptr; // taken over by the card
    QMargins insets;
    double width = 0;
};

// A row of cells: the first fills the remaining width, the others follow at
// their own widths.
class BlockViewCard final : public QWidget {
    Q_OBJECT
public:
    explicit BlockViewCard(std::vector<BlockCell> cells, QWidget* parent = nullptr);
};

class BlockViewRowBase : public QWidget {
    Q_OBJECT
public:
    // The uids of all rows of the table, in display order.
    using RowUids = std::function<std::vector<std::string>()>;

    bool isSelected() const;
    int rowIndex() const;
    BlockCorners corners() const;
    // The fill the row paints now (transparent when it has none).
    QColor fill() const;
    const std::string& uid() const { return m_uid; }

protected:
    BlockViewRowBase(std::string uid, bool alternate, BlockSelectionHolder& selection, RowUids rowUids,
                     const KeyState& keys, std::function<void(QPoint)> contextMenu, QWidget* parent);
    void setCard(BlockViewCard* card);

    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::string m_uid;
    bool m_alternate;
    BlockSelectionHolder& m_selection;
    RowUids m_rowUids;
    const KeyState& m_keys;
    std::function<void(QPoint)> m_contextMenu;
};

template<class Item>
class BlockViewRow final : public BlockViewRowBase {
public:
    // The selection, the key state and the functions must outlive the row.
    BlockViewRow(Item item, const std::function<std::string(const Item&)>& uidOf, bool alternate,
                 std::function<void(const Item&, QPoint)> contextMenu,
                 const std::vector<BlockViewSection<Item>>& sections, BlockSelectionHolder& selection, RowUids rowUids,
                 const KeyState& keys = NativeKeyState::instance(), QWidget* parent = nullptr)
        : BlockViewRowBase(
            uidOf(item), alternate, selection, std::move(rowUids), keys,
            [this, menu = std::move(contextMenu)](QPoint at) {
                if (menu) {
                    menu(m_item, at);
                }
            },
            parent),
          m_item(std::move(item))
    {
        std::vector<BlockCell> cells;
        for (const auto& section : sections) {
            cells.push_back({section.cellBuilder ? section.cellBuilder(m_item) : nullptr, section.insets, section.width});
        }
        setCard(new BlockViewCard(std::move(cells)));
    }

    const Item& item() const { return m_item; }

private:
    Item m_item;
};

// The header row: 38 high with 4 above and below, the labels upper-cased.
class BlockViewHeader final : public QWidget {
    Q_OBJECT
public:
    explicit BlockViewHeader(std::vector<BlockColumn> columns, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // The x ranges (left, width) its labels sit in, in its own coordinates.
    std::vector<std::pair<int, int>> columnSpans() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<BlockColumn> m_columns;
};

// The placeholder of a row whose data is loading: one bar per section.
class BlockViewShimmerRow final : public QWidget {
    Q_OBJECT
public:
    explicit BlockViewShimmerRow(std::vector<BlockColumn> columns, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<BlockColumn> m_columns;
};

} // namespace qh::ui::feeds

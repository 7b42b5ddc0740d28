#pragma once
// Rows of a feed paint themselves: one delegate per view hands painting,
// size, clicks and context menus of each row to the feed's row painter, so a
// feed of ten thousand rows has no widget per row.
//
// The keyboard reaches the rows through the same painter, in every feed: on
// the focused row, Enter does what a press on its card does, and the Menu
// key (or Shift+F10) opens the menu a right-click there opens. The focused
// row is outlined while the keyboard moves the focus.

#include <QCache>
#include <QModelIndex>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>

class QColor;
class QFont;
class QPaintDevice;
class QPainter;
class QPoint;
class QTextLayout;

namespace qh::ui::feeds {

// The horizontal line from `from` to `to` (the same y) in the pen of
// `color`, exactly as the painter draws it. With antialiasing a stroked
// hairline costs tens of microseconds however thin it is, once per row and
// paint; drawn through an integer translation, the line comes from an image
// of it made once for its length and colour, which costs under one.
void drawHorizontalLine(QPainter& painter, QPoint from, QPoint to, const QColor& color);

// One-line cell texts, cut with an ellipsis to their cell's width and drawn
// left-aligned and vertically centred, with the pixels of
// `QPainter::drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, cut)`. That
// call measures the text to cut it and shapes it again at every paint,
// most of a row's paint; here each text is cut and laid out once per width
// and kept, and every later paint only draws its glyphs. A text with a line
// break, a tab or another control character is drawn by drawText itself.
class CellTexts {
public:
    explicit CellTexts(int capacity = 2048);
    ~CellTexts();
    CellTexts(const CellTexts&) = delete;
    CellTexts& operator=(const CellTexts&) = delete;

    // `text` in `font` and the painter's pen, cut to `cell`'s width.
    void draw(QPainter& painter, const QRect& cell, const QString& text, const QFont& font);

private:
    struct Line;
    Line* lineOf(const QString& text, int width, const QFont& font, Qt::LayoutDirection direction,
                 QPaintDevice* device);

    // Keyed by width and text; the texts of the rows in sight and a few
    // screens more are kept. Another font or direction starts it again.
    QCache<QString, Line> m_lines;
    QString m_fontKey;
    Qt::LayoutDirection m_direction = Qt::LeftToRight;
};

class FeedRowPainter {
public:
    virtual ~FeedRowPainter() = default;
    // The row's height in a list of the given width.
    virtual int rowHeight(const QModelIndex& index, int width) const = 0;
    virtual void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const = 0;
    virtual void clicked(const QModelIndex& /*index*/, QPoint /*inRow*/) { }
    virtual void contextMenuRequested(const QModelIndex& /*index*/, QPoint /*globalPos*/) { }
    // Enter on the focused row: a press near the card's top left corner,
    // clear of the buttons a card paints.
    virtual void opened(const QModelIndex& index) { clicked(index, QPoint(4, 4)); }
};

// The plain row: the model's text on the card colour, lighter under the pointer.
class TextRowPainter final : public FeedRowPainter {
public:
    explicit TextRowPainter(int height = 56) : m_height(height) { }
    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;

    std::function<void(const QModelIndex&)> onClicked;
    std::function<void(const QModelIndex&, QPoint)> onContextMenu;
    void clicked(const QModelIndex& index, QPoint) override
    {
        if (onClicked) {
            onClicked(index);
        }
    }
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override
    {
        if (onContextMenu) {
            onContextMenu(index, globalPos);
        }
    }

private:
    int m_height;
};

class FeedRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The painter must outlive the delegate.
    explicit FeedRowDelegate(FeedRowPainter& painter, QObject* parent = nullptr);

    // Set in a grid: the view lays items out in slots of `slot`; each row is
    // painted as a `cell`, the cells of a line `spacing` apart with none at
    // the outer edges.
    void setGrid(QSize slot, QSize cell, int spacing);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    FeedRowPainter& rowPainter() const { return m_painter; }

    // The keyboard moved the focus onto the view's rows last (not the pointer):
    // its focused row is outlined.
    static bool keyboardFocused(const QWidget* view);

private:
    // The view is known once it lays out or paints its rows; its keys go to
    // the rows from then on.
    void attach(const QWidget* view) const;

    FeedRowPainter& m_painter;
    // The view whose keys are attached, so that a row's paint does not look again.
    mutable QPointer<const QWidget> m_attached;
    QSize m_slot;
    QSize m_cell;
    int m_spacing = 0;
};

} // namespace qh::ui::feeds

/*
 * Draws feed rows through a row painter and routes their clicks and keys to it. Painting or sizing
 * a row first attaches a key filter to the view, which is found again later by its object name.
 * The filter also remembers whether the keyboard or the mouse acted last, and paint outlines the
 * focused row only after the keyboard. Line images and laid-out texts are cached, and both fall
 * back to the plain painter calls where a cached drawing does not apply.
 */
#include "ui/feeds/feed_row_delegate.h"

#include "ui/feeds/painted_rows_accessible.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTransform>

#include <cmath>
#include <utility>

namespace qh::ui::feeds {

namespace {

// The keys of one view's rows, handed to the rows' painter.
class RowKeys final : public QObject {
public:
    // The view owns the filter as its child, while the painter is only referenced and must outlive
    // the filter's last event. Both widgets are watched because keys and focus reach the view and
    // mouse presses reach its viewport.
    RowKeys(QAbstractItemView& view, FeedRowPainter& painter) : QObject(&view), m_view(&view), m_painter(painter)
    {
        setObjectName(QStringLiteral("feedRowKeys"));
        view.installEventFilter(this);
        view.viewport()->installEventFilter(this);
    }

    bool keyboardFocus() const { return m_keyboard; }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::FocusIn: {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason) {
                seenKeyboard(true);
            }
            break;
        }
        case QEvent::MouseButtonPress:
            seenKeyboard(false);
            break;
        case QEvent::KeyPress:
            if (watched == m_view) {
                return keyPressed(*static_cast<QKeyEvent*>(event));
            }
            break;
        case QEvent::ContextMenu:
            if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
                // The Menu key's own press opened the menu already.
                if (!std::exchange(m_menuKeyOpened, false)) {
                    showMenu();
                }
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool keyPressed(QKeyEvent& key)
    {
        // Dropped at every press, so a mark whose context menu event never came cannot swallow a
        // later one.
        m_menuKeyOpened = false;
        // Enter on the number pad carries KeypadModifier, which would fail the comparison with
        // NoModifier below.
        const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
        const bool enter = (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && modifiers == Qt::NoModifier;
        const bool menu = key.key() == Qt::Key_Menu || (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
        seenKeyboard(true);
        const QModelIndex current = m_view->currentIndex();
        if ((!enter && !menu) || !current.isValid()) {
            return false;
        }
        key.accept();
        if (enter) {
            m_painter.opened(current);
        } else {
            m_menuKeyOpened = key.key() == Qt::Key_Menu;
            showMenu();
        }
        return true;
    }

    void showMenu()
    {
        const QModelIndex current = m_view->currentIndex();
        if (!current.isValid()) {
            return;
        }
        // Scrolling comes first because visualRect depends on the scroll position: a row out of
        // sight would otherwise place the menu outside the viewport.
        m_view->scrollTo(current);
        const QRect row = m_view->visualRect(current);
        m_painter.contextMenuRequested(current, m_view->viewport()->mapToGlobal(row.center()));
    }

    void seenKeyboard(bool keyboard)
    {
        if (std::exchange(m_keyboard, keyboard) != keyboard) {
            m_view->viewport()->update();
        }
    }

    QAbstractItemView* m_view;
    FeedRowPainter& m_painter;
    bool m_keyboard = false;
    bool m_menuKeyOpened = false;
};

// RowKeys declares no Q_OBJECT, so the type check accepts whatever QObject carries the name. The
// name alone identifies the filter and must stay unique among the view's direct children.
RowKeys* keysOf(const QWidget* view)
{
    return view != nullptr ? view->findChild<RowKeys*>(QStringLiteral("feedRowKeys"), Qt::FindDirectChildrenOnly)
                           : nullptr;
}

// The line of one length and colour as the antialiased painter draws it:
// half of it on each of the two pixel rows its y lies between, and half-
// covered end pixels. The image holds those two rows and a pixel's margin
// at each end; `origin` is where the line's start point falls in it.
struct LineImage {
    int length = -1;
    QRgb rgba = 0;
    QImage image;
    static constexpr QPoint origin{2, 1};
};

// Keeps one image per thread; the reference holds until a call with another length or colour
// replaces it. The initial length of -1 matches no request, as callers pass 0 or more. A length of
// 100 gives an image 104 by 2 pixels, with the line from (2, 1) to (102, 1).
const QImage& lineImage(int length, const QColor& color)
{
    static thread_local LineImage cached;
    if (cached.length != length || cached.rgba != color.rgba()) {
        QImage image(
            length + 2 * LineImage::origin.x(), 2 * LineImage::origin.y(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(color);
        p.drawLine(LineImage::origin, LineImage::origin + QPoint(length, 0));
        p.end();
        cached = {length, color.rgba(), std::move(image)};
    }
    return cached.image;
}

// True for no transform or a shift by whole device pixels, where an image lands pixel on pixel; a
// shift of 0.5 would need resampling.
bool integerTranslation(const QTransform& t)
{
    return t.type() <= QTransform::TxTranslate && t.dx() == std::floor(t.dx()) && t.dy() == std::floor(t.dy());
}

} // namespace

void drawHorizontalLine(QPainter& painter, QPoint from, QPoint to, const QColor& color)
{
    const QPaintDevice* device = painter.device();
    // Each condition excludes a case where the copied image could differ from the stroke: the
    // cached line runs left to right, is antialiased, and was drawn at scale 1 with full opacity.
    const bool blit = from.y() == to.y() && to.x() >= from.x() && painter.testRenderHint(QPainter::Antialiasing)
                      && painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1.0
                      && device != nullptr && device->devicePixelRatioF() == 1.0
                      && integerTranslation(painter.deviceTransform());
    painter.setPen(color);
    if (!blit) {
        painter.drawLine(from, to);
        return;
    }
    painter.drawImage(from - LineImage::origin, lineImage(to.x() - from.x(), color));
}

struct CellTexts::Line {
    QString cut;
    // Null for a text drawText draws itself.
    std::unique_ptr<QTextLayout> layout;
    // The line's ascent and descent, not rounded: what drawText centres.
    qreal height = 0;
};

namespace {

// What drawText would lay out as more than one plain line, or expand.
bool plainLine(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator || c.unicode() == 0x9c) {
            return false;
        }
    }
    return true;
}

} // namespace

CellTexts::CellTexts(int capacity) : m_lines(capacity) {}

CellTexts::~CellTexts() = default;

CellTexts::Line* CellTexts::lineOf(const QString& text, int width, const QFont& font, Qt::LayoutDirection direction,
                                   QPaintDevice* device)
{
    // The font as the device resolves it (its dots per inch), as drawText takes it.
    const QString fontKey = font.key() + QLatin1Char('@')
                            + QString::number(device != nullptr ? device->logicalDpiY() : 0);
    // The font and direction are not in the entries' keys, so a change of either must empty the
    // cache. Alternating fonts on one object would lay out every text again.
    if (fontKey != m_fontKey || direction != m_direction) {
        m_lines.clear();
        m_fontKey = fontKey;
        m_direction = direction;
    }
    // The separator keeps width and text apart: width 120 with text "5" and width 12 with text
    // "05" would otherwise share the key "1205".
    const QString key = QString::number(width) + QLatin1Char('\n') + text;
    if (Line* known = m_lines.object(key)) {
        return known;
    }
    auto line = std::make_unique<Line>();
    const QFontMetrics metrics = device != nullptr ? QFontMetrics(font, device) : QFontMetrics(font);
    line->cut = metrics.elidedText(text, Qt::ElideRight, width);
    if (plainLine(line->cut)) {
        // As drawText lays a single line out: no wrapping, the painter's
        // direction, the line at the layout's origin.
        line->layout = std::make_unique<QTextLayout>(line->cut, font, device);
        // Keeps the shaped glyphs after endLayout, so later draws need not shape the text again.
        line->layout->setCacheEnabled(true);
        QTextOption option;
        option.setWrapMode(QTextOption::ManualWrap);
        option.setTextDirection(direction);
        line->layout->setTextOption(option);
        line->layout->beginLayout();
        QTextLine first = line->layout->createLine();
        first.setLineWidth(width);
        first.setPosition(QPointF(0, 0));
        line->layout->endLayout();
        line->height = first.ascent() + first.descent();
    }
    Line* kept = line.get();
    // The cache takes ownership and counts each line as 1, so the capacity is a number of texts
    // and must be at least 1 for the new line to survive. The returned pointer is for immediate
    // use: a later call may evict it.
    m_lines.insert(key, line.release());
    return kept;
}

void CellTexts::draw(QPainter& painter, const QRect& cell, const QString& text, const QFont& font)
{
    QPaintDevice* device = painter.device();
    const Line& line = *lineOf(text, cell.width(), font, painter.layoutDirection(), device);
    if (!line.layout || device == nullptr || device->devicePixelRatioF() != 1.0) {
        painter.setFont(font);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, line.cut);
        return;
    }
    line.layout->lineAt(0).draw(&painter, QPointF(cell.x(), cell.y() + (cell.height() - line.height) / 2));
}

int TextRowPainter::rowHeight(const QModelIndex&, int) const
{
    return m_height;
}

void TextRowPainter::paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    // Two pixels stay free above and below the card, which makes a gap of 4 between adjoining
    // rows. The text is inset by 16 at each side, hence the 32 taken off the width when it is cut.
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

bool FeedRowDelegate::keyboardFocused(const QWidget* view)
{
    const RowKeys* keys = keysOf(view);
    return keys != nullptr && keys->keyboardFocus();
}

// Called from const methods, hence the mutable pointer and the const_cast. A widget that is no
// item view, or that uses another delegate, is not remembered, so the next call checks it again.
void FeedRowDelegate::attach(const QWidget* widget) const
{
    // Every row's paint and size pass here: the view attached last answers at once.
    if (widget == nullptr || widget == m_attached) {
        return;
    }
    const auto* view = qobject_cast<const QAbstractItemView*>(widget);
    if (view == nullptr || view->itemDelegate() != this) {
        return;
    }
    if (keysOf(view) == nullptr) {
        new RowKeys(*const_cast<QAbstractItemView*>(view), m_painter);
    }
    m_attached = view;
}

void FeedRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    attach(option.widget);
    QRect rect = option.rect;
    if (m_slot.isValid() && m_slot.width() > 0) {
        // The slot only tells the column; x is then rebuilt from cell and spacing, which leaves no
        // gap at the left edge. With slots 110 wide, cells 100 wide and spacing 8, x 220 is column
        // 2 and is painted at 216.
        const int column = rect.x() / m_slot.width();
        rect = QRect(QPoint(column * (m_cell.width() + m_spacing), rect.y()), m_cell);
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    m_painter.paint(*painter, rect, index, option.state.testFlag(QStyle::State_MouseOver));
    if (option.state.testFlag(QStyle::State_HasFocus) && keyboardFocused(option.widget)) {
        // The focus ring goes round the card as it is painted.
        const auto* source = dynamic_cast<const PaintedRowSource*>(&m_painter);
        const QRect card = source != nullptr ? source->accessibleRect(index, rect) : rect;
        painter->setPen(QPen(theme::color(theme::Roles::focusRing), 2));
        painter->setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on its path, so an inset of 1 keeps the ring inside the
        // card.
        painter->drawRoundedRect(QRectF(card).adjusted(1, 1, -1, -1), 8, 8);
    }
    painter->restore();
}

QSize FeedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    attach(option.widget);
    if (m_slot.isValid()) {
        return m_slot;
    }
    // A list row takes the view's width, whatever it is by the time it is laid out.
    return {1, m_painter.rowHeight(index, option.rect.width())};
}

// A click counts when the left button is released inside the row. The painter gets the point
// relative to the row's corner: a release at (30, 140) in a row at (0, 112) arrives as (30, 28).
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

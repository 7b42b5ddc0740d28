/*
 * Paints job cards as rows of an item view and answers for their height, clicks and accessibility.
 * The layout and height of a card come from kindOf, which uses the prepared look if there is one
 * and else the job itself, so a card takes its full height before its content is loaded. The
 * "more" icon is no widget but a rectangle, and moreIconRect serves both the painting and the hit
 * test. A row's height includes the gap below the card, which paint and accessibleRect take off
 * again.
 */
#include "ui/screens/jobs/job_card_painter.h"

#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/info_chip.h"

#include <QAbstractItemView>
#include <QPainter>

#include <algorithm>

namespace qh::ui {

namespace {

constexpr int kMoreSize = 24;
constexpr int kCardInset = 14;
constexpr int kCardTopInset = 12;

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

QColor muted()
{
    return theme::color(theme::kDark.onSurfaceVariant);
}

// The font is set before the text is measured, since the elision uses the painter's current font.
// Font and pen stay changed afterwards.
void drawText(QPainter& p, const QRect& r, theme::TextStyle style, QColor color, const QString& text,
              int flags = Qt::AlignLeft | Qt::AlignVCenter)
{
    p.setFont(theme::font(style));
    p.setPen(color);
    p.drawText(r, flags, QFontMetrics(p.font()).elidedText(text, Qt::ElideRight, r.width()));
}

void placeholderBar(QPainter& p, QRect r, QColor color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawRoundedRect(r, 3, 3);
}

// A chip right-aligned at `right`; answers where the next one ends.
int drawChip(QPainter& p, int right, int top, const QString& text)
{
    const int w = paintedChipWidth(text);
    const QRect r(right - w, top, w, 20);
    paintChip(p, r, text);
    // With right at 300 and a chip 50 wide, the chip starts at 250 and the next one ends at 244,
    // which leaves a gap of 6.
    return r.left() - 6;
}

// A vertical "more" icon: three dots, one above the other.
void paintMoreIcon(QPainter& p, const QRect& box, QColor color)
{
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    const QPointF centre = QRectF(box).center();
    // The dots lie 6 apart around the centre, so in a box 24 high they are at 6, 12 and 18.
    for (int i = -1; i <= 1; ++i) {
        p.drawEllipse(QPointF(centre.x(), centre.y() + i * 6.0), 2.0, 2.0);
    }
}

void paintTake(QPainter& p, const QRect& r, const JobCardLook* look)
{
    const QColor placeholder = theme::color(theme::kDark.tertiary);
    // The bars stand roughly where the title and the detail line will be, so the card does not
    // shift when the text arrives.
    if (look == nullptr || !look->synced) {
        placeholderBar(p, QRect(r.left(), r.top() + 6, 120, 15), placeholder);
        placeholderBar(p, QRect(r.left(), r.top() + 32, 60, 12), placeholder);
        return;
    }
    drawText(p,
             QRect(r.left(), r.top(), r.width(), 24),
             theme::TextStyle::titleSmall,
             theme::color(theme::kDark.onBackground),
             look->takeTitle);
    drawText(p, QRect(r.left(), r.top() + 28, r.width(), 20), theme::TextStyle::bodySmall, muted(), look->takeDetail);
}

// `iconRoom`: what the "more" icon takes at the right of the title line.
void paintRender(QPainter& p, const QRect& r, const JobCardLook* look, int iconRoom)
{
    const QColor placeholder = theme::color(theme::kDark.tertiary);
    // A look can exist before its render is synced. Its chips and table values are painted even
    // then; only the title, the subtitle and the progress block wait.
    const bool synced = look != nullptr && look->synced;
    // Built once, on first use, and shared by the cards that have no look yet.
    static const RenderCardTexts placeholders = renderCardTexts(nullptr);
    const RenderCardTexts& t = look != nullptr ? look->render : placeholders;
    // Title, subtitle and chips.
    int chipsLeft = r.right() - iconRoom;
    // Chips are laid out from right to left, so the first in the list is the rightmost. They come
    // before the title because it gets the width they leave.
    for (const QString& chip : t.chips) {
        chipsLeft = drawChip(p, chipsLeft, r.top(), chip);
    }
    if (synced) {
        const int textWidth = chipsLeft - r.left() - 8;
        drawText(p,
                 QRect(r.left(), r.top(), textWidth, 22),
                 theme::TextStyle::titleSmall,
                 theme::color(theme::kDark.onBackground),
                 t.title);
        drawText(p, QRect(r.left(), r.top() + 22, textWidth, 18), theme::TextStyle::bodySmall, muted(), t.subtitle);
    } else {
        placeholderBar(p, QRect(r.left(), r.top() + 4, 120, 15), placeholder);
        placeholderBar(p, QRect(r.left(), r.top() + 26, 60, 14), placeholder);
    }
    // The 60 px block.
    const QRect block(r.left(), r.top() + 48, r.width(), 60);
    // The block keeps its 60 px when nothing is drawn in it, so the table below stays in the same
    // place in each state.
    if (synced) {
        const RenderProgressBlock& b = t.block;
        if (b.kind == RenderProgressBlock::Kind::bar) {
            const QRect track(block.left(), block.top() + 18, block.width(), 5);
            p.setPen(Qt::NoPen);
            p.setBrush(theme::withOpacity(theme::color(theme::kDark.primary), 0.2));
            p.drawRoundedRect(track, 2.5, 2.5);
            p.setBrush(theme::color(theme::kDark.primary));
            // A missing progress differs from 0: it draws the fixed segment, while 0 leaves the
            // track empty.
            if (b.progress) {
                QRect done = track;
                // Clamping keeps the bar inside its track: on 300 px, 0.5 gives 150 and 1.3 gives
                // the full 300.
                done.setWidth(int(track.width() * std::clamp(*b.progress, 0.0, 1.0)));
                if (done.width() > 0) {
                    p.drawRoundedRect(done, 2.5, 2.5);
                }
            } else {
                // An indeterminate bar: a segment stands for the moving one.
                p.drawRoundedRect(QRect(track.left() + track.width() / 4, track.top(), track.width() / 3, 5), 2.5, 2.5);
            }
            // The track covers 18 to 22 within the block, so this line starts at 28 and ends
            // inside the 60 px. Both texts use the same rectangle, one aligned to each side.
            const QRect texts(block.left(), track.bottom() + 6, block.width(), 18);
            drawText(p, texts, theme::TextStyle::labelSmall, muted(), qs(b.left));
            drawText(p, texts, theme::TextStyle::labelSmall, muted(), qs(b.right), Qt::AlignRight | Qt::AlignVCenter);
        } else if (b.kind == RenderProgressBlock::Kind::message) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::withOpacity(theme::color(theme::kDark.errorContainer), 0.25));
            // The box is 48 high, 6 less than the block at top and bottom, and the message is
            // elided to a single line in it.
            p.drawRoundedRect(block.adjusted(0, 6, 0, -6), 6, 6);
            drawText(p,
                     block.adjusted(10, 6, -10, -6),
                     theme::TextStyle::bodySmall,
                     theme::color(theme::kDark.error),
                     qs(b.message));
        }
    }
    // The table of four cells.
    const QRect table(r.left(), block.bottom() + 8, r.width(), r.bottom() - block.bottom() - 8);
    // Whole pixels only: a table 330 wide gives cells of 82 and leaves 2 px unused at the right.
    const int cell = table.width() / 4;
    for (int i = 0; i < 4; ++i) {
        const QRect c(table.left() + i * cell, table.top(), cell, table.height());
        drawText(p,
                 QRect(c.left(), c.top(), c.width(), 16),
                 theme::TextStyle::labelSmall,
                 muted(),
                 QString::fromLatin1(kRenderTableLabels[static_cast<std::size_t>(i)]));
        QRect value(c.left(), c.top() + 18, c.width(), 20);
        // Only the first cell carries the error sign. Testing synced first also guards the look,
        // which may be null.
        if (i == 0 && synced && look->failed) {
            paintGlyph(p,
                       Glyph::errorOutlined,
                       QRectF(value.left(), value.top() + 2, 16, 16),
                       theme::color(theme::kDark.errorContainer));
            // Moving the left edge keeps the right one, so the text becomes 20 narrower instead of
            // running into the next cell.
            value.setLeft(value.left() + 20);
        }
        drawText(p,
                 value,
                 theme::TextStyle::bodySmall,
                 theme::color(theme::kDark.onBackground),
                 t.values[static_cast<std::size_t>(i)]);
    }
}

} // namespace

// QRect::right() is the last pixel inside, hence the + 1: in a row from 0 to 299 the icon covers
// 262 to 285 and leaves 14 free. Only the top and right edges count, so the card and the whole
// slot, gap included, give the same result.
QRect JobCardPainter::moreIconRect(const QRect& row)
{
    return QRect(row.right() - kCardInset - kMoreSize + 1, row.top() + kCardTopInset - 2, kMoreSize, kMoreSize);
}

JobCardLook::Kind JobCardPainter::kindOf(const QModelIndex& index) const
{
    if (const JobCardLook* look = lookOf(index)) {
        return look->kind;
    }
    // No look has been prepared yet, so the kind is read from the job.
    const model::Job job = jobOf(m_model.itemAt(index.row()));
    if (job.jobType.get<model::JobTypeRender>()) {
        return JobCardLook::Kind::render;
    }
    if (job.jobType.get<model::JobTypeTake>()) {
        return JobCardLook::Kind::take;
    }
    return JobCardLook::Kind::unknown;
}

int JobCardPainter::rowHeight(const QModelIndex& index, int) const
{
    switch (kindOf(index)) {
    case JobCardLook::Kind::render:
        return kRenderCardHeight + kSpacing;
    case JobCardLook::Kind::take:
        return kTakeCardHeight + kSpacing;
    case JobCardLook::Kind::unknown:
        break;
    }
    return 0; // a job of a kind the app does not know takes no space
}

void JobCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const JobCardLook::Kind kind = kindOf(index);
    const QRect card = rect.adjusted(0, 0, 0, -kSpacing);
    // A job of unknown kind has a row height of 0, so there is no card to draw.
    if (card.height() <= 0 || kind == JobCardLook::Kind::unknown) {
        return;
    }
    const JobCardLook* look = lookOf(index);
    // The helpers change pen, brush and font, so the state is restored for whatever is painted
    // next.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = theme::color(theme::kDark.secondaryContainer);
    if (hovered) {
        fill = fill.lighter(115);
    }
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(card), theme::borderRadius, theme::borderRadius);
    const QRect content = card.adjusted(kCardInset, kCardTopInset, -kCardInset, -kCardTopInset);
    if (kind == JobCardLook::Kind::render) {
        // Room for the icon, 24 plus a gap of 4, is kept only when it is drawn. A take card shows
        // no icon, so its menu is reached through the context menu.
        const bool menu = look != nullptr && look->menu;
        if (menu) {
            paintMoreIcon(p, moreIconRect(card), theme::color(theme::kDark.onSurface));
        }
        paintRender(p, content, look, menu ? kMoreSize + 4 : 0);
    } else {
        paintTake(p, content, look);
    }
    p.restore();
}

// The look is not consulted, so the handler must cope with a card that has no menu.
void JobCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    if (onMenu) {
        onMenu(index, globalPos);
    }
}

void JobCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const JobCardLook* look = lookOf(index);
    // Only a render card with a menu shows the icon, so clicks on other cards do nothing here.
    if (!m_view || look == nullptr || look->kind != JobCardLook::Kind::render || !look->menu) {
        return;
    }
    const QRect slot = m_view->visualRect(index);
    // The click is given relative to the row, so the slot is moved to the origin before the test.
    // In a row 300 wide the icon covers 262 to 285 across and 10 to 33 down, so a click at (270,
    // 20) hits it.
    const QRect icon = moreIconRect(QRect(QPoint(0, 0), slot.size()));
    if (icon.contains(inRow) && onMenu) {
        // The slot's corner is in viewport coordinates, and adding the icon's bottom left corner
        // makes the menu open just below the icon.
        onMenu(index, m_view->viewport()->mapToGlobal(slot.topLeft() + icon.bottomLeft()));
    }
}

std::optional<feeds::PaintedRowInfo> JobCardPainter::accessibleRow(const QModelIndex& index) const
{
    switch (kindOf(index)) {
    case JobCardLook::Kind::render:
    case JobCardLook::Kind::take:
        break;
    case JobCardLook::Kind::unknown:
        return std::nullopt; // painted without room
    }
    if (const JobCardLook* look = lookOf(index)) {
        return jobCardRowInfo(*look);
    }
    // A card without a look is still reported, from a default look in which only the kind is set.
    JobCardLook loading;
    loading.kind = kindOf(index);
    return jobCardRowInfo(loading);
}

// Leaves out the gap, so the reported rectangle matches the card as painted.
QRect JobCardPainter::accessibleRect(const QModelIndex&, const QRect& slot) const
{
    return slot.adjusted(0, 0, 0, -kSpacing);
}

void JobCardPainter::accessibleMenu(const QModelIndex& index, QPoint globalPos)
{
    if (onMenu) {
        onMenu(index, globalPos);
    }
}

} // namespace qh::ui

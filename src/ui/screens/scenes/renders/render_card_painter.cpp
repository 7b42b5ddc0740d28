/*
 * Paints render cards from a ready-made look and routes clicks and context menus to the handlers.
 * Painting reads its texts, badge and preview from that look, while the mouse handlers go to the
 * live holder for the current render. Both come from the model index and may be missing, so each
 * path checks for null first. Painting also records the row width that a later click needs to
 * locate the export button.
 */
#include "ui/screens/scenes/renders/render_card_painter.h"

#include "media/render_state_controller.h"
#include "ui/screens/scenes/renders/render_card_graphic.h"
#include "ui/theme.h"
#include "ui/widgets/info_chip.h"

#include <QPainter>
#include <QWidget>

namespace qh::ui {

namespace {

constexpr int kMargin = 8;

const RenderCardHolder* holderOf(const QModelIndex& index)
{
    return RenderCardRows::Rows::of(index);
}

} // namespace

int RenderCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kCardHeight + kSpacing;
}

QRect RenderCardPainter::exportButtonRect(const QRect& row)
{
    const QRect card(row.left(), row.top(), row.width(), kCardHeight);
    // 100 px back from the card's last pixel: a card 600 wide at 0 puts the button at x 499. It is
    // 32 high around the card's middle, and both paint() and clicked() depend on this one result.
    return QRect(card.right() - 16 - 84, card.center().y() - 16, 84, 32);
}

model::RenderPeek RenderCardPainter::peek(const QModelIndex& index) const
{
    if (const RenderCardHolder* live = holderOf(index)) {
        return live->peek;
    }
    // Without a live card the peek is parsed from the model's row again; an unreadable row gives a
    // default peek, not an error.
    return renderPeekOf(m_model.itemAt(index.row())).value_or(model::RenderPeek{});
}

void RenderCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const RenderCardLook* look = RenderCardRows::Rows::lookOf(index);
    const QRect box(rect.left(), rect.top(), rect.width(), kCardHeight);
    m_rowWidth = rect.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // No look yet and a look that isn't synced are drawn the same way, as a faint plate without
    // text or button.
    if (look == nullptr || !look->synced) {
        p.setBrush(theme::withOpacity(theme::color(theme::SketchColors::cardBackground2), 0.2));
        p.drawRoundedRect(QRectF(box), 8, 8);
        p.restore();
        return;
    }
    p.setBrush(theme::color(theme::SketchColors::cardBackground2));
    p.drawRoundedRect(QRectF(box), 8, 8);

    const int side = kCardHeight - 2 * kMargin;
    const QRectF graphic(box.left() + kMargin, box.top() + kMargin, side, side);
    paintRenderCardGraphic(p, graphic, look->preview, look->badge);

    const QRect button = exportButtonRect(rect);
    const int textLeft = int(graphic.right()) + 12;
    const int textWidth = button.left() - 12 - textLeft;
    p.setFont(theme::font(theme::TextStyle::titleSmall));
    p.setPen(theme::color(theme::kDark.onBackground));
    const QRect title(textLeft, box.top() + 18, textWidth, 22);
    p.drawText(title,
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(p.font()).elidedText(look->title, Qt::ElideRight, title.width()));

    // The chips, as the info chips draw them.
    int x = textLeft;
    for (const QString& chip : look->chips) {
        const QRect r(x, title.bottom() + 8, paintedChipWidth(chip), 20);
        paintChip(p, r, chip);
        // right() is the last pixel inside the chip, so the visible gap is 5 px: a chip from 94
        // that is 40 wide ends at 133 and the next starts at 139.
        x = r.right() + 6;
    }

    // "Export": blue on a light tint while the pointer is over the card.
    p.setPen(Qt::NoPen);
    if (hovered) {
        p.setBrush(theme::withOpacity(theme::color(theme::kDark.primary), 0.12));
        p.drawRoundedRect(QRectF(button), 8, 8);
    }
    p.setFont(theme::font(theme::TextStyle::labelLarge));
    p.setPen(theme::color(hovered ? theme::kDark.primary : theme::Roles::restingMark));
    p.drawText(button, Qt::AlignCenter, QStringLiteral("Export"));
    p.restore();
}

void RenderCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const RenderCardHolder* live = holderOf(index);
    if (live == nullptr) {
        return;
    }
    // Uses the width of the last painted row, because the button is placed from the right edge; a
    // stale width would shift its hit area.
    const QRect row(0, 0, m_rowWidth > 0 ? m_rowWidth : (m_view ? m_view->width() : 0), kCardHeight);
    const auto* synced = live->holder->state().synced();
    if (synced && exportButtonRect(row).contains(inRow)) {
        if (onExport) {
            onExport(synced->data);
        }
        // Returns even when no export handler is set, so a press on the button doesn't fall
        // through to opening the card.
        return;
    }
    if (onOpen) {
        onOpen(live->peek);
    }
}

void RenderCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    const RenderCardHolder* live = holderOf(index);
    if (live == nullptr) {
        return;
    }
    // The menu needs the live render; a shimmering card has none yet.
    if (const auto* synced = live->holder->state().synced(); synced && onMenu) {
        const RenderFeedRecord record = live->record;
        onMenu(record, synced->data, globalPos);
    }
}

} // namespace qh::ui

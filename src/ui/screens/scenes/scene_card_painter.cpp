/*
 * Draws a scene row as columns laid out from the right edge, with the name taking the remaining
 * width, and forwards clicks and menu requests to callbacks. Painting prefers the look bound to
 * the index and otherwise derives one from the feed record; rowPeek makes the same choice between
 * live and feed values for the callbacks. The age text is worked out from the clock during
 * painting, so it advances only when the row is repainted.
 */
#include "ui/screens/scenes/scene_card_painter.h"

#include "core/clock.h"
#include "core/time_helpers.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>

#include <optional>

namespace qh::ui {

namespace {

// The lighter accent of the HUB EDITING mark, and the line between two rows.
constexpr std::uint32_t kMarkAccent = 0xFF4C82FF;
constexpr std::uint32_t kRowDivider = theme::withOpacity(theme::Roles::label, 16.0 / 255.0);

// The check mark or cross of the HUB EDITING column.
void paintEditing(QPainter& p, const QRectF& box, bool enabled)
{
    const QColor color = theme::color(enabled ? kMarkAccent : theme::Roles::inactiveGrey);
    // Keeps the antialiasing, pen and brush set here from leaking into the cells painted
    // afterwards.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    // The pen is 1.6 wide and reaches 0.8 beyond the outline, so an inset of 1 keeps the circle
    // inside the box.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    QPainterPath mark;
    const qreal x = box.left();
    const qreal y = box.top();
    // The width scales both axes, so the box has to be square. In a 16 wide box the check mark
    // starts 4.48 across and 8.32 down.
    const qreal s = box.width();
    if (enabled) {
        mark.moveTo(x + s * 0.28, y + s * 0.52);
        mark.lineTo(x + s * 0.44, y + s * 0.68);
        mark.lineTo(x + s * 0.72, y + s * 0.36);
    } else {
        mark.moveTo(x + s * 0.34, y + s * 0.34);
        mark.lineTo(x + s * 0.66, y + s * 0.66);
        mark.moveTo(x + s * 0.66, y + s * 0.34);
        mark.lineTo(x + s * 0.34, y + s * 0.66);
    }
    p.drawPath(mark);
    p.restore();
}

} // namespace

QString lastUpdatedText(core::Instant updatedAt, core::Instant now)
{
    // An update time later than now gives a negative count, which is passed on unchanged.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - updatedAt).count();
    return QString::fromStdString(core::TimeHelpers::timeAgoText(ms));
}

SceneCardPainter::SceneCardPainter(core::ProviderContainer& container) : m_container(container) {}

SceneCardPainter::~SceneCardPainter() = default;

int SceneCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kRowHeight;
}

const SceneFeedRecord& SceneCardPainter::recordOf(const QModelIndex& index) const
{
    // The cast is unchecked: the index must come straight from this feed model, as one from a
    // proxy model would be undefined behaviour.
    const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
    return model.recordAt(index.row());
}

model::ComposablePeek SceneCardPainter::rowPeek(const QModelIndex& index) const
{
    if (const SceneCardHolder* c = SceneCardRows::of(index)) {
        return c->livePeek();
    }
    return scenePeekOf(recordOf(index));
}

bool SceneCardPainter::rowSynced(const QModelIndex& index) const
{
    const SceneRowLook* look = SceneCardRows::lookOf(index);
    return look != nullptr && look->synced;
}

void SceneCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const SceneRowLook* bound = SceneCardRows::lookOf(index);
    // A row not bound yet shows its feed row.
    std::optional<SceneRowLook> unbound;
    // The optional is declared outside the expression so that the fallback look outlives it;
    // emplace() returns a reference into it, and a bound look is used without a copy. With no
    // state given, the fallback counts as not synced.
    const SceneRowLook& look = bound != nullptr ? *bound
                                                : unbound.emplace(sceneRowLook(scenePeekOf(recordOf(index)), nullptr));

    if (hovered) {
        p.fillRect(rect, theme::color(theme::Roles::rowHover));
    }
    feeds::drawHorizontalLine(
        p, rect.bottomLeft() + QPoint(24, 0), rect.bottomRight() - QPoint(24, 0), theme::color(kRowDivider));

    const QColor dim = theme::withOpacity(theme::color(theme::kDark.onBackground), 0.5);
    const QRect inner = rect.adjusted(24, 0, -24, 0);
    // QRect::right() is the last pixel inside, so one is added to get the exclusive edge. Each
    // column() call moves this edge left, which makes the order of the calls the order of the
    // columns from the right. For a row 1000 wide at x 0 the edge starts at 976 and goes to 776,
    // 656, 526 and 396, leaving the name 372 from x 24.
    int right = inner.right() + 1;
    auto column = [&](int width) {
        const QRect r(right - width, inner.top(), width, inner.height());
        right -= width;
        return r.adjusted(10, 0, -4, 0);
    };
    const QRect updated = column(200);
    const QRect editing = column(120);
    const QRect renders = column(130);
    const QRect takes = column(130);
    const QRect name(inner.left(), inner.top(), right - inner.left(), inner.height());

    const QFont font = theme::font(theme::TextStyle::bodyMedium);
    p.setFont(font);
    auto text = [&](const QRect& r, const QString& s, const QColor& color) {
        p.setPen(color);
        m_texts.draw(p, r, s, font);
    };
    text(name.adjusted(0, 0, -8, 0), look.name, theme::color(theme::kDark.onBackground));
    text(takes, QString::number(look.takeCount), dim);
    text(renders, QString::number(look.completedTakeCount), dim);
    // A cross means editing is known to be off, while "-" means the scene isn't synced and the
    // setting is unknown.
    if (look.synced) {
        paintEditing(p, QRectF(editing.left(), editing.center().y() - 7.5, 16, 16), look.editing);
    } else {
        text(editing, QStringLiteral("-"), dim);
    }
    const core::Instant now = m_container.read(core::clockProvider)->now();
    text(updated, lastUpdatedText(look.updatedAt, now), dim);
}

void SceneCardPainter::clicked(const QModelIndex& index, QPoint)
{
    if (onOpen) {
        onOpen(rowPeek(index));
    }
}

void SceneCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    if (onMenu) {
        // The record is passed by reference, so a handler that needs it after the call should copy
        // it.
        onMenu(recordOf(index), rowPeek(index), globalPos);
    }
}

} // namespace qh::ui

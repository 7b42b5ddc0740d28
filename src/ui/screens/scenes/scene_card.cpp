/*
 * Computes what a scene's row shows and paints it, with live values where a card is bound and feed
 * values elsewhere. A SceneCard turns its feed record into a peek, watches the composable holder
 * of that peek's id, and answers a state change with a repaint request and then the previous and
 * next state. SceneRowPainter looks up the card or look bound to an index and otherwise derives
 * one from the feed record, so a row can be painted before its card exists. Both ways go through
 * sceneRowLook(), which keeps their rules the same.
 */
#include "ui/screens/scenes/scene_card.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/time_helpers.h"
#include "entity/load_policy.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/feeds/composable_rows.h"
#include "ui/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

QH_LOGGER("scene_card");

namespace qh::ui {

namespace {

using namespace std::chrono_literals;

// Converts the feed row anew on each call. A card keeps the result in m_peek; an unbound row is
// converted again at each paint.
model::ComposablePeek peekOf(const SceneFeedRecord& record)
{
    return feeds::composablePeekOf(*record.item, "scene", logger);
}

// The check mark or cross of the HUB EDITING column.
void paintEditing(QPainter& p, const QRectF& box, bool enabled)
{
    const QColor color = theme::color(enabled ? theme::Roles::accentLight : theme::Roles::inactiveGrey);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    // The inset of 1 leaves room for the outer half of the 1.6 wide pen, 0.8, so the circle stays
    // inside the box.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    QPainterPath mark;
    const qreal x = box.left();
    const qreal y = box.top();
    // The marks are drawn in fractions of the width for both axes, so the box is expected to be
    // square. In a 16 wide box the tick starts 4.48 from the left and 8.32 from the top.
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
    // The cast drops fractions of a millisecond, and an update time ahead of `now` gives a
    // negative count.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - updatedAt).count();
    return QString::fromStdString(core::TimeHelpers::timeAgoText(ms));
}

SceneRowLook sceneRowLook(const model::ComposablePeek& feedPeek, const sync::ComposableState* state)
{
    const model::ComposablePeek peek = state != nullptr ? state->livePeek(feedPeek) : feedPeek;
    SceneRowLook look;
    look.name = QString::fromStdString(peek.name);
    look.takeCount = peek.takeCount;
    look.completedTakeCount = peek.completedTakeCount;
    look.synced = state != nullptr && state->isSynced();
    // Editing is read only from synced data. With no state, or one not yet synced, both flags stay
    // false and the painter shows "-" rather than a cross, which would claim that editing is off.
    const auto* data = look.synced ? state->data() : nullptr;
    look.editing = data != nullptr && data->editingEnabled;
    // Taken from the feed row even when the other values are live.
    look.updatedAt = feedPeek.updatedAt;
    return look;
}

// --- SceneCard

SceneCard::SceneCard(core::ProviderContainer& container, SceneFeedRecord record, OnChange onChange,
                     std::function<void()> repaint, QObject* parent)
    : QObject(parent), m_container(container), m_record(std::move(record)), m_peek(peekOf(m_record)),
      m_onChange(std::move(onChange)), m_repaint(std::move(repaint))
{
    // m_peek is initialised from m_record, not from the moved-from parameter, so m_record has to
    // stay declared before m_peek.
    logger.fine("Building SceneCard");
    m_holder = container.listen(
        sync::composableStateControllerProvider,
        m_peek.id,
        [this](const sync::ComposableState& next) {
            // The old state is copied out before m_last is replaced, so the callback gets a true
            // pair and m_last is already current while the callbacks run.
            const sync::ComposableState previous = m_last;
            m_last = next;
            if (m_repaint) {
                m_repaint();
            }
            if (m_onChange) {
                m_onChange(previous, next);
            }
        },
        core::Subscribe::changesOnly);
    // The subscription reports changes only, so the starting state is stored by hand; it becomes
    // `previous` at the first change.
    m_last = m_holder->state();
}

SceneCard::~SceneCard() = default;

const sync::ComposableState& SceneCard::state() const
{
    return m_holder->state();
}

model::ComposablePeek SceneCard::livePeek() const
{
    return m_holder->state().livePeek(m_peek);
}

bool SceneCard::setRecord(SceneFeedRecord record)
{
    // Both comparisons must come before the moves below. The holder stays the one of the id given
    // at construction, so a record of another scene would show that scene's feed values beside
    // this one's state.
    const bool sourceChanged = record.dataSource != m_record.dataSource;
    model::ComposablePeek peek = peekOf(record);
    const bool peekChanged = !(peek == m_peek);
    m_record = std::move(record);
    m_peek = std::move(peek);
    return peekChanged || sourceChanged;
}

void SceneCard::load()
{
    m_holder->load(feeds::composableRowLoad(m_record.dataSource, m_peek));
}

void SceneCard::eagerLoad()
{
    logger.finer("c-" + std::to_string(m_peek.id) + " scene card visible");
    // Takes the same source and peek as load(); only the function that picks the load differs.
    m_holder->load(feeds::composableRowEagerLoad(m_record.dataSource, m_peek));
}

// --- SceneRowPainter

SceneRowPainter::SceneRowPainter(core::ProviderContainer& container) : m_container(container) {}

SceneRowPainter::~SceneRowPainter() = default;

int SceneRowPainter::rowHeight(const QModelIndex&, int) const
{
    return kRowHeight;
}

const SceneFeedRecord& SceneRowPainter::recordOf(const QModelIndex& index) const
{
    // An unchecked cast: the index must be valid and come straight from the feed's list model, not
    // from a proxy over it.
    const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
    return model.recordAt(index.row());
}

model::ComposablePeek SceneRowPainter::rowPeek(const QModelIndex& index) const
{
    if (const SceneCard* c = SceneCardRows::of(index)) {
        return c->livePeek();
    }
    return peekOf(recordOf(index));
}

bool SceneRowPainter::rowSynced(const QModelIndex& index) const
{
    const SceneRowLook* look = SceneCardRows::lookOf(index);
    return look != nullptr && look->synced;
}

void SceneRowPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const SceneRowLook* bound = SceneCardRows::lookOf(index);
    // A row not bound yet shows its feed row.
    std::optional<SceneRowLook> unbound;
    // emplace() keeps the fallback in `unbound`, so the reference stays valid for the whole paint,
    // and the conversion is skipped for a bound row.
    const SceneRowLook& look = bound != nullptr ? *bound
                                                : unbound.emplace(sceneRowLook(peekOf(recordOf(index)), nullptr));

    if (hovered) {
        p.fillRect(rect, theme::color(theme::Roles::rowHover));
    }
    feeds::drawHorizontalLine(p,
                              rect.bottomLeft() + QPoint(24, 0),
                              rect.bottomRight() - QPoint(24, 0),
                              theme::color(theme::Roles::rowDivider));

    const QColor dim = theme::withOpacity(theme::color(theme::kDark.onBackground), 0.5);
    const QRect inner = rect.adjusted(24, 0, -24, 0);
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. Columns are then cut
    // from the right, and the order of the calls sets their places. In a row 1000 wide from x 0
    // the edge is 976, the columns start at 776, 656, 526 and 396, and the name gets the 372 left
    // from 24.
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
    if (look.synced) {
        paintEditing(p, QRectF(editing.left(), editing.center().y() - 7.5, 16, 16), look.editing);
    } else {
        text(editing, QStringLiteral("-"), dim);
    }
    // Read at each paint, so the relative phrase moves on only when the row is painted again.
    const core::Instant now = m_container.read(core::clockProvider)->now();
    text(updated, lastUpdatedText(look.updatedAt, now), dim);
}

void SceneRowPainter::clicked(const QModelIndex& index, QPoint)
{
    if (onOpen) {
        onOpen(rowPeek(index));
    }
}

void SceneRowPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    if (onMenu) {
        // The record is the feed's own while the peek carries live values, so for a bound row the
        // two can differ.
        onMenu(recordOf(index), rowPeek(index), globalPos);
    }
}

} // namespace qh::ui

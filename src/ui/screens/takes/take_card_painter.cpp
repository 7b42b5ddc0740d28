/*
 * Draws the rows of the takes table and turns clicks on them into callbacks or a new selection.
 * Painting and clicking share one geometry: the section widths give the column spans, while
 * renderButtonRect and downloadCellRect work out the two right-hand columns again from the row's
 * right edge, so the constants must serve both. paint takes a row's finished look and leaves the
 * row's width behind for clicked, which is told only a point. Clicks and menus read the live
 * holder instead, and do nothing until its take is synced.
 */
#include "ui/screens/takes/take_card_painter.h"

#include "core/logger.h"
#include "media/take_state_controller.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

QH_LOGGER("take_card_painter");

namespace qh::ui {

namespace {

constexpr int kNameInset = 16;
constexpr int kCellInset = 12;
constexpr int kDownloadWidth = 100;
constexpr int kRenderWidth = 150;

// The order of the sections is a contract: paint puts the look's five texts into sections 0 to 4
// and the download cell into section 5. At a row width of 1000 px the fixed widths add up to 700,
// which leaves 300 for "Name".
struct Section {
    const char* label;
    int width; // 0: the rest
};
constexpr Section kSections[] = {
    {"Name", 0},
    {"Type", 70},
    {"Orientation", 110},
    {"Backplate Resolution", 190},
    {"Renders", 80},
    {"Download", kDownloadWidth},
    {"", kRenderWidth},
};

// The mark's points lie on a 16 by 16 grid and are scaled by `s`, so a box 16 px wide uses them as
// written and one of 32 doubles them. A check stands for downloaded, a cross for not downloaded.
void paintCheckCircle(QPainter& p, const QRectF& box, bool downloaded)
{
    const QColor c = theme::color(downloaded ? theme::kDark.primary : theme::Roles::restingMark);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    QPen mark(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    const QPointF o = box.topLeft();
    const qreal s = box.width() / 16.0;
    if (downloaded) {
        QPainterPath path;
        path.moveTo(o + QPointF(4.5 * s, 8.3 * s));
        path.lineTo(o + QPointF(7.0 * s, 10.7 * s));
        path.lineTo(o + QPointF(11.5 * s, 5.6 * s));
        p.drawPath(path);
    } else {
        p.drawLine(o + QPointF(5.5 * s, 5.5 * s), o + QPointF(10.5 * s, 10.5 * s));
        p.drawLine(o + QPointF(10.5 * s, 5.5 * s), o + QPointF(5.5 * s, 10.5 * s));
    }
    p.restore();
}

} // namespace

std::vector<feeds::BlockColumn> takeTableColumns()
{
    std::vector<feeds::BlockColumn> out;
    for (const Section& s : kSections) {
        out.push_back({QString::fromLatin1(s.label),
                       QMargins(s.width == 0 ? kNameInset : kCellInset, 0, 0, 0),
                       static_cast<double>(s.width)});
    }
    return out;
}

TakeCardPainter::TakeCardPainter(const feeds::FeedListModel<feeds::FeedRow>& model, SelectedTakeCardsHolder& selection)
    : m_model(model), m_selection(selection), m_keys(&feeds::NativeKeyState::instance()), m_columns(takeTableColumns())
{}

TakeCardPainter::~TakeCardPainter() = default;

int TakeCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kRowHeight;
}

// In a row 1000 px wide the button starts at 1000 - 150 + 12 = 862 and, being 30 px high in a 52
// px row, 11 px from the top. paint draws exactly this rect and clicked tests it, so the two
// cannot drift apart.
QRect TakeCardPainter::renderButtonRect(const QRect& row)
{
    const int left = row.left() + row.width() - kRenderWidth + kCellInset;
    return QRect(left, row.top() + (kRowHeight - 30) / 2, 100, 30);
}

// The same cell that paint takes from the column spans as section 5, here without them: in a row
// 1000 px wide it starts at 762 and is 88 px wide. A section added to the right of "Download"
// would have to be subtracted here too.
QRect TakeCardPainter::downloadCellRect(const QRect& row)
{
    const int left = row.left() + row.width() - kRenderWidth - kDownloadWidth + kCellInset;
    return QRect(left, row.top(), kDownloadWidth - kCellInset, kRowHeight);
}

// A uid's position in the result is its model row, which clicked relies on when it passes a
// position along with the list.
std::vector<std::string> TakeCardPainter::rowUids() const
{
    const int count = m_model.rowCount();
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        out.push_back(m_model.keyAt(row));
    }
    return out;
}

// Does nothing before setView or once the view is destroyed, since the QPointer is null then.
void TakeCardPainter::repaint() const
{
    if (m_view) {
        m_view->update();
    }
}

void TakeCardPainter::setVersion(std::optional<model::ComposableVersion> version)
{
    m_version = std::move(version);
    repaint();
}

void TakeCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const int row = index.row();
    const TakeRowLook* look = TakeCardRows::Rows::lookOf(index);
    // Kept before the shimmer return, so a row still loading records the width as well. The member
    // is mutable because paint is const.
    m_rowWidth = rect.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (look == nullptr || !look->synced) {
        feeds::paintBlockShimmer(p, rect.adjusted(0, 2, 0, -2), m_columns);
        p.restore();
        return;
    }
    const std::string uid = m_model.keyAt(row);
    const auto& selected = m_selection.state();
    const bool isSelected = selected.contains(uid);
    // The range test matters at the table's ends, where the first row asks for row -1 and the last
    // for rowCount().
    const auto selectedAt = [&](int r) {
        return r >= 0 && r < m_model.rowCount() && selected.contains(m_model.keyAt(r));
    };
    // A side's flag is set only where the neighbour there is not selected, so a run of selected
    // rows reads as one block: with rows 3 to 5 selected, row 3 gets {true, false}, row 4 {false,
    // false} and row 5 {false, true}.
    const feeds::BlockCorners corners = isSelected ? feeds::BlockCorners{!selectedAt(row - 1), !selectedAt(row + 1)}
                                                   : feeds::BlockCorners{};
    const QColor fill = feeds::blockRowFill(isSelected, row % 2 == 0);
    if (fill.alpha() > 0) {
        p.fillPath(feeds::blockRowPath(QRectF(rect), corners), fill);
    }

    const auto spans = feeds::blockColumnSpans(m_columns, rect.left(), rect.width());
    const auto cellOf = [&](std::size_t i) {
        return QRect(spans[i].first, rect.top(), spans[i].second, rect.height()).marginsRemoved(m_columns[i].insets);
    };
    p.setFont(theme::font(theme::TextStyle::bodySmall));
    p.setPen(theme::withOpacity(theme::textColor(theme::TextStyle::bodySmall), 0.6));
    const QFontMetrics metrics = p.fontMetrics();
    for (std::size_t i = 0; i < look->texts.size(); ++i) {
        const QRect cell = cellOf(i);
        p.drawText(
            cell, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(look->texts[i], Qt::ElideRight, cell.width()));
    }
    // The font and pen set for the texts above are still active here, and the cell's text kind
    // draws with them without setting its own.
    paintDownloadCell(p, cellOf(5), look->download);

    if (m_version) {
        const QRect button = renderButtonRect(rect);
        QColor background = isSelected ? theme::color(theme::kDark.primary) : theme::color(theme::kDark.tertiary);
        if (hovered) {
            background = background.lighter(115);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(background);
        p.drawRoundedRect(QRectF(button), 8, 8);
        p.setFont(theme::font(theme::TextStyle::labelLarge));
        p.setPen(theme::color(isSelected ? theme::kDark.onBackground : theme::kDark.onSurface));
        p.drawText(button, Qt::AlignCenter, QStringLiteral("Render"));
    }
    p.restore();
}

void TakeCardPainter::paintDownloadCell(QPainter& p, const QRect& cell, const DownloadCell& shown) const
{
    // The middle of a 52 px row is 25 in QRect's whole numbers; 7.5 less puts the 16 px icon at
    // 17.5 to 33.5, around the same line as the 5 px progress track.
    const QRectF icon(cell.left(), cell.center().y() - 7.5, 16, 16);
    switch (shown.kind) {
    case DownloadCell::Kind::nothing:
        return;
    case DownloadCell::Kind::progress: {
        const QRectF track(cell.left(), cell.center().y() - 2, cell.width(), 5);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::surfaceVariantOrSurface());
        p.drawRoundedRect(track, 2.5, 2.5);
        // Without a total the share is unknown: a third of the track, still.
        const double share = shown.indeterminateProgress ? 1.0 / 3.0 : std::clamp(shown.progress, 0.0, 1.0);
        // An 88 px track at progress 0.25 is filled for 22 px; at 0 only the empty track shows.
        if (share > 0) {
            p.setBrush(theme::color(theme::kDark.primary));
            p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, track.height()), 2.5, 2.5);
        }
        return;
    }
    case DownloadCell::Kind::error: {
        paintGlyph(p, Glyph::errorOutlined, icon, theme::color(theme::Roles::failure));
        p.setFont(theme::font(theme::TextStyle::bodySmall));
        p.setPen(theme::color(theme::Roles::failure));
        p.drawText(QRect(cell.left() + 20, cell.top(), cell.width() - 20, cell.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Error"));
        return;
    }
    // This kind means that the look-up was answered, not that the files are there: the flag of the
    // same name picks the check or the cross.
    case DownloadCell::Kind::downloaded:
        paintCheckCircle(p, icon, shown.downloaded);
        return;
    case DownloadCell::Kind::indeterminate:
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(theme::Roles::restingMark));
        p.drawEllipse(icon.adjusted(1, 1, -1, -1));
        return;
    case DownloadCell::Kind::text:
        p.drawText(cell,
                   Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(shown.text, Qt::ElideRight, cell.width()));
        return;
    }
}

// The first match takes the click: the "Render" button, then the download cell while it shows an
// error, then the row itself as a selection change. The first two end the click even when no
// callback is set, so pressing them leaves the selection alone.
void TakeCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const TakeCardHolder* live = TakeCardRows::Rows::of(index);
    const TakeRowLook* look = TakeCardRows::Rows::lookOf(index);
    const auto* synced = live != nullptr ? live->take->state().synced() : nullptr;
    if (!synced) {
        return; // a shimmer row takes no clicks
    }
    const std::string uid = live->peek.uid;
    // Without a paint or a view the width is 0, which moves both rects left of the row (the button
    // to -138), so the click falls through to the selection.
    const QRect row(0, 0, m_rowWidth > 0 ? m_rowWidth : (m_view ? m_view->width() : 0), kRowHeight);
    if (m_version && renderButtonRect(row).contains(inRow)) {
        if (onRender) {
            onRender(synced->data, *m_version);
        }
        return;
    }
    if (look != nullptr && look->download.kind == DownloadCell::Kind::error && downloadCellRect(row).contains(inRow)) {
        if (onError) {
            onError(uid, look->download);
        }
        return;
    }
    // Taken from the model at the time of the click, because the feed may have changed since the
    // row was bound; a uid no longer listed changes nothing.
    const auto uids = rowUids();
    const auto at = std::find(uids.begin(), uids.end(), uid);
    if (at == uids.end()) {
        return;
    }
    const feeds::BlockClick click = feeds::blockClickOf(*m_keys);
    logger.info(click == feeds::BlockClick::leftShift  ? "shift left"
                : click == feeds::BlockClick::leftMeta ? "meta left"
                                                       : "default click");
    m_selection.set(feeds::applyBlockClick(m_selection.state(), uids, static_cast<int>(at - uids.begin()), click));
}

void TakeCardPainter::contextMenuRequested(const QModelIndex& index, QPoint globalPos)
{
    const TakeCardHolder* live = TakeCardRows::Rows::of(index);
    if (live == nullptr || !live->take->state().synced()) {
        return; // the menu belongs to a loaded row
    }
    const std::string uid = live->peek.uid;
    logger.fine("Building menu for take " + uid);
    // Copies: the selection's change repaints, and the menu may outlive the row.
    const TakeFeedRecord record = live->record;
    const model::TakePeek peek = live->peek;
    // A right click inside the selection keeps all of it, so the menu can act on several takes;
    // outside it, this take becomes the only one selected. This comes before onMenu, which may
    // therefore read the selection.
    if (!m_selection.state().contains(uid)) {
        m_selection.set({uid});
    }
    if (onMenu) {
        onMenu(record, peek, globalPos);
    }
}

} // namespace qh::ui

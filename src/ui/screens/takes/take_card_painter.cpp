#include "ui/screens/takes/take_card_painter.h"

#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "entity/entity_queues.h"
#include "media/take_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"
#include "ui/widgets/once_per_turn.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <utility>

QH_LOGGER("take_card_painter");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kDownloadedBlue = theme::kDark.primary;
constexpr std::uint32_t kGrey = theme::Roles::restingMark;
constexpr std::uint32_t kErrorRed = theme::Roles::errorRed;
constexpr int kNameInset = 16;
constexpr int kCellInset = 12;
constexpr int kDownloadWidth = 100;
constexpr int kRenderWidth = 150;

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

std::optional<model::TakePeek> peekOf(const core::Json& row)
{
    try {
        return model::TakePeek::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable take row: " + core::redactSecrets(std::string(e.what())));
        return std::nullopt;
    }
}

bool isSceneVersion(const model::ComposableVersion& version)
{
    return version.composableType.get<model::ComposableTypeScene>() != nullptr;
}

QString statusText(const model::TakeStatus& status)
{
    if (status.is<model::TakeStatusDeleted>() || status.is<model::TakeStatusPendingDelete>()) {
        return QStringLiteral("Deleted");
    }
    if (status.is<model::TakeStatusFailed>()) {
        return QStringLiteral("Failed");
    }
    if (status.is<model::TakeStatusProcessing>()) {
        return QStringLiteral("Processing");
    }
    if (status.is<model::TakeStatusQueuedForProcessing>()) {
        return QStringLiteral("Queued for Processing");
    }
    return QStringLiteral("Unknown");
}

void paintCheckCircle(QPainter& p, const QRectF& box, bool downloaded)
{
    const QColor c = theme::color(downloaded ? kDownloadedBlue : kGrey);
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

QString takeTypeText(const model::TakeType& type)
{
    if (type.is<model::StillARTakeType>()) {
        return QStringLiteral("Still");
    }
    if (type.is<model::VideoARTakeType>()) {
        return QStringLiteral("Video");
    }
    if (type.is<model::PlaceholderTakeType>()) {
        return QStringLiteral("Placeholder");
    }
    return QStringLiteral("Unknown");
}

QString backplateResolutionText(const model::FrameSettings& settings)
{
    const auto& size = settings.backplateResolution;
    return (size.y < 1921 ? QStringLiteral("1080p") : QStringLiteral("4K"))
           + QStringLiteral(" \u2022 (%1x%2)").arg(size.x).arg(size.y);
}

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

DownloadCell downloadCellOf(const media::TakeState& take, const media::TakeDownloadState& download,
                            const sync::ComposableVersionState* version,
                            const std::optional<media::TakeDownloaded>& answer)
{
    DownloadCell cell;
    if (const auto* running = download.downloading()) {
        cell.kind = DownloadCell::Kind::progress;
        cell.progress = running->progress;
        cell.indeterminateProgress = running->indeterminate;
        return cell;
    }
    if (const auto& error = download.notDownloading()->error) {
        cell.kind = DownloadCell::Kind::error;
        cell.summary = QStringLiteral("Failed to download the take.");
        cell.message = QString::fromStdString(error->message);
        cell.retry = DownloadCell::Retry::resetIfErrors;
        return cell;
    }
    const auto* synced = take.synced();
    if (!synced) {
        return cell;
    }
    if (!version || !version->data()) {
        const auto* failure = version ? version->error() : nullptr;
        if (failure && failure->has_value()) {
            cell.kind = DownloadCell::Kind::error;
            cell.summary = QStringLiteral("Failed to sync the take composable version.");
            cell.message = QString::fromStdString((*failure)->message);
            return cell;
        }
        cell.kind = DownloadCell::Kind::indeterminate;
        return cell;
    }
    const model::TakeStatus& status = synced->data.status;
    if (!status.is<model::TakeStatusDefault>()) {
        cell.kind = DownloadCell::Kind::text;
        cell.text = statusText(status);
        return cell;
    }
    if (!answer) {
        return cell;
    }
    if (answer->error) {
        // The download has no error (above), so the look-up itself failed.
        cell.kind = DownloadCell::Kind::error;
        cell.summary = QStringLiteral("Failed to generate download state.");
        cell.message = QString::fromStdString(*answer->error);
        return cell;
    }
    cell.kind = DownloadCell::Kind::downloaded;
    cell.downloaded = answer->downloaded;
    return cell;
}

TakeCardPainter::TakeCardPainter(core::ProviderContainer& container, feeds::FeedListModel<feeds::FeedRow>& model,
                                 SelectedTakeCardsHolder& selection)
    : m_container(container), m_model(model), m_selection(selection), m_keys(&feeds::NativeKeyState::instance()),
      m_takeQueues(container.read(media::takeQueuesProvider)), m_columns(takeTableColumns())
{}

TakeCardPainter::~TakeCardPainter() = default;

void TakeCardPainter::bind(QAbstractItemView& rows)
{
    m_view = rows.viewport();
    Rows::Hooks hooks;
    hooks.make = [this](int row, const std::string&) { return makeRow(row); };
    hooks.fit = [this](Row& live, int row) { return fit(live, row); };
    hooks.room = [this] {
        const std::size_t queued = queuedTakeLoads();
        return queued < kQueuedLoads ? kQueuedLoads - queued : 0;
    };
    hooks.load = [this](Row& live) { load(live); };
    hooks.eager = [this](Row& live) { eagerLoad(live); };
    hooks.work = [this](Row& live) {
        wantsCheck(live);
        if (std::exchange(live.checkWaiting, false)) {
            askCheckDownload(live);
        }
        return false;
    };
    hooks.look = [](const Row& live) { return live.look(); };
    m_rows = std::make_unique<Rows>(rows, m_model, std::move(hooks));
    m_loadVersions = new OncePerTurn(m_rows.get(), [this] { loadVersions(); });
}

int TakeCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kRowHeight;
}

QRect TakeCardPainter::renderButtonRect(const QRect& row)
{
    const int left = row.left() + row.width() - kRenderWidth + kCellInset;
    return QRect(left, row.top() + (kRowHeight - 30) / 2, 100, 30);
}

QRect TakeCardPainter::downloadCellRect(const QRect& row)
{
    const int left = row.left() + row.width() - kRenderWidth - kDownloadWidth + kCellInset;
    return QRect(left, row.top(), kDownloadWidth - kCellInset, kRowHeight);
}

TakeRowLook takeRowLook(const media::TakeState& take, const DownloadCell& download)
{
    TakeRowLook look;
    const auto* synced = take.synced();
    look.synced = synced != nullptr;
    if (synced != nullptr) {
        const model::Take& t = synced->data;
        look.texts = {QString::fromStdString(t.takeName()),
                      takeTypeText(t.takeType),
                      QString::fromStdString(t.frameSettings.orientationString()),
                      backplateResolutionText(t.frameSettings),
                      QString::number(t.renderCount)};
    }
    look.download = download;
    return look;
}

TakeRowLook TakeCardPainter::Row::look() const
{
    return takeRowLook(take->state(), downloadCell());
}

DownloadCell TakeCardPainter::Row::downloadCell() const
{
    std::optional<media::TakeDownloaded> shown = answer;
    if (downloaded && !downloaded->state().loading) {
        shown = downloaded->state();
    }
    return downloadCellOf(take->state(), download->state(), version ? &version->state() : nullptr, shown);
}

const media::TakeState* TakeCardPainter::state(const std::string& uid) const
{
    const Row* live = m_rows ? m_rows->find(uid) : nullptr;
    return live != nullptr ? &live->take->state() : nullptr;
}

DownloadCell TakeCardPainter::downloadCell(const std::string& uid) const
{
    const Row* live = m_rows ? m_rows->find(uid) : nullptr;
    return live != nullptr ? live->downloadCell() : DownloadCell{};
}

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

void TakeCardPainter::repaint() const
{
    if (m_view) {
        m_view->update();
    }
}

std::size_t TakeCardPainter::queuedTakeLoads() const
{
    return m_takeQueues->load().waiting() + m_takeQueues->fetch().waiting() + m_takeQueues->fetchWs().waiting();
}

std::unique_ptr<TakeCardPainter::Row> TakeCardPainter::makeRow(int row)
{
    const TakeFeedRecord& record = m_model.recordAt(row);
    std::optional<model::TakePeek> peek = peekOf(*record.item);
    if (!peek) {
        return nullptr;
    }
    const std::string uid = peek->uid;
    logger.fine("building TakeCard " + uid);
    auto live = std::make_unique<Row>();
    live->record = record;
    live->peek = std::move(*peek);
    const std::int64_t id = live->peek.id;
    // The holders live as long as the row is bound; their callbacks go with them.
    Row* self = live.get();
    live->take = m_container.listen(media::takeStateControllerProvider, id, [this, self](const media::TakeState& next) {
        const std::optional<media::TakeState> previous = self->last;
        self->last = next;
        const TakeFeedRecord record = self->record;
        followVersion(*self);
        onRowChanged(self->peek.uid);
        if (previous && record.item && onStateChange) {
            onStateChange(record, *previous, next);
        }
    });
    live->last = live->take->state();
    const auto changed = [this, uid](const auto&) { onRowChanged(uid); };
    live->download = m_container.listen(media::takeDownloadControllerProvider, id, changed);
    live->downloaded = m_container.listen(media::takeIsDownloadedProvider, id, changed);
    followVersion(*live);
    // A failure shown by an earlier row is cleared once (this runs behind the build).
    live->download->resetIfErrors();
    if (live->downloaded && !live->downloaded->state().loading) {
        live->answer = live->downloaded->state();
    }
    return live;
}

feeds::RowFit TakeCardPainter::fit(Row& live, int row) const
{
    const TakeFeedRecord& record = m_model.recordAt(row);
    if (live.record.item == record.item && live.record.dataSource == record.dataSource) {
        return feeds::RowFit::same;
    }
    // A new row object for the same take: the row keeps its holders unless
    // the peek or the page's source changed, which loads it again.
    const std::optional<model::TakePeek> peek = peekOf(*record.item);
    if (!peek || !(*peek == live.peek) || live.record.dataSource != record.dataSource) {
        return feeds::RowFit::remake;
    }
    live.record = record;
    return feeds::RowFit::same;
}

void TakeCardPainter::load(Row& live)
{
    live.take->load(entity::Websockets{.alwaysRefresh = false,
                                       .feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                       .peekUpdatedAt = live.peek.updatedAt,
                                       .skipCacheSet = true,
                                       .minUpdatedAtDifference = 5s});
}

void TakeCardPainter::eagerLoad(Row& live)
{
    live.take->load(
        entity::NetworkFirstWebsocketEager{.feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                           .peekUpdatedAt = live.peek.updatedAt,
                                           .skipCacheSet = true,
                                           .minUpdatedAtDifference = 5s,
                                           .minTimeSinceLoad = 900s,
                                           .maxCacheAge = 120s});
}

void TakeCardPainter::loadVersions()
{
    for (const std::int64_t versionId : std::exchange(m_versionLoads, {})) {
        m_container.read(sync::composableVersionStateControllerProvider, versionId)
            ->load(entity::CacheFirstNetworkFallback{.feedDataSource = entity::FeedDataSource::network,
                                                     .peekUpdatedAt = std::nullopt,
                                                     .minUpdatedAtDifference = 5s,
                                                     .maxCacheAge = 120s,
                                                     .skipCacheSet = true},
                   false);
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
    const TakeRowLook* look = Rows::lookOf(index);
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
    const auto selectedAt = [&](int r) {
        return r >= 0 && r < m_model.rowCount() && selected.contains(m_model.keyAt(r));
    };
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
        if (share > 0) {
            p.setBrush(theme::color(theme::kDark.primary));
            p.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * share, track.height()), 2.5, 2.5);
        }
        return;
    }
    case DownloadCell::Kind::error: {
        paintGlyph(p, Glyph::errorOutlined, icon, theme::color(kErrorRed));
        p.setFont(theme::font(12, QFont::Normal));
        p.setPen(theme::color(kErrorRed));
        p.drawText(QRect(cell.left() + 20, cell.top(), cell.width() - 20, cell.height()),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Error"));
        return;
    }
    case DownloadCell::Kind::downloaded:
        paintCheckCircle(p, icon, shown.downloaded);
        return;
    case DownloadCell::Kind::indeterminate:
        p.setPen(Qt::NoPen);
        p.setBrush(theme::color(kGrey));
        p.drawEllipse(icon.adjusted(1, 1, -1, -1));
        return;
    case DownloadCell::Kind::text:
        p.drawText(cell,
                   Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(shown.text, Qt::ElideRight, cell.width()));
        return;
    }
}

void TakeCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const Row* live = Rows::of(index);
    const auto* synced = live != nullptr ? live->take->state().synced() : nullptr;
    if (!synced) {
        return; // a shimmer row takes no clicks
    }
    const std::string uid = live->peek.uid;
    const QRect row(0, 0, m_rowWidth > 0 ? m_rowWidth : (m_view ? m_view->width() : 0), kRowHeight);
    if (m_version && renderButtonRect(row).contains(inRow)) {
        if (onRender) {
            onRender(synced->data, *m_version);
        }
        return;
    }
    const DownloadCell cell = live->downloadCell();
    if (cell.kind == DownloadCell::Kind::error && downloadCellRect(row).contains(inRow)) {
        if (onError) {
            onError(QStringLiteral("t-") + QString::fromStdString(uid),
                    cell.summary,
                    cell.message,
                    retryOf(uid, cell.retry));
        }
        return;
    }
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
    const Row* live = Rows::of(index);
    if (live == nullptr || !live->take->state().synced()) {
        return; // the menu belongs to a loaded row
    }
    const std::string uid = live->peek.uid;
    logger.fine("Building menu for take " + uid);
    // Copies: the selection's change repaints, and the menu may outlive the row.
    const TakeFeedRecord record = live->record;
    const model::TakePeek peek = live->peek;
    if (!m_selection.state().contains(uid)) {
        m_selection.set({uid});
    }
    if (onMenu) {
        onMenu(record, peek, globalPos);
    }
}

std::function<void()> TakeCardPainter::retryOf(const std::string& uid, DownloadCell::Retry retry)
{
    // The retry may outlive the row and the painter: it finds the row by its uid, if any.
    const QPointer<QObject> rows = m_rows.get();
    switch (retry) {
    case DownloadCell::Retry::none:
        return {};
    case DownloadCell::Retry::resetIfErrors:
        return [this, rows, uid] {
            Row* live = rows ? m_rows->find(uid) : nullptr;
            if (live == nullptr) {
                return;
            }
            // The cell starts over: its check runs again once the error is gone.
            live->checkAsked = false;
            live->download->resetIfErrors();
            onRowChanged(uid);
        };
    case DownloadCell::Retry::checkDownload:
        return [this, rows, uid] {
            if (Row* live = rows ? m_rows->find(uid) : nullptr) {
                live->checkAsked = false;
                onRowChanged(uid);
            }
        };
    }
    return {};
}

void TakeCardPainter::followVersion(Row& live)
{
    const auto* synced = live.take->state().synced();
    if (!synced || synced->data.composableVersionId == live.versionId) {
        return;
    }
    const std::int64_t versionId = synced->data.composableVersionId;
    const std::string uid = live.peek.uid;
    live.versionId = versionId;
    live.checkAsked = false;
    live.version = m_container.listen(sync::composableVersionStateControllerProvider,
                                      versionId,
                                      [this, uid](const sync::ComposableVersionState&) { onRowChanged(uid); });
    // Loaded behind the turn, once for every row that follows this version meanwhile.
    m_versionLoads.insert(versionId);
    m_loadVersions->request();
}

void TakeCardPainter::onRowChanged(const std::string& uid)
{
    Row* live = m_rows ? m_rows->find(uid) : nullptr;
    if (live == nullptr) {
        return; // still being made: the row is told once bound
    }
    if (live->downloaded && !live->downloaded->state().loading) {
        live->answer = live->downloaded->state();
    }
    if (wantsCheck(*live)) {
        m_rows->ask(uid);
    }
    m_rows->changed(uid);
}

bool TakeCardPainter::wantsCheck(Row& live)
{
    // The take's own download starts once, when the cell first gets this far
    // with a scene version (an asset version's take never downloads by itself).
    const auto* synced = live.take->state().synced();
    const model::ComposableVersion* version = live.version ? live.version->state().data() : nullptr;
    if (live.checkAsked || !synced || !version || !isSceneVersion(*version) || live.download->state().downloading()
        || live.download->state().notDownloading()->error) {
        return false;
    }
    live.checkAsked = true;
    live.checkWaiting = true;
    return true;
}

void TakeCardPainter::askCheckDownload(const Row& live)
{
    const auto* synced = live.take->state().synced();
    const model::ComposableVersion* version = live.version ? live.version->state().data() : nullptr;
    if (!synced || !version) {
        return;
    }
    auto run = [](std::shared_ptr<media::TakeStateController> holder,
                  model::Take take,
                  model::ComposableVersion version) -> QCoro::Task<void> {
        try {
            co_await holder->checkDownload(std::move(take), std::move(version));
        } catch (const std::exception& e) {
            logger.warning("download check of t-" + std::to_string(holder->id())
                           + " failed: " + core::redactSecrets(std::string(e.what())));
        }
    };
    core::spawn(run(live.take.shared(), synced->data, *version), "take download check", logger);
}

} // namespace qh::ui

/*
 * Paints the rows of a take table and runs the loading behind them. A sync matches the feed's rows
 * to cards by uid and marks new or changed ones as waiting; a single-shot timer then drives the
 * pump, which creates a card's holders, starts its loads within a queue budget and asks for
 * download checks, rows in sight first. Holder callbacks come back through one method that stores
 * the latest answer, queues a check and repaints. Painting and clicks read the same card state and
 * the same rectangles. Callbacks carry a uid and a weak alive token rather than a card pointer,
 * because cards and the painter can go before them.
 */
#include "ui/screens/takes/take_card.h"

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

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <iterator>
#include <utility>

QH_LOGGER("take_card");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

// Upper bound on the cards let go in one event loop turn. 250 cards go as 100, 100 and 50.
constexpr std::size_t kCardsPerTurn = 100;

using Released = std::vector<std::shared_ptr<void>>;

// Cards of painters that went, still to be let go; whatever is left when the
// application ends goes then.
std::vector<std::shared_ptr<Released>>& pendingReleases()
{
    static std::vector<std::shared_ptr<Released>> pending = [] {
        // Registered inside the initializer of the static, so the clean-up routine is added once,
        // on first use, however often the list is asked for.
        qAddPostRoutine([] { pendingReleases().clear(); });
        return std::vector<std::shared_ptr<Released>>{};
    }();
    return pending;
}

// Lets a slice go in the next turn, and the rest in the turns after it.
void releaseSliceLater(std::shared_ptr<Released> rest)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [rest = std::move(rest)] {
            const std::size_t n = std::min(kCardsPerTurn, rest->size());
            // Erasing from the end moves none of the remaining entries, so a slice costs no more
            // than the cards in it.
            rest->erase(rest->end() - static_cast<std::ptrdiff_t>(n), rest->end());
            if (rest->empty()) {
                // Compares shared pointers, so this drops just the list's own entry for this batch
                // and leaves other painters' batches alone.
                std::erase(pendingReleases(), rest);
            } else {
                releaseSliceLater(rest);
            }
        },
        Qt::QueuedConnection);
}

void releaseInTurns(Released items)
{
    auto rest = std::make_shared<Released>(std::move(items));
    // The list and the queued call share one batch, so each slice the call erases is gone from the
    // list's view of it too.
    pendingReleases().push_back(rest);
    releaseSliceLater(std::move(rest));
}

constexpr std::uint32_t kDownloadedBlue = 0xFF316BFF;
constexpr std::uint32_t kGrey = 0xFF545457;
constexpr std::uint32_t kErrorRed = 0xFFFF4646;
constexpr int kNameInset = 16;
constexpr int kCellInset = 12;
constexpr int kDownloadWidth = 100;
constexpr int kRenderWidth = 150;

struct Section {
    const char* label;
    int width; // 0: the rest
};
// The order is relied on elsewhere: paint fills columns 0 to 4 from its text array and draws the
// download cell in column 5. The two cell rectangles are measured from the right edge, so Download
// and the unnamed button column must stay last, in this order.
constexpr Section kSections[] = {
    {"Name", 0},
    {"Type", 70},
    {"Orientation", 110},
    {"Backplate Resolution", 190},
    {"Renders", 80},
    {"Download", kDownloadWidth},
    {"", kRenderWidth},
};

// Turns a row into a peek, or into nothing when parsing throws. One bad row is then skipped by the
// sync instead of ending it, and the exception text is redacted before it reaches the log.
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

// Meant for a take whose status is not the default one: downloadCellOf tests that first, and a
// default status would come out here as "Unknown".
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
    // Drawn one unit inside the box, because a pen 1.6 wide reaches 0.8 beyond the ellipse and
    // would otherwise cross the edge.
    p.drawEllipse(box.adjusted(1, 1, -1, -1));
    QPen mark(c, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(mark);
    const QPointF o = box.topLeft();
    // The mark's points are given on a 16 by 16 grid and scaled by this factor. A box 16 wide
    // gives 1, a box 24 wide gives 1.5.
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

// The height alone picks the label: 1080x1920 reads as 1080p because 1920 is below 1921, while
// 2160x3840 reads as 4K.
QString backplateResolutionText(const model::FrameSettings& settings)
{
    const auto& size = settings.backplateResolution;
    return (size.y < 1921 ? QStringLiteral("1080p") : QStringLiteral("4K"))
           + QStringLiteral(" \u2022 (%1x%2)").arg(size.x).arg(size.y);
}

// Builds the columns from kSections. The inset is on the left side alone: 16 for the column that
// takes the remaining width, 12 for the fixed ones.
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

// Picks what the cell shows by falling through a fixed order: a running download, a download
// error, a take not yet synced, a missing version, an unusual take status, and last the look-up's
// answer. An earlier case hides the later ones, so a running download shows its progress even
// while the version is still missing.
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
    // The running case has returned above, so the state is the other alternative and
    // notDownloading() is dereferenced without a test.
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
    // A version not yet followed and one followed but without data are treated alike, except that
    // the latter may carry an error. Without an error the cell shows the waiting circle.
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
    // No look-up has settled yet, so the cell is returned as constructed instead of claiming that
    // the take is or is not downloaded.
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

// The live part of one row.
struct TakeCardPainter::Card {
    // The row as the feed holds it now (refreshed at every sync).
    TakeFeedRecord record;
    // Compared with the freshly parsed peek at a sync: an equal one from the same data source
    // means the card needs no new load.
    model::TakePeek peek;
    backend::graphql::DataSource dataSource = backend::graphql::DataSource::none;
    // Where the row stood at the last sync, and which sync saw it last.
    int row = -1;
    // A card whose round differs from the current sync's round was shown by no row and is removed
    // at the end of that sync.
    std::uint64_t round = 0;
    // The holders below exist (made when the painter first serves the row).
    bool attached = false;
    // Its load (first, or for a new peek) and its eager load wait in the painter.
    bool loadWaiting = false;
    bool eagerWaiting = false;
    core::Watch<media::TakeStateController> take;
    // The take state before the current change, handed to onStateChange as the previous one. It is
    // empty until attach stores the first state.
    std::optional<media::TakeState> last;
    core::Watch<media::TakeStateDownloadController> download;
    core::Watch<media::TakeIsDownloaded> downloaded;
    // The last settled answer: a look-up running again keeps it on screen.
    std::optional<media::TakeDownloaded> answer;
    // The version id the watch below was made for. It is compared with the synced take's id, so a
    // new watch is made when the id changes and not at each take update.
    std::int64_t versionId = 0;
    core::Watch<sync::ComposableVersionStateController> version;
    // Keeps repeated callbacks from queueing the download check again. A new version or a retry
    // clears it.
    bool checkAsked = false;
};

TakeCardPainter::TakeCardPainter(core::ProviderContainer& container, const feeds::FeedListModel<feeds::FeedRow>& model,
                                 SelectedTakeCards& selection, QWidget* view)
    : m_container(container), m_model(model), m_selection(selection), m_view(view),
      m_keys(&feeds::NativeKeyState::instance()), m_takeQueues(container.read(media::takeQueuesProvider)),
      m_columns(takeTableColumns())
{
    m_pump.setSingleShot(true);
    // The lambda uses the painter without a context object. The timer is a member, so the
    // connection ends together with the painter.
    QObject::connect(&m_pump, &QTimer::timeout, [this] { pump(); });
}

TakeCardPainter::~TakeCardPainter()
{
    // A long table's cards hold the holders of thousands of takes, and each
    // holder let go is disposed and its deletion queued: all in this turn,
    // that would stall a frame. They go a slice per turn instead; their
    // callbacks see the painter gone and do nothing.
    m_alive.reset();
    // A short table's cards simply go with the member map. Without an application object there is
    // no event loop to deliver the later turns, so a long table goes the same way.
    if (m_cards.size() <= kCardsPerTurn || QCoreApplication::instance() == nullptr) {
        return;
    }
    Released cards;
    cards.reserve(m_cards.size());
    for (auto& [uid, card] : m_cards) {
        // The shared pointer to void keeps the deleter for Card, so the release helpers can
        // destroy cards without knowing their type.
        cards.emplace_back(std::move(card));
    }
    m_cards.clear();
    releaseInTurns(std::move(cards));
}

int TakeCardPainter::rowHeight(const QModelIndex&, int) const
{
    return kRowHeight;
}

// Used for both painting and hit testing, so the clickable area matches the drawn button. For a
// row starting at 0 and 1000 wide, left is 1000 - 150 + 12 = 862, and the button ends at 962,
// centred in the row's height.
QRect TakeCardPainter::renderButtonRect(const QRect& row)
{
    const int left = row.left() + row.width() - kRenderWidth + kCellInset;
    return QRect(left, row.top() + (kRowHeight - 30) / 2, 100, 30);
}

// The column left of the button's. For a row starting at 0 and 1000 wide, it begins at 1000 - 150
// - 100 + 12 = 762 and is 88 wide.
QRect TakeCardPainter::downloadCellRect(const QRect& row)
{
    const int left = row.left() + row.width() - kRenderWidth - kDownloadWidth + kCellInset;
    return QRect(left, row.top(), kDownloadWidth - kCellInset, kRowHeight);
}

// Gives null for an unknown uid and for a card whose holders have not been made yet. Otherwise the
// pointer refers to the holder's own state, not to a copy.
const media::TakeState* TakeCardPainter::state(const std::string& uid) const
{
    auto it = m_cards.find(uid);
    return it == m_cards.end() || !it->second->take ? nullptr : &it->second->take->state();
}

DownloadCell TakeCardPainter::downloadCell(const std::string& uid) const
{
    auto it = m_cards.find(uid);
    if (it == m_cards.end() || !it->second->take || !it->second->download) {
        return {};
    }
    const Card& card = *it->second;
    std::optional<media::TakeDownloaded> answer = card.answer;
    // A settled look-up wins over the stored answer. While it is loading, the stored answer
    // stands, so the cell does not go blank during a repeated look-up.
    if (card.downloaded && !card.downloaded->state().loading) {
        answer = card.downloaded->state();
    }
    return downloadCellOf(
        card.take->state(), card.download->state(), card.version ? &card.version->state() : nullptr, answer);
}

std::vector<std::string> TakeCardPainter::rowUids() const
{
    // The last sync read the uid of every row with a take; a row's key is
    // read again only where it did not (or when the rows changed since).
    const int count = m_model.rowCount();
    // An equal row count is taken as the sign that the last sync still describes the model. Rows
    // which that sync skipped have an empty uid and fall back to the model's key.
    const bool synced = m_uidAt.size() == static_cast<std::size_t>(count);
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        const std::string* known = synced ? &m_uidAt[static_cast<std::size_t>(row)] : nullptr;
        out.push_back(known != nullptr && !known->empty() ? *known : m_model.keyAt(row));
    }
    return out;
}

// Walks the rows from the top until the key matches, so its cost grows with the table. The result
// points into the model; a caller that hands it on should copy it first.
const TakeFeedRecord* TakeCardPainter::recordOf(const std::string& uid) const
{
    for (int row = 0; row < m_model.rowCount(); ++row) {
        if (m_model.keyAt(row) == uid) {
            return &m_model.recordAt(row);
        }
    }
    return nullptr;
}

void TakeCardPainter::repaint() const
{
    if (m_view) {
        m_view->update();
    }
}

// Adds up the entries waiting in the three take queues. The pump subtracts this from its limit to
// learn how many loads it may still add.
std::size_t TakeCardPainter::queuedTakeLoads() const
{
    return m_takeQueues->load().waiting() + m_takeQueues->fetch().waiting() + m_takeQueues->fetchWs().waiting();
}

// Lists the visible uids from top to bottom. A uid that is in sight but has no card is left out,
// which is why the pump can use at() on the result.
std::vector<std::string> TakeCardPainter::uidsInSight() const
{
    std::vector<std::pair<int, std::string>> rows;
    rows.reserve(m_inSight.size());
    for (const auto& entry : m_inSight) {
        if (auto it = m_cards.find(entry.first); it != m_cards.end()) {
            rows.emplace_back(it->second->row, entry.first);
        }
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (auto& r : rows) {
        out.push_back(std::move(r.second));
    }
    return out;
}

void TakeCardPainter::schedulePump(bool soon)
{
    if (soon) {
        // A timer already set to 0 is left alone, and one waiting 16 ms is restarted at 0. The
        // other branch never restarts a running timer, so a later request cannot push an earlier
        // one back.
        if (!m_pump.isActive() || m_pump.interval() > 0) {
            m_pump.start(0);
        }
    } else if (!m_pump.isActive()) {
        // A frame later: the take queues work through what they were given meanwhile.
        m_pump.start(16);
    }
}

// One turn of the loading work: attach and load rows in sight, load nearby rows, load versions,
// then start some download checks. It sets the timer again if take loads or checks remain.
void TakeCardPainter::pump()
{
    const std::size_t queued = queuedTakeLoads();
    // Clamped before subtracting, because the counts are unsigned and a queue longer than the
    // limit would wrap to a huge number.
    std::size_t room = queued < kQueuedLoads ? kQueuedLoads - queued : 0;
    const auto loadOf = [this](const std::string& uid, Card& card) {
        // The flag and the row set describe the same wait and must be cleared together. Attaching
        // comes before the load because card.take is empty until then.
        card.loadWaiting = false;
        m_waitingRows.erase(card.row);
        if (!card.attached) {
            attach(uid, card);
        }
        card.take->load(entity::Websockets{.alwaysRefresh = false,
                                           .feedDataSource = feeds::itemFeedSourceOf(card.dataSource),
                                           .peekUpdatedAt = card.peek.updatedAt,
                                           .skipCacheSet = true,
                                           .minUpdatedAtDifference = 5s});
    };

    // Rows in sight first: their holders at once, their loads before any other.
    const std::vector<std::string> sight = uidsInSight();
    for (const std::string& uid : sight) {
        Card& card = *m_cards.at(uid);
        // Attaching does not depend on room: a visible row gets its holders at once and can show a
        // state they already have, even when its load must wait.
        if (!card.attached) {
            attach(uid, card);
        }
        if (card.loadWaiting && room > 0) {
            loadOf(uid, card);
            --room;
        }
    }
    for (const std::string& uid : sight) {
        Card& card = *m_cards.at(uid);
        // This runs after the first pass so that eager loads take what first loads leave over. A
        // card whose first load is still waiting is passed by and keeps its eager flag for a later
        // turn.
        if (card.eagerWaiting && !card.loadWaiting && room > 0) {
            card.eagerWaiting = false;
            --room;
            card.take->load(
                entity::NetworkFirstWebsocketEager{.feedDataSource = feeds::itemFeedSourceOf(card.dataSource),
                                                   .peekUpdatedAt = card.peek.updatedAt,
                                                   .skipCacheSet = true,
                                                   .minUpdatedAtDifference = 5s,
                                                   .minTimeSinceLoad = 900s,
                                                   .maxCacheAge = 120s});
        }
    }
    // Then the rows nearest to the sight, so a row scrolled back to is soon served.
    const int centre = sight.empty() ? 0 : m_cards.at(sight[sight.size() / 2])->row;
    while (room > 0 && !m_waitingRows.empty()) {
        // The set is ordered, so the nearest waiting row is either the first at or after the
        // centre or the one just before it. With centre 15 and rows 9 and 18 waiting, 18 wins by 3
        // against 6. On a tie the row further down wins.
        auto after = m_waitingRows.lower_bound(centre);
        int row = 0;
        if (after == m_waitingRows.end()) {
            row = *std::prev(after);
        } else if (after == m_waitingRows.begin()) {
            row = *after;
        } else {
            const int below = *after;
            const int above = *std::prev(after);
            row = below - centre <= centre - above ? below : above;
        }
        // Removed before the look-up, so a row without a usable card leaves the set and the loop
        // moves on. Such a row uses up no room.
        m_waitingRows.erase(row);
        const auto found = row >= 0 && row < static_cast<int>(m_uidAt.size()) ? m_cards.find(m_uidAt[row])
                                                                              : m_cards.end();
        if (found == m_cards.end() || !found->second->loadWaiting) {
            continue;
        }
        loadOf(found->first, *found->second);
        --room;
    }

    // One cache-first load per version for all the rows that follow it.
    for (const std::int64_t versionId : std::exchange(m_versionLoads, {})) {
        m_container.read(sync::composableVersionStateControllerProvider, versionId)
            ->load(entity::CacheFirstNetworkFallback{.feedDataSource = entity::FeedDataSource::network,
                                                     .peekUpdatedAt = std::nullopt,
                                                     .minUpdatedAtDifference = 5s,
                                                     .maxCacheAge = 120s,
                                                     .skipCacheSet = true},
                   false);
    }

    // Download checks, a few per turn, rows in sight first.
    int checks = kChecksPerTurn;
    for (const std::string& uid : sight) {
        if (checks > 0 && m_waitingChecks.erase(uid) > 0) {
            askCheckDownload(uid);
            --checks;
        }
    }
    while (checks > 0 && !m_waitingChecks.empty()) {
        // Copied, because erasing the entry would end a reference to it before the check is asked
        // for.
        const std::string uid = *m_waitingChecks.begin();
        m_waitingChecks.erase(m_waitingChecks.begin());
        askCheckDownload(uid);
        --checks;
    }

    // First loads still waiting are covered by m_waitingRows. Eager loads are kept only as flags
    // on the cards, so the visible ones have to be looked through here.
    bool eagerLeft = false;
    for (const std::string& uid : sight) {
        eagerLeft = eagerLeft || m_cards.at(uid)->eagerWaiting;
    }
    if (!m_waitingRows.empty() || !m_waitingChecks.empty() || eagerLeft) {
        schedulePump(false);
    }
}

// The version decides whether rows have a Render button at all: without one it is neither painted
// nor clickable.
void TakeCardPainter::setVersion(std::optional<model::ComposableVersion> version)
{
    m_version = std::move(version);
    repaint();
}

void TakeCardPainter::paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool hovered) const
{
    const int row = index.row();
    const std::string uid = m_model.keyAt(row);
    auto it = m_cards.find(uid);
    const Card* card = it == m_cards.end() ? nullptr : it->second.get();
    const auto* synced = card && card->take ? card->take->state().synced() : nullptr;
    // Kept for clicked(), which gets a point inside the row but not the row's width.
    m_rowWidth = rect.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // Covers a row without a card, one without holders and one whose take has not synced. The
    // painter is restored before this early return as well.
    if (!synced) {
        feeds::paintBlockShimmer(p, rect.adjusted(0, 2, 0, -2), m_columns);
        p.restore();
        return;
    }
    const model::Take& take = synced->data;
    const auto& selected = m_selection.state();
    const bool isSelected = selected.contains(uid);
    const auto selectedAt = [&](int r) {
        return r >= 0 && r < m_model.rowCount() && selected.contains(m_model.keyAt(r));
    };
    // A corner pair is rounded where the neighbour is not selected, so a selected run looks like
    // one block. For rows 3 to 5, row 3 passes {true, false}, row 4 {false, false} and row 5
    // {false, true}. Past either end of the table a neighbour counts as unselected.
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
    // In the order of the first five columns, since the loop below uses the same index for text
    // and cell.
    const QString texts[] = {
        QString::fromStdString(take.takeName()),
        takeTypeText(take.takeType),
        QString::fromStdString(take.frameSettings.orientationString()),
        backplateResolutionText(take.frameSettings),
        QString::number(take.renderCount),
    };
    const QFontMetrics metrics = p.fontMetrics();
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const QRect cell = cellOf(i);
        p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(texts[i], Qt::ElideRight, cell.width()));
    }
    // Called while the font and pen of the text columns are still set, because a cell of the text
    // kind draws with whatever the painter holds.
    paintDownloadCell(p, cellOf(5), downloadCell(uid));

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

// Tries the targets in order: the Render button, then an error cell, then the row itself for
// selection. The first two return even if no handler is set, so a click there never changes the
// selection.
void TakeCardPainter::clicked(const QModelIndex& index, QPoint inRow)
{
    const std::string uid = m_model.keyAt(index.row());
    auto it = m_cards.find(uid);
    if (it == m_cards.end() || !it->second->take) {
        return;
    }
    const auto* synced = it->second->take->state().synced();
    if (!synced) {
        return; // a shimmer row takes no clicks
    }
    // Built at the origin because the point is relative to the row. The width is that of the last
    // painted row, or the view's width if none has been painted.
    const QRect row(0, 0, m_rowWidth > 0 ? m_rowWidth : (m_view ? m_view->width() : 0), kRowHeight);
    if (m_version && renderButtonRect(row).contains(inRow)) {
        if (onRender) {
            onRender(synced->data, *m_version);
        }
        return;
    }
    const DownloadCell cell = downloadCell(uid);
    // Just the error kind reacts to a click. With other kinds, a click in the cell goes on to
    // select the row.
    if (cell.kind == DownloadCell::Kind::error && downloadCellRect(row).contains(inRow)) {
        if (onError) {
            onError(QStringLiteral("t-") + QString::fromStdString(uid),
                    cell.summary,
                    cell.message,
                    retryOf(uid, cell.retry));
        }
        return;
    }
    // The selection step works on positions, so it gets the uids in row order and the clicked
    // row's index in that list.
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
    const std::string uid = m_model.keyAt(index.row());
    auto it = m_cards.find(uid);
    const TakeFeedRecord* record = recordOf(uid);
    if (it == m_cards.end() || !record || !it->second->take || !it->second->take->state().synced()) {
        return; // the menu belongs to a loaded row
    }
    logger.fine("Building menu for take " + uid);
    // A right click on an unselected row makes it the whole selection. On a selected row it leaves
    // a larger selection as it is.
    if (!m_selection.state().contains(uid)) {
        m_selection.set({uid});
    }
    if (onMenu) {
        // The record points into the model, so the menu gets a copy that does not depend on the
        // model's rows staying in place.
        const TakeFeedRecord copy = *record;
        onMenu(copy, it->second->peek, globalPos);
    }
}

// Builds the action for an error box, or an empty function if there is nothing to retry. The box
// may stay open after the card or the painter has gone, so the action tests the alive token and
// looks the card up again by uid.
std::function<void()> TakeCardPainter::retryOf(const std::string& uid, DownloadCell::Retry retry)
{
    std::weak_ptr<int> alive = m_alive;
    switch (retry) {
    case DownloadCell::Retry::none:
        return {};
    case DownloadCell::Retry::resetIfErrors:
        return [this, alive, uid] {
            if (alive.expired()) {
                return;
            }
            auto it = m_cards.find(uid);
            if (it == m_cards.end() || !it->second->download) {
                return;
            }
            // The cell starts over: its check runs again once the error is gone.
            it->second->checkAsked = false;
            // The flag is cleared before the reset, so any callback the reset raises can already
            // queue the check. The call after it does the same when no callback came.
            it->second->download->resetIfErrors();
            onCardChanged(uid);
        };
    case DownloadCell::Retry::checkDownload:
        return [this, alive, uid] {
            if (alive.expired()) {
                return;
            }
            if (auto it = m_cards.find(uid); it != m_cards.end()) {
                it->second->checkAsked = false;
                onCardChanged(uid);
            }
        };
    }
    return {};
}

// Makes the card watch the version its synced take names. It runs from attach and on take changes,
// and returns at once while the id is the same.
void TakeCardPainter::followVersion(Card& card)
{
    const auto* synced = card.take->state().synced();
    if (!synced || synced->data.composableVersionId == card.versionId) {
        return;
    }
    const std::int64_t versionId = synced->data.composableVersionId;
    const std::string uid = card.peek.uid;
    card.versionId = versionId;
    // The check done for the previous version does not count for this one. Assigning the watch
    // below replaces the previous version's watch.
    card.checkAsked = false;
    card.version = m_container.listen(
        sync::composableVersionStateControllerProvider,
        versionId,
        [this, alive = std::weak_ptr<int>(m_alive), uid](const sync::ComposableVersionState&) {
            if (!alive.expired()) {
                onCardChanged(uid);
            }
        });
    // Loaded behind the build, once for every row that follows this version meanwhile.
    m_versionLoads.insert(versionId);
    schedulePump(true);
}

// The meeting point for take, download, look-up and version changes. They can arrive in any order,
// so each call judges the card's present state as a whole instead of relying on which one changed.
void TakeCardPainter::onCardChanged(const std::string& uid)
{
    auto it = m_cards.find(uid);
    if (it == m_cards.end()) {
        return;
    }
    Card& card = *it->second;
    if (!card.take || !card.download) {
        return; // still being made
    }
    if (card.downloaded && !card.downloaded->state().loading) {
        // Stored while settled, so that downloadCell still has an answer once the look-up starts
        // loading again.
        card.answer = card.downloaded->state();
    }
    // The take's own download starts once, when the cell first gets this far
    // with a scene version (an asset version's take never downloads by itself).
    const auto* synced = card.take->state().synced();
    const model::ComposableVersion* version = card.version ? card.version->state().data() : nullptr;
    // The check waits until the take and a scene version are both there, and no download is
    // running or has failed. The error test comes last because notDownloading() may be
    // dereferenced only after downloading() was found empty.
    if (!card.checkAsked && synced && version && isSceneVersion(*version) && !card.download->state().downloading()
        && !card.download->state().notDownloading()->error) {
        // Set when the check is queued, not when it runs, so callbacks arriving in between do not
        // queue it a second time.
        card.checkAsked = true;
        m_waitingChecks.insert(uid);
        schedulePump(true);
    }
    // A row out of sight is painted when it comes back.
    if (m_inSight.contains(uid)) {
        repaint();
    }
}

void TakeCardPainter::askCheckDownload(const std::string& uid)
{
    auto it = m_cards.find(uid);
    if (it == m_cards.end() || !it->second->take) {
        logger.warning("take card not mounted");
        return;
    }
    // Time has passed since the check was queued, so the take and version are read anew and their
    // current values are passed on.
    const auto* synced = it->second->take->state().synced();
    const model::ComposableVersion* version = it->second->version ? it->second->version->state().data() : nullptr;
    if (!synced || !version) {
        return;
    }
    // The lambda captures nothing and takes its arguments by value. A coroutine keeps its
    // parameters in its own frame, while captures would belong to this closure, which is gone once
    // the function returns. The shared holder also keeps the controller alive across the await if
    // the card is removed.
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
    core::spawn(run(it->second->take.shared(), synced->data, *version), "take download check", logger);
}

// Makes the card's holders and wires their callbacks. The take comes first because its state names
// the version to follow; the final calls need the download watch as well.
void TakeCardPainter::attach(const std::string& uid, Card& card)
{
    card.attached = true;
    const std::int64_t id = card.peek.id;
    // The callbacks may outlive the painter: its cards go a slice per turn
    // once it has gone (see the destructor).
    const std::weak_ptr<int> alive = m_alive;
    card.take = m_container.listen(
        media::takeStateControllerProvider, id, [this, alive, uid](const media::TakeState& next) {
            if (alive.expired()) {
                return;
            }
            // Looked up at each call instead of capturing the card, since a sync may have removed
            // it or made a new one for the same uid.
            auto it = m_cards.find(uid);
            if (it == m_cards.end() || !it->second->take) {
                return;
            }
            const std::optional<media::TakeState> previous = it->second->last;
            it->second->last = next;
            // The previous state and the record are copied before anything else runs. The card is
            // brought up to date first and onStateChange comes last, working from copies, so a
            // handler that changes the table cannot pull the card from under this code.
            const TakeFeedRecord record = it->second->record;
            followVersion(*it->second);
            onCardChanged(uid);
            if (previous && record.item && onStateChange) {
                onStateChange(record, *previous, next);
            }
        });
    // The starting point for the first change. Without it that change would have no previous state
    // and would not be reported.
    card.last = card.take->state();
    const auto changed = [this, alive, uid](const auto&) {
        if (!alive.expired()) {
            onCardChanged(uid);
        }
    };
    card.download = m_container.listen(media::takeDownloadControllerProvider, id, changed);
    card.downloaded = m_container.listen(media::takeIsDownloadedProvider, id, changed);
    // The take may already be synced when the watch is made, so its version is followed now
    // instead of at the next change.
    followVersion(card);
    // A failure shown by an earlier row is cleared once (this runs behind the build).
    card.download->resetIfErrors();
    // Callbacks that came before the download watch existed returned early, so the card is judged
    // once more now that its holders are in place.
    onCardChanged(uid);
}

// Brings the cards in line with the model's rows. A row goes one of three ways: same object at the
// same place, known uid with unchanged content, or new content that needs a load. Cards that no
// row claimed are removed at the end, and the pump is started for the rest.
void TakeCardPainter::sync()
{
    const std::uint64_t round = ++m_syncRound;
    const int count = m_model.rowCount();
    // Rebuilt from the cards' loadWaiting flags below, because the row numbers in it may no longer
    // fit.
    m_waitingRows.clear();
    // A page appended keeps every earlier row object where it stood: those
    // rows are known by place, without reading their uids or looking them up.
    std::vector<std::string> previousUids(static_cast<std::size_t>(count));
    // After the swap the member holds one empty uid per row and the local vector holds the last
    // sync's. Rows skipped below therefore stay empty.
    previousUids.swap(m_uidAt);
    std::vector<Card*> previousCards(static_cast<std::size_t>(count), nullptr);
    // These raw pointers stay usable throughout the loop: the map owns the cards through unique
    // pointers, and no card is erased until the loop is over.
    previousCards.swap(m_cardAt);
    std::size_t seen = 0;
    for (int row = 0; row < count; ++row) {
        const TakeFeedRecord& record = m_model.recordAt(row);
        const auto at = static_cast<std::size_t>(row);
        // The card shows this row in this round.
        const auto place = [&](Card& card) {
            // Counts cards, not rows. If two rows carry the same uid, the second finds the round
            // already set and adds nothing, and the card keeps the later row's place.
            seen += card.round != round ? 1 : 0;
            m_cardAt[at] = &card;
            card.record = record;
            card.row = row;
            card.round = round;
        };
        if (Card* known = at < previousCards.size() ? previousCards[at] : nullptr;
            known != nullptr && known->record.item == record.item && known->dataSource == record.dataSource) {
            place(*known);
            if (known->loadWaiting) {
                m_waitingRows.insert(row);
            }
            m_uidAt[at] = std::move(previousUids[at]);
            continue;
        }
        std::string uid = feeds::rowUid(*record.item);
        // A row without a uid gets no card and is painted as a shimmer.
        if (uid.empty()) {
            continue;
        }
        auto found = m_cards.find(uid);
        // The same row object as last time: nothing to read again.
        const bool same = found != m_cards.end() && found->second->record.item == record.item
                          && found->second->dataSource == record.dataSource;
        std::optional<model::TakePeek> peek;
        // Parsing is done just for a row object not seen under this uid before. An unreadable row
        // is skipped, and its old card is dropped below unless another row claims it.
        if (!same) {
            peek = peekOf(*record.item);
            if (!peek) {
                continue;
            }
        }
        m_uidAt[at] = uid;
        // A new row object with an equal peek from the same source only updates the card's place
        // and record. Its holders and any waiting load carry on.
        if (same
            || (found != m_cards.end() && found->second->peek == *peek
                && found->second->dataSource == record.dataSource)) {
            Card& card = *found->second;
            place(card);
            if (card.loadWaiting) {
                m_waitingRows.insert(row);
            }
            continue;
        }
        logger.fine("building TakeCard " + uid);
        if (found == m_cards.end()) {
            found = m_cards.emplace(uid, std::make_unique<Card>()).first;
        }
        // A new row, peek or page source loads (again) once the painter serves it.
        Card& card = *found->second;
        place(card);
        card.peek = *peek;
        card.dataSource = record.dataSource;
        // An existing card keeps its holders and is merely loaded again; a new one is attached by
        // the pump first.
        card.loadWaiting = true;
        m_waitingRows.insert(row);
    }
    // When the counts match, each card was claimed and nothing is scanned. Otherwise the loop
    // stops as soon as the stale ones are gone: with 300 cards and 298 seen, it ends after the
    // second removal.
    for (auto it = m_cards.begin(); seen != m_cards.size() && it != m_cards.end();) {
        if (it->second->round != round) {
            // The waiting check goes with its card, or the pump would spend one of its few checks
            // on a uid that has none.
            m_waitingChecks.erase(it->first);
            it = m_cards.erase(it);
        } else {
            ++it;
        }
    }
    schedulePump(true);
}

// Takes in how much of a row is visible. A row entering at 0.3 is attached and repainted but asks
// for no eager load; a further report of 0.3 does nothing, and one of 0.6 asks for the eager load.
void TakeCardPainter::visibility(const std::string& uid, double fraction)
{
    auto it = m_cards.find(uid);
    if (fraction <= 0) {
        m_inSight.erase(uid);
        if (it != m_cards.end()) {
            // Asked again when the row comes back; its first load still waits its turn.
            it->second->eagerWaiting = false;
        }
        return;
    }
    // True only if the uid was not in sight before. The entry is kept even when there is no card
    // yet, so a card made by a later sync counts as visible at once.
    const bool entered = m_inSight.insert_or_assign(uid, fraction).second;
    if (it == m_cards.end()) {
        return;
    }
    if (fraction > 0.5) {
        it->second->eagerWaiting = true;
    }
    if (entered || fraction > 0.5) {
        schedulePump(true);
    }
    if (entered) {
        // Changes made while the row was out of sight did not repaint the view, so it is repainted
        // on entering.
        repaint();
    }
}

} // namespace qh::ui

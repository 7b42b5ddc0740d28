/*
 * Keeps the live side of the takes table's rows: the holders a bound row listens to, the start of
 * its loads and of its download check, and the look that the painter draws. The constructor hands
 * these steps to the generic rows object as hooks. makeRow starts the listening, followVersion
 * adds the version's holder once the take is synced, and changes of these holders end in
 * onRowChanged, which stores a settled download answer, may ask for a check and reports the row as
 * changed. Callbacks mostly carry a uid and look the row up again, so one for a row no longer
 * bound finds nothing.
 */
#include "ui/screens/takes/take_card_rows.h"

#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "entity/entity_queues.h"
#include "media/take_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/widgets/once_per_turn.h"

#include <QAbstractItemView>

#include <utility>

QH_LOGGER("take_card_rows");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

bool isSceneVersion(const model::ComposableVersion& version)
{
    return version.composableType.get<model::ComposableTypeScene>() != nullptr;
}

// Meant for statuses other than the default one, which downloadCellOf filters out first; the
// default would read "Unknown" here.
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

} // namespace

// An unreadable row costs only itself: the exception ends here, makeRow then makes no holder and
// fit asks for a remake. The message is redacted before it is logged because it may quote the
// row's data.
std::optional<model::TakePeek> takePeekOf(const core::Json& row)
{
    try {
        return model::TakePeek::fromGql(row);
    } catch (const std::exception& e) {
        logger.warning("unreadable take row: " + core::redactSecrets(std::string(e.what())));
        return std::nullopt;
    }
}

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

// Only the height decides: 1920x1080 reads "1080p" and 3840x2160 reads "4K".
QString backplateResolutionText(const model::FrameSettings& settings)
{
    const auto& size = settings.backplateResolution;
    return (size.y < 1921 ? QStringLiteral("1080p") : QStringLiteral("4K"))
           + QStringLiteral(" \u2022 (%1x%2)").arg(size.x).arg(size.y);
}

// The order of the tests is the order of precedence. A running download hides everything else,
// then come its error, the version's state, the take's status and last the look-up's answer; a
// failed take that is still downloading therefore shows the progress bar.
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
    // Reached only when downloading() is null; the state is then taken to be the other of its two
    // cases, so notDownloading() is used without a test.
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
    // Data wins over an error: a version that has both passes on to the status below. One with
    // neither, or none watched yet, shows the indeterminate dot.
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
    // Any other status replaces the check or cross, even when an answer is already known.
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

// Until the take is synced the texts stay empty and `synced` is false, which makes the painter
// draw the shimmer row instead of reading them.
TakeRowLook takeRowLook(const media::TakeState& take, const DownloadCell& download)
{
    TakeRowLook look;
    const auto* synced = take.synced();
    look.synced = synced != nullptr;
    if (synced != nullptr) {
        const model::Take& t = synced->data;
        // In the order of the table's first five sections; the painter matches them by position
        // alone.
        look.texts = {QString::fromStdString(t.takeName()),
                      takeTypeText(t.takeType),
                      QString::fromStdString(t.frameSettings.orientationString()),
                      backplateResolutionText(t.frameSettings),
                      QString::number(t.renderCount)};
    }
    look.download = download;
    return look;
}

TakeRowLook TakeCardHolder::look() const
{
    return takeRowLook(take->state(), downloadCell());
}

// While a look-up runs again, the last settled answer stands in for it, so the cell keeps its
// check or cross instead of going blank.
DownloadCell TakeCardHolder::downloadCell() const
{
    std::optional<media::TakeDownloaded> shown = answer;
    if (downloaded && !downloaded->state().loading) {
        shown = downloaded->state();
    }
    return downloadCellOf(take->state(), download->state(), version ? &version->state() : nullptr, shown);
}

TakeCardRows::TakeCardRows(core::ProviderContainer& container, QAbstractItemView& view,
                           feeds::FeedListModel<feeds::FeedRow>& model)
    : m_container(container), m_model(model), m_takeQueues(container.read(media::takeQueuesProvider))
{
    Rows::Hooks hooks;
    hooks.make = [this](int row, const std::string&) { return makeRow(row); };
    hooks.fit = [this](TakeCardHolder& live, int row) { return fit(live, row); };
    // The numbers are unsigned, so the test is needed: with more loads waiting than kQueuedLoads,
    // the bare subtraction would wrap to a huge room instead of 0.
    hooks.room = [this] {
        const std::size_t queued = queuedTakeLoads();
        return queued < kQueuedLoads ? kQueuedLoads - queued : 0;
    };
    hooks.load = [this](TakeCardHolder& live) { load(live); };
    hooks.eager = [this](TakeCardHolder& live) { eagerLoad(live); };
    // wantsCheck is called for its effect and its result is ignored, because checkWaiting may also
    // have been set earlier by onRowChanged. The exchange clears the flag as it reads it, so one
    // request starts one check.
    hooks.work = [this](TakeCardHolder& live) {
        wantsCheck(live);
        if (std::exchange(live.checkWaiting, false)) {
            askCheckDownload(live);
        }
        return false;
    };
    hooks.look = [](const TakeCardHolder& live) { return live.look(); };
    m_rows = std::make_unique<Rows>(view, m_model, std::move(hooks));
    m_loadVersions = new OncePerTurn(m_rows.get(), [this] { loadVersions(); });
}

TakeCardRows::~TakeCardRows() = default;

const media::TakeState* TakeCardRows::state(const std::string& uid) const
{
    const TakeCardHolder* live = m_rows->find(uid);
    return live != nullptr ? &live->take->state() : nullptr;
}

// A uid without a bound row gives the default cell, which paints nothing.
DownloadCell TakeCardRows::downloadCell(const std::string& uid) const
{
    const TakeCardHolder* live = m_rows->find(uid);
    return live != nullptr ? live->downloadCell() : DownloadCell{};
}

// A load waiting in any of the three queues uses up room, whichever row or caller put it there.
std::size_t TakeCardRows::queuedTakeLoads() const
{
    return m_takeQueues->load().waiting() + m_takeQueues->fetch().waiting() + m_takeQueues->fetchWs().waiting();
}

// Returns null for a row whose peek can't be read. Otherwise the holders are attached in an order
// that matters: the take first, since followVersion reads its state, and the answer last, once the
// look-up is being listened to.
std::unique_ptr<TakeCardHolder> TakeCardRows::makeRow(int row)
{
    const TakeFeedRecord& record = m_model.recordAt(row);
    std::optional<model::TakePeek> peek = takePeekOf(*record.item);
    if (!peek) {
        return nullptr;
    }
    // Copied before the peek is moved into the row; the callbacks below keep their own copy of it.
    const std::string uid = peek->uid;
    logger.fine("building TakeCard " + uid);
    auto live = std::make_unique<TakeCardHolder>();
    live->record = record;
    live->peek = std::move(*peek);
    const std::int64_t id = live->peek.id;
    // The holders live as long as the row is bound; their callbacks go with them.
    TakeCardHolder* self = live.get();
    // `last` moves on to the new state before anything else runs, so a change arriving in the
    // middle gets the right previous state. The record is copied too, and onStateChange comes
    // after the row's own update.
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
    // Gives the first later change a previous state; without it onStateChange would be skipped for
    // that change.
    live->last = live->take->state();
    const auto changed = [this, uid](const auto&) { onRowChanged(uid); };
    live->download = m_container.listen(media::takeDownloadControllerProvider, id, changed);
    live->downloaded = m_container.listen(media::takeIsDownloadedProvider, id, changed);
    // A take that is already synced may send no further change, so its version is followed here as
    // well as in the callback.
    followVersion(*live);
    // A failure shown by an earlier row is cleared once (this runs behind the build).
    live->download->resetIfErrors();
    // onRowChanged finds no bound row while this one is being made, so an answer that has already
    // settled is picked up here.
    if (live->downloaded && !live->downloaded->state().loading) {
        live->answer = live->downloaded->state();
    }
    return live;
}

// Decides whether a bound row can go on serving its place after the feed changed. The same item
// and source need no look at the content; only a new item has its peek parsed and compared.
feeds::RowFit TakeCardRows::fit(TakeCardHolder& live, int row) const
{
    const TakeFeedRecord& record = m_model.recordAt(row);
    if (live.record.item == record.item && live.record.dataSource == record.dataSource) {
        return feeds::RowFit::same;
    }
    // A new row object for the same take: the row keeps its holders unless
    // the peek or the page's source changed, which loads it again.
    const std::optional<model::TakePeek> peek = takePeekOf(*record.item);
    // An unreadable peek also asks for a remake, and makeRow then returns null for it.
    if (!peek || !(*peek == live.peek) || live.record.dataSource != record.dataSource) {
        return feeds::RowFit::remake;
    }
    // The row takes over the new item, so the next comparison matches at once and menus and
    // callbacks pass on the current record.
    live.record = record;
    return feeds::RowFit::same;
}

// The request carries the peek's update time and the page's source; when either changes, fit has
// the row remade, so its next load goes out with the new values.
void TakeCardRows::load(TakeCardHolder& live)
{
    live.take->load(entity::Websockets{.alwaysRefresh = false,
                                       .feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                       .peekUpdatedAt = live.peek.updatedAt,
                                       .skipCacheSet = true,
                                       .minUpdatedAtDifference = 5s});
}

// Differs from load in its network-first strategy and in its two time limits: 900 s is 15 minutes
// since the last load, 120 s is 2 minutes of cache age.
void TakeCardRows::eagerLoad(TakeCardHolder& live)
{
    live.take->load(
        entity::NetworkFirstWebsocketEager{.feedDataSource = feeds::itemFeedSourceOf(live.record.dataSource),
                                           .peekUpdatedAt = live.peek.updatedAt,
                                           .skipCacheSet = true,
                                           .minUpdatedAtDifference = 5s,
                                           .minTimeSinceLoad = 900s,
                                           .maxCacheAge = 120s});
}

// The exchange empties the set before the first load starts, so a version requested during the
// loop waits for the next round. Ten rows recorded in one version put its id in the set once and
// cause one load.
void TakeCardRows::loadVersions()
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

// The result is empty for Retry::none, so a caller must test it before calling it.
std::function<void()> TakeCardRows::retryOf(const std::string& uid, DownloadCell::Retry retry)
{
    // The retry may outlive the row and the rows: it finds the row by its uid, if any.
    const core::AliveGuard alive = m_alive.guard();
    switch (retry) {
    case DownloadCell::Retry::none:
        return {};
    case DownloadCell::Retry::resetIfErrors:
        return [this, alive, uid] {
            // `alive` has to be tested before m_rows is touched, because `this` may be gone by the
            // time the retry is called.
            TakeCardHolder* live = alive ? m_rows->find(uid) : nullptr;
            if (live == nullptr) {
                return;
            }
            // The cell starts over: its check runs again once the error is gone.
            live->checkAsked = false;
            // Must come before onRowChanged, since wantsCheck refuses a row whose download still
            // has an error. If the reset itself already led to a new check, checkAsked is set
            // again and the call below starts no second one.
            live->download->resetIfErrors();
            onRowChanged(uid);
        };
    // There is no download error to clear in this case: allowing the check again and running the
    // row's change is enough.
    case DownloadCell::Retry::checkDownload:
        return [this, alive, uid] {
            if (TakeCardHolder* live = alive ? m_rows->find(uid) : nullptr) {
                live->checkAsked = false;
                onRowChanged(uid);
            }
        };
    }
    return {};
}

// Runs at every change of the take, so the usual case is the early return for an unchanged version
// id. A new id replaces the holder of the earlier version and allows the row one more automatic
// check, as the earlier one was made for another version.
void TakeCardRows::followVersion(TakeCardHolder& live)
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

// The common end of the holders' callbacks. The settled answer is stored first, for downloadCell
// to fall back on during a later look-up; then a check is asked for if one is due; the row is
// reported as changed in either case.
void TakeCardRows::onRowChanged(const std::string& uid)
{
    TakeCardHolder* live = m_rows ? m_rows->find(uid) : nullptr;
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

// Not a plain question: a true result also marks the check as asked and waiting, so the next call
// returns false until followVersion or a retry clears checkAsked.
bool TakeCardRows::wantsCheck(TakeCardHolder& live)
{
    // The take's own download starts once, when the cell first gets this far
    // with a scene version (an asset version's take never downloads by itself).
    const auto* synced = live.take->state().synced();
    const model::ComposableVersion* version = live.version ? live.version->state().data() : nullptr;
    // A row refused here for a running or failed download, or for lack of data, keeps checkAsked
    // as it was, so a later change can still let it through. The order matters as well:
    // notDownloading() is read only after downloading() turned out null.
    if (live.checkAsked || !synced || !version || !isSceneVersion(*version) || live.download->state().downloading()
        || live.download->state().notDownloading()->error) {
        return false;
    }
    live.checkAsked = true;
    live.checkWaiting = true;
    return true;
}

void TakeCardRows::askCheckDownload(const TakeCardHolder& live)
{
    // Read again because time may pass between asking for the check and the row's turn; without a
    // synced take or version data no check is started.
    const auto* synced = live.take->state().synced();
    const model::ComposableVersion* version = live.version ? live.version->state().data() : nullptr;
    if (!synced || !version) {
        return;
    }
    // The lambda captures nothing on purpose: captures live in the lambda object, which is gone
    // when this function returns, while parameters are kept in the coroutine's frame across
    // co_await. The shared pointer keeps the controller alive even if the row is unbound before
    // the check ends.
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

/*
 * Shows the takes table of a scene and keeps it in step with the scene, its current version and
 * the selection. The feed supplies the records, the painter draws them, and the live rows hold the
 * state of the takes near the visible area; this view connects the three and opens the menu and
 * dialogs they ask for. A grown take count refreshes the feed, and a change of current version is
 * handed to the painter without rebuilding the table. Takes leave the feed by two paths: a row's
 * state turning to deleted, or a confirmed batch delete. Both end in feedDelete. Work that may
 * finish after the view is gone checks an alive guard first.
 */
#include "ui/screens/takes/take_view.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "media/take_state_controller.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/copy_error_details_dialog.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/render_dialog.h"
#include "ui/feeds/block_view_row.h"
#include "ui/feeds/feed_delete.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/screens/takes/take_menu.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/empty_feed.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

QH_LOGGER("take_view");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

// A whole sequence number of 12 gives "Take 12". A row without one, or with one of another type,
// falls back to its uid, so a malformed row does not throw here.
QString rowText(const core::Json& row)
{
    if (row.is_object() && row.contains("sequence_number") && row["sequence_number"].is_number_integer()) {
        return QStringLiteral("Take %1").arg(row["sequence_number"].get<std::int64_t>());
    }
    return QString::fromStdString(feeds::rowUid(row));
}

QWidget* emptyTakes(const QString& label)
{
    const EmptyFeed empty = makeEmptyFeed(
        QStringLiteral("EmptyTakes"), label, QStringLiteral("Your takes will appear here."));
    empty.icon->setAccessibleName(QStringLiteral("No ") + label);
    // The column does not ask a wrapped label for its height at its width.
    empty.text->setMinimumHeight(empty.text->heightForWidth(200));
    return empty.view;
}

} // namespace

// --- TakeErrorDialogPage

TakeErrorDialogPage::TakeErrorDialogPage(const QString& textId, const QString& summary, const QString& message,
                                         std::function<void()> retry, QWidget* parent)
    : DialogPage(parent)
{
    setObjectName(QStringLiteral("TakeErrorDialog"));
    addTitle(QStringLiteral("Take Error"));
    m_summary = new QLabel(summary, this);
    m_summary->setObjectName(QStringLiteral("takeErrorSummary"));
    m_summary->setWordWrap(true);
    m_summary->setMaximumWidth(450);
    m_summary->setFont(theme::font(theme::TextStyle::bodyMedium));
    column()->addWidget(m_summary);
    QHBoxLayout* buttons = addButtonRow();
    // Composed once for the copy dialog: the id, the summary and the message on separate lines.
    // The page itself shows only the summary.
    const QString details = textId + QLatin1Char('\n') + summary + QLatin1Char('\n') + message;
    auto* copy = new DialogCancelButton(
        QStringLiteral("Copy Full Error"),
        [this, details] { CopyErrorDetailsDialog::show(this, details, QStringLiteral("Take")); },
        this);
    copy->setAccessibleName(QStringLiteral("Copy Full Error"));
    buttons->addWidget(copy);
    // An empty function means there is nothing to try again, so the button is left out.
    if (retry) {
        auto* again = new DialogButton(
            QStringLiteral("Retry"),
            [this, retry] {
                // Retry runs before the route is closed, while the page that owns this button and
                // its callback still stands.
                retry();
                closeRoute();
            },
            this);
        again->setAccessibleName(QStringLiteral("Retry"));
        buttons->addWidget(again);
    }
}

QString TakeErrorDialogPage::summary() const
{
    return m_summary->text();
}

DialogRoute* TakeErrorDialogPage::show(QWidget* context, const QString& textId, const QString& summary,
                                       const QString& message, std::function<void()> retry)
{
    return showDialog(context, new TakeErrorDialogPage(textId, summary, message, std::move(retry)));
}

// --- TakeView

TakeView::TakeView(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                   backend::repositories::TakeFeedRequest request, QWidget* parent)
    : QWidget(parent), m_container(container), m_request(std::move(request))
{
    setObjectName(QStringLiteral("TakeView"));
    setAccessibleName(QStringLiteral("Takes"));
    logger.fine("building TakeView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 16);
    layout->setSpacing(0);

    // The painter is created further down, so the callback has to cope with a selection change
    // that comes before it.
    m_selection = container.watch(selectedTakeCardsProvider, [this] {
        if (m_painter) {
            m_painter->repaint();
        }
    });
    m_composable = container.listen(sync::composableStateControllerProvider,
                                    composableId,
                                    [this](const sync::ComposableState& s) { onComposable(s); });
    // The baseline that onComposable compares the next take count with.
    m_lastComposable = m_composable->state();
    m_fallbackVersionId = versionId;
    // Needs the composable's holder and the fallback id set just above. No painter exists yet, so
    // the version reaches it through the onVersion call that ends this constructor.
    followVersion();

    m_notifier = feeds::makeTakesFeed(container, m_request, logger);
    // Rows are identified by uid, the same key that removal and the live rows' look-ups use.
    m_feed = std::make_unique<feeds::NotifierFeed<feeds::TakeFeedNotifier>>(
        *m_notifier, [](const core::Json& row) { return feeds::rowUid(row); }, rowText, logger);

    // The header stays put while the rows scroll under it.
    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("takeTableHeader"));
    auto* headerColumn = new QVBoxLayout(m_header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto* columns = new feeds::BlockViewHeader(takeTableColumns(), m_header);
    columns->setAccessibleName(QStringLiteral("Take columns"));
    headerColumn->addWidget(columns);
    headerColumn->addSpacing(4);

    feeds::FeedViewOptions options;
    options.pageSize = feeds::kTakesFeed.pageSize;
    options.label = QString::fromLatin1(feeds::kTakesFeed.label);
    options.emptyView = emptyTakes(options.label);
    options.header = m_header;
    options.clock = m_container.read(core::clockProvider).get();
    // Reads the feed's model and the selection's holder, so both must exist before it and outlive
    // it.
    m_painter = std::make_unique<TakeCardPainter>(m_feed->model(), *m_selection);
    m_view = new feeds::InfiniteScrollPagedBuilder(*m_feed, *m_painter, options, this);
    m_view->setObjectName(QStringLiteral("takeTable"));
    layout->addWidget(m_view, 1);
    QAbstractItemView* rows = m_view->rowsView();
    rows->setAccessibleName(QStringLiteral("Takes"));
    m_view->firstPageRetryButton()->setAccessibleName(QStringLiteral("Retry loading takes"));
    m_view->errorRowRetryButton()->setAccessibleName(QStringLiteral("Retry loading more takes"));
    m_painter->setView(rows->viewport());
    // Built on the finished list and the feed's model, both of which must outlive it; the
    // destructor therefore drops it first.
    m_rows = std::make_unique<TakeCardRows>(m_container, *rows, m_feed->model());
    // The viewport is laid out anew whenever the bar shows, hides or changes
    // its width (a style change), and whenever the list is resized.
    rows->installEventFilter(this);
    rows->viewport()->installEventFilter(this);
    // Sets the header's margins for the present geometry; the event filter handles later changes.
    followRowsWidth();
    m_painter->onMenu = [this](const TakeFeedRecord&, const model::TakePeek& peek, QPoint at) { showMenu(peek, at); };
    m_painter->onRender = [this](const model::Take& take, const model::ComposableVersion& version) {
        RenderDialog::show(this, take, version);
    };
    // The retry is looked up by the kind the cell carries. For a cell without one, retryOf gives
    // an empty function and the dialog has no Retry button.
    m_painter->onError = [this](const std::string& uid, const DownloadCell& cell) {
        TakeErrorDialogPage::show(this,
                                  QStringLiteral("t-") + QString::fromStdString(uid),
                                  cell.summary,
                                  cell.message,
                                  m_rows->retryOf(uid, cell.retry));
    };
    m_rows->onStateChange = [this](const TakeFeedRecord& record,
                                   const media::TakeState&,
                                   const media::TakeState& next) { onTakeState(record, next); };
    // Hands over the version followed before the painter existed.
    onVersion();
}

TakeView::~TakeView()
{
    if (m_menu) {
        m_menu->close();
    }
    // The rows' holders go first, then their view, before the painter and
    // the feed it shows; the events of the view's going are none of the
    // header's business.
    m_rows.reset();
    // The filters must go before the view is deleted. m_view is still set while the deletion runs,
    // so the null check in eventFilter would not stop events sent during it.
    m_view->rowsView()->viewport()->removeEventFilter(this);
    m_view->rowsView()->removeEventFilter(this);
    delete m_view;
    m_view = nullptr;
}

bool TakeView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_view && (watched == m_view->rowsView() || watched == m_view->rowsView()->viewport())) {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show || type == QEvent::Hide) {
            followRowsWidth();
        }
    }
    // The event is only observed; the base class decides whether it goes on, so the list still
    // handles its own resizing.
    return QWidget::eventFilter(watched, event);
}

void TakeView::followRowsWidth()
{
    const QAbstractItemView* rows = m_view->rowsView();
    // QRect's right edge is left + width - 1, hence the extra 1 below. In a list 800 wide with a
    // viewport from 0 to 787, the right margin is 800 - 787 - 1 = 12, the space beside the
    // viewport.
    const QRect viewport = rows->viewport()->geometry();
    // The header spans the list's whole width; the rows only the viewport's.
    const QMargins margins(std::max(viewport.left(), 0), 0, std::max(rows->width() - viewport.right() - 1, 0), 0);
    // Setting margins lays the header out again, so it is skipped when nothing has changed.
    if (m_header->layout()->contentsMargins() != margins) {
        m_header->layout()->setContentsMargins(margins);
    }
}

void TakeView::onVersion()
{
    // Reached without a painter while the constructor is still running.
    if (!m_painter) {
        return;
    }
    // Without data the painter is given no version, which also clears that of a version followed
    // earlier.
    const model::ComposableVersion* data = m_version->state().data();
    m_painter->setVersion(data ? std::optional(*data) : std::nullopt);
}

void TakeView::followVersion()
{
    // The takes are rooted to the scene's current version; that id changes
    // while the table stays (a local build's start and end, an update's
    // first sync), and the rows follow it where they are.
    const auto* synced = m_composable->state().synced();
    // If the view opens with version 7 before the scene is synced, 7 is followed. Once the scene
    // syncs with a current version of 9, the id becomes 9 and the watch moves there.
    const std::int64_t id = synced != nullptr && synced->data.currentComposableVersionId
                                ? *synced->data.currentComposableVersionId
                                : m_fallbackVersionId;
    // The holder is tested as well as the id, so the first call sets up a watch whatever value the
    // id started with.
    if (m_version && id == m_versionId) {
        return;
    }
    m_versionId = id;
    m_version = m_container.watch(sync::composableVersionStateControllerProvider, id, [this] { onVersion(); });
    // The new version's present state is painted at once, without waiting for its next change.
    onVersion();
}

void TakeView::onComposable(const sync::ComposableState& next)
{
    // A copy, not a reference: m_lastComposable is overwritten on the next line, while the old
    // count is still needed below.
    const std::optional<sync::ComposableState> previous = m_lastComposable;
    m_lastComposable = next;
    followVersion();
    const auto* before = previous ? previous->synced() : nullptr;
    const auto* after = next.synced();
    // Only growth between two synced states refreshes the feed. From 4 to 5 takes it does; from 5
    // to 4, or at the first sync, it does not.
    if (!before || !after || after->data.takeCount <= before->data.takeCount || !m_notifier) {
        return;
    }
    logger.finer("take count changed from " + std::to_string(before->data.takeCount) + " -> "
                 + std::to_string(after->data.takeCount) + ", refresh takes feed...");
    core::spawn(m_notifier->refresh(feeds::kTakesFeed.pageSize), "refreshing the takes feed", logger);
}

void TakeView::onTakeState(const TakeFeedRecord& record, const media::TakeState& next)
{
    const auto* synced = next.synced();
    if (!synced) {
        return;
    }
    // A pending delete counts as deleted here, so the row leaves without waiting for the final
    // state.
    const auto& status = synced->data.status;
    if (status.is<model::TakeStatusDeleted>() || status.is<model::TakeStatusPendingDelete>()) {
        removeTakeLater(feeds::rowUid(*record.item));
    }
}

void TakeView::removeTakeLater(const std::string& uid)
{
    // The insert fails for a uid already waiting, so a take that turns pending and then deleted
    // within the second is removed once. An empty uid names no row.
    if (uid.empty() || !m_leaving.insert(uid).second) {
        return;
    }
    auto clock = m_container.read(core::clockProvider);
    // The coroutine gets what it needs as parameters, which are kept in its frame. Captures would
    // live in this local lambda, which is gone once the function returns, well before the delay
    // ends.
    auto run = [](std::shared_ptr<core::Clock> clock,
                  core::AliveGuard alive,
                  TakeView* self,
                  std::string uid) -> QCoro::Task<void> {
        co_await clock->delay(1s);
        // The view may have been destroyed during the delay, so self must not be touched before
        // this check.
        if (!alive) {
            co_return;
        }
        // Released before the removal, so the same uid can be scheduled again if it comes back
        // later.
        self->m_leaving.erase(uid);
        self->feedDelete({uid});
    };
    core::spawn(run(std::move(clock), m_alive.guard(), this, uid), "removing a deleted take", logger);
}

// Out of the feed now, and out of its cached page, so a cached read does not
// bring it back.
void TakeView::feedDelete(const std::set<std::string>& uids)
{
    if (!m_notifier) {
        return;
    }
    feeds::feedDelete(m_container, *m_notifier, uids, logger);
}

void TakeView::showMenu(const model::TakePeek& peek, QPoint globalPos)
{
    // Null once the row has left the live margin; no menu opens without the take's state.
    const media::TakeState* state = m_rows->state(peek.uid);
    if (!state) {
        return;
    }
    // One menu at a time: the earlier one is closed before its pointer is replaced.
    if (m_menu) {
        m_menu->close();
    }
    // Held by the menu's callback and by the one for the service's answer, since the confirmation
    // and the request may both outlast this view.
    const core::AliveGuard alive = m_alive.guard();
    QMenu* menu = getTakeMenu(m_container, m_selection->state(), peek, *state, this, [this, alive](QWidget* dialog) {
        if (!alive) {
            return;
        }
        // The selection as it stands when the deletion is confirmed.
        const std::set<std::string>& selected = m_selection->state();
        // Copied into a list of its own, because the selection may change while the request runs.
        std::vector<std::string> uids(selected.begin(), selected.end());
        core::spawn(batchDelete(
                        m_container,
                        std::move(uids),
                        [this, alive](const std::set<std::string>& deleted) {
                            // Checked again here, as the answer may arrive long after the check
                            // made at confirmation.
                            if (alive) {
                                feedDelete(deleted);
                            }
                        },
                        dialog),
                    "batch delete of takes",
                    logger);
    });
    m_menu = menu;
    // popup returns at once, unlike exec, so m_menu is set beforehand and the destructor can close
    // a menu still open.
    menu->popup(globalPos);
}

} // namespace qh::ui

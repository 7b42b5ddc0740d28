/*
 * Builds the cloud jobs column, a header with a close button above a paged list of job cards, and
 * keeps the list in step with the jobs. The notifier fetches the rows, the feed exposes them as a
 * model, the painter draws them, and the row layer binds cards to live holders. Changes come back
 * two ways: a holder's change updates its row or removes a finished job after a second, and a
 * changed set of processing jobs refreshes the feed. Delayed work checks an alive token before it
 * touches the column again.
 */
#include "ui/screens/jobs/processing_jobs_column.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/state_holder.h"
#include "media/processing_take_state_controller.h"
#include "ui/feeds/feed_delete.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/paged_feed.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/screens/jobs/job_card_menu.h"
#include "ui/screens/jobs/job_card_painter.h"
#include "ui/screens/jobs/job_card_rows.h"
#include "ui/theme.h"
#include "ui/widgets/glyphs.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <set>
#include <utility>

QH_LOGGER("processing_jobs_column");

namespace qh::ui {

using namespace std::chrono_literals;
using feeds::JobsFeedNotifier;
using Feed = feeds::NotifierFeed<JobsFeedNotifier>;

// The order of the members matters: the feed is built on the notifier and the painter on the
// feed's model, so each must be declared after what it refers to.
struct ProcessingJobsColumn::Impl {
    Impl(ProcessingJobsColumn* q, core::ProviderContainer& c)
        : column(q), container(&c), notifier(feeds::makeJobsFeed(c, logger)),
          feed(std::make_unique<Feed>(
              *notifier, [](const core::Json& row) { return feeds::rowUid(row); },
              [](const core::Json& row) { return QString::fromStdString(feeds::rowUid(row)); }, logger)),
          painter(feed->model())
    {
        painter.onMenu = [this](const QModelIndex& index, QPoint globalPos) { showMenu(index, globalPos); };
    }

    // The row layer of the view: the cards in sight and the margin bound and loaded.
    void bind(QAbstractItemView& view)
    {
        painter.setView(&view);
        rows = std::make_unique<JobCardRows>(view,
                                             feed->model(),
                                             jobCardHooks(
                                                 *container,
                                                 feed->model(),
                                                 [this](const std::string& uid) {
                                                     // `rows` is null until `make_unique` has returned
                                                     // and again once the destructor resets it; a change
                                                     // reported at such a moment is dropped.
                                                     if (rows) {
                                                         rows->changed(uid);
                                                     }
                                                 },
                                                 [this](const std::string& uid) { removeLater(uid); }));
    }

    // A job whose entity finished or went away leaves the feed a second later.
    void removeLater(const std::string& uid)
    {
        auto clock = container->read(core::clockProvider);
        core::AliveGuard alive = aliveToken.guard();
        // The lambda captures nothing on purpose. Captures would live in the lambda object, which
        // is gone when `removeLater` returns, while parameters are copied into the coroutine's
        // frame and survive the delay. It carries the uid and not a row number, because rows can
        // shift within that second.
        auto run = [](std::shared_ptr<core::Clock> clock,
                      core::AliveGuard alive,
                      Impl* self,
                      std::string uid) -> QCoro::Task<void> {
            co_await clock->delay(1s);
            // The column may have been destroyed during the wait, so `self` must not be touched
            // before this check.
            if (!alive) {
                co_return;
            }
            self->feedDelete(uid);
        };
        core::spawn(run(std::move(clock), std::move(alive), this, uid), "removing a finished job", logger);
    }

    // Out of the feed now, and out of its cached page so a cached read does
    // not bring it back.
    void feedDelete(const std::string& uid) { feeds::feedDelete(*container, *notifier, {uid}, logger); }

    const JobCardHolder* cardAt(const QModelIndex& index) const { return JobCardRows::of(index); }

    // Serves the painter's `onMenu`. A row without a bound holder, or a job for which
    // `jobCardHasMenu` says no, opens nothing and leaves a menu already open alone.
    void showMenu(const QModelIndex& index, QPoint globalPos)
    {
        const JobCardHolder* card = cardAt(index);
        if (card == nullptr) {
            return;
        }
        const JobsFeedRecord& record = feed->model().recordAt(index.row());
        if (!jobCardHasMenu(record, *card)) {
            return;
        }
        // One menu at a time: the earlier one closes before its pointer is replaced. The
        // `QPointer` turns null by itself if Qt has already deleted that menu.
        if (menu) {
            menu->close();
        }
        menu = openJobCardMenu(
            *container, column, record, *card, globalPos, aliveToken.guard(), [this](const std::string& rowUid) {
                feedDelete(rowUid);
            });
    }

    // A changed set of processing jobs asks the feed again from page 0.
    void onProcessingJobs(const media::ProcessingJobState& next)
    {
        const std::optional<media::ProcessingJobState> previous = lastJobs;
        lastJobs = next;
        const auto* before = previous ? previous->as<media::ProcessingJobSynced>() : nullptr;
        const auto* after = next.as<media::ProcessingJobSynced>();
        // Sets are compared just between two synced states. The first value, or a step to or from
        // an unsynced state, merely updates `lastJobs`.
        if (!before || !after) {
            return;
        }
        // Sets make order and duplicates irrelevant: A, B against B, A starts no refresh, while A,
        // B against A alone does. Jobs are told apart by their `toString` text.
        const auto keys = [](const std::vector<model::Job>& jobs) {
            std::set<std::string> out;
            for (const auto& j : jobs) {
                out.insert(j.toString());
            }
            return out;
        };
        if (keys(before->processingJobs) != keys(after->processingJobs)) {
            core::spawn(notifier->refresh(feeds::kJobsFeed.pageSize), "refreshing the jobs feed", logger);
        }
    }

    ProcessingJobsColumn* column;
    core::ProviderContainer* container;
    std::unique_ptr<JobsFeedNotifier> notifier;
    std::unique_ptr<Feed> feed;
    JobCardPainter painter;
    // Owned by the column as its Qt parent, not by this struct.
    feeds::InfiniteScrollPagedBuilder* view = nullptr;
    std::unique_ptr<JobCardRows> rows;
    QPointer<feeds::PaintedRowsAccessible> accessible;
    core::Watch<media::ProcessingTakeStateController> processing;
    std::optional<media::ProcessingJobState> lastJobs;
    QPointer<QMenu> menu;
    // Declared last and so destroyed first, before the members that a delayed callback would use.
    core::AliveToken aliveToken;
};

// `Impl` is created before any widget because the list view takes its feed and painter. The view
// must exist before its rows can be bound, and the processing jobs are followed last, when
// everything a change could reach is in place.
ProcessingJobsColumn::ProcessingJobsColumn(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Impl>(this, container))
{
    logger.fine("building ProcessingJobsColumn");
    setObjectName(QStringLiteral("ProcessingJobsColumn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("CLOUD JOBS"), header);
    title->setFont(theme::font(theme::TextStyle::labelLarge));
    headerRow->addWidget(title);
    headerRow->addStretch();
    auto* close = new QPushButton(header);
    close->setObjectName(QStringLiteral("closeJobs"));
    // The button shows an icon and no text, so assistive technology depends on this name.
    close->setAccessibleName(QStringLiteral("Close"));
    close->setFlat(true);
    // The pixmap is made for the screen's pixel ratio, which keeps the glyph sharp on high-density
    // displays.
    close->setIcon(QIcon(glyphPixmap(Glyph::close, 18, theme::color(theme::kDark.onSurface), devicePixelRatioF())));
    connect(close, &QPushButton::clicked, this, &ProcessingJobsColumn::closeRequested);
    headerRow->addWidget(close);
    column->addWidget(header);

    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    auto* icon = new QLabel(empty);
    icon->setPixmap(glyphPixmap(Glyph::cube, 48, theme::color(theme::kDark.onSurfaceVariant), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(icon);
    auto* emptyTitle = new QLabel(QStringLiteral("No Cloud Jobs"), empty);
    emptyTitle->setFont(theme::font(theme::TextStyle::titleMedium));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    auto* emptyText = new QLabel(QStringLiteral("Your cloud jobs will appear here."), empty);
    emptyText->setWordWrap(true);
    // The fixed width makes the text wrap into a narrow block, which the layout then centres.
    emptyText->setFixedWidth(200);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyColumn->addStretch();

    feeds::FeedViewOptions options;
    options.pageSize = feeds::kJobsFeed.pageSize;
    options.label = QString::fromLatin1(feeds::kJobsFeed.label);
    options.emptyView = empty;
    // A raw pointer is passed on, so the clock has to stay alive in the container for as long as
    // the view uses it.
    options.clock = container.read(core::clockProvider).get();
    d->view = new feeds::InfiniteScrollPagedBuilder(*d->feed, d->painter, options, this);
    // The stretch factor gives the list all the height the header leaves.
    column->addWidget(d->view, 1);

    if (auto* list = qobject_cast<QListView*>(d->view->rowsView())) {
        // Render and take cards differ in height, and a job of an unknown
        // kind has none: the rows cannot share one size.
        list->setUniformItemSizes(false);
    }
    // Without a rows view nothing is bound and `rows` stays null, a case the change callback
    // allows for.
    if (QAbstractItemView* rows = d->view->rowsView()) {
        d->bind(*rows);
        rows->setAccessibleName(QStringLiteral("Cloud Jobs"));
        d->accessible = feeds::PaintedRowsAccessible::expose(*rows, d->painter);
    }
    // The current value may be delivered during this call; with `lastJobs` still empty it serves
    // as the baseline and starts no refresh.
    d->processing = container.listen(
        media::processingTakeStateProvider,
        [this](const media::ProcessingJobState& s) { d->onProcessingJobs(s); },
        core::Subscribe::withCurrent);
}

// The view is a Qt child, deleted later by the base class destructor, so the holders have to be
// released here in the body.
ProcessingJobsColumn::~ProcessingJobsColumn()
{
    // The cards' holders go before the view whose rows they bind.
    d->rows.reset();
}

feeds::InfiniteScrollPagedBuilder* ProcessingJobsColumn::feedView() const
{
    return d->view;
}

// Null when no menu was opened or Qt has since deleted the last one.
QMenu* ProcessingJobsColumn::openMenu() const
{
    return d->menu.data();
}

// The rectangle is empty for a row out of range, a card not bound, a take, or a render still
// loading, since none of these has the icon. Otherwise it is in the coordinates of the rows view's
// viewport, as `visualRect` gives them.
QRect ProcessingJobsColumn::menuIconRect(int row) const
{
    QAbstractItemView* rows = d->view->rowsView();
    const QModelIndex index = d->feed->model().index(row);
    const JobCardLook* look = index.isValid() ? JobCardPainter::lookOf(index) : nullptr;
    if (rows == nullptr || look == nullptr || look->kind != JobCardLook::Kind::render || !look->menu) {
        return {};
    }
    return JobCardPainter::moreIconRect(rows->visualRect(index));
}

// Returns a copy in feed order that also covers rows out of sight, since it reads the model and
// not the bound cards.
std::vector<std::string> ProcessingJobsColumn::rowUids() const
{
    std::vector<std::string> out;
    auto& model = d->feed->model();
    for (int row = 0; row < model.rowCount(); ++row) {
        out.push_back(model.keyAt(row));
    }
    return out;
}

} // namespace qh::ui

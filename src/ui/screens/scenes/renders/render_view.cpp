/*
 * Builds one scene's render feed and keeps it in step with three watched states. Changes of the
 * take selection and the workspace go through a coalesced apply(), which compares the resulting
 * request with the one on show and calls useFeed() when they differ; a change of the scene's own
 * state can trigger a refresh instead. The first useFeed() makes the feed, painter, view and row
 * layer, and later ones only swap the notifier under them. Deletions, whether from the menu or
 * seen in a row's state, end in feedDelete(), behind an alive guard because they may finish after
 * the widget is gone.
 */
#include "ui/screens/scenes/renders/render_view.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/dialogs/export_render_dialog.h"
#include "ui/feeds/feed_delete.h"
#include "ui/feeds/feed_row_fields.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/screens/scenes/renders/render_detail.h"
#include "ui/screens/scenes/renders/render_menu.h"
#include "ui/screens/scenes/scenes_tab.h"
#include "ui/screens/shared/scene_detail_selections.h"
#include "ui/theme.h"
#include "ui/widgets/empty_feed.h"
#include "ui/widgets/once_per_turn.h"

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

QH_LOGGER("render_view");

namespace qh::ui {

using namespace std::chrono_literals;

namespace {

QWidget* emptyRenders(const QString& label)
{
    return makeEmptyFeed(QStringLiteral("EmptyRenders"), label, QStringLiteral("Your renders will appear here.")).view;
}

} // namespace

backend::repositories::RenderFeedRequest renderViewFeedFilter(const std::string& composableUid,
                                                              const std::set<std::string>& selectedTakes,
                                                              const std::optional<model::WorkspaceBase>& workspace)
{
    backend::repositories::RenderFeedRequest r;
    r.statusTypes = {schema::GRenderStatusType::DefaultRenderStatus};
    r.renderTypes = {schema::GRenderTypeKey::StillRenderType, schema::GRenderTypeKey::VideoRenderType};
    // An empty selection means no take filter, not an empty result, so takeUids is then left
    // untouched. The set iterates in sorted order, so the takes "b" and "a" give ["a", "b"]
    // whichever was selected first, and apply() sees equal requests for equal selections.
    if (!selectedTakes.empty()) {
        r.takeUids = std::vector<std::string>(selectedTakes.begin(), selectedTakes.end());
    }
    r.composableUid = composableUid;
    r.ordering = schema::GOrdering::descending;
    r.workspaceId = workspace ? std::optional(workspace->id) : std::nullopt;
    return r;
}

// --- TakeFilterChip

TakeFilterChip::TakeFilterChip(const QString& label, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TakeFilterChip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 6, 4);
    row->setSpacing(4);
    m_label = new QLabel(label, this);
    m_label->setFont(theme::font(theme::TextStyle::labelLarge));
    row->addWidget(m_label);
    m_remove = new QToolButton(this);
    m_remove->setObjectName(QStringLiteral("removeFilter"));
    m_remove->setToolTip(QStringLiteral("Remove Filter"));
    m_remove->setAutoRaise(true);
    m_remove->setText(QStringLiteral("\u2715"));
    connect(m_remove, &QToolButton::clicked, this, &TakeFilterChip::removed);
    row->addWidget(m_remove);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString TakeFilterChip::label() const
{
    return m_label->text();
}

void TakeFilterChip::setLabel(const QString& label)
{
    if (m_label->text() != label) {
        m_label->setText(label);
    }
}

void TakeFilterChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::color(theme::SketchColors::selectionTagChipBorder), 1));
    p.setBrush(theme::color(theme::SketchColors::cardBackground2));
    // The 1 wide pen is centred on the outline, so half a pixel of inset keeps the whole stroke
    // inside the widget: at 100 x 30 the outline runs from 0.5 to 99.5 across and its stroke from
    // 0 to 100.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// --- RenderView

RenderView::RenderView(core::ProviderContainer& container, std::string composableUid, std::int64_t composableId,
                       QWidget* parent)
    : QWidget(parent), m_container(container), m_composableUid(std::move(composableUid)), m_composableId(composableId)
{
    setObjectName(QStringLiteral("RenderView"));
    logger.fine("Building RenderView");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(16, 0, 16, 16);
    m_layout->setSpacing(0);
    // The chip, the gap under it and the feed's view are made once; a filter
    // that names another feed hands the view the new one.
    m_chip = new TakeFilterChip(QString(), this);
    m_chip->hide();
    // Removing the filter only empties the shared selection; the chip hides later, when the
    // selection's listener has requested apply().
    connect(m_chip, &TakeFilterChip::removed, this, [this] { m_selection->set({}); });
    m_layout->addWidget(m_chip, 0, Qt::AlignLeft);
    m_gap = new QSpacerItem(0, 12, QSizePolicy::Minimum, QSizePolicy::Fixed);
    m_layout->addItem(m_gap);
    // Made before the listeners below, since their callbacks use it. A selection and a workspace
    // that change in the same turn lead to one apply(), and so to at most one new feed.
    m_apply = new OncePerTurn(this, [this] { apply(); });
    m_selection = container.listen(selectedTakeCardsProvider,
                                   [this](const std::set<std::string>&) { m_apply->request(); });
    m_workspace = container.listen(auth::workspaceSelectorProvider,
                                   [this](const std::optional<model::WorkspaceBase>&) { m_apply->request(); });
    m_composable = container.listen(sync::composableStateControllerProvider,
                                    composableId,
                                    [this](const sync::ComposableState& s) { onComposable(s); });
    // The baseline for onComposable(): without it the first change would have no earlier count to
    // compare with and could not refresh the feed.
    m_lastComposable = m_composable->state();
    // Called directly rather than requested, so that the notifier, view, painter and rows exist
    // when the constructor returns; the accessors dereference them without a check.
    apply();
}

RenderView::~RenderView()
{
    // The cards' holders go before the view whose rows they bind.
    m_rows.reset();
    // As a child widget the view would otherwise be deleted by the QWidget base destructor, after
    // the members, and so after the feed and painter it was built on.
    delete m_view;
    m_view = nullptr;
}

TakeFilterChip* RenderView::filterChip() const
{
    // isHidden() reports the chip's own hide(), whereas isVisible() would also be false while
    // takes are selected but this tab is not on screen.
    return m_chip->isHidden() ? nullptr : m_chip;
}

void RenderView::apply()
{
    const std::size_t selected = m_selection->state().size();
    m_chip->setLabel(QString::number(selected) + QStringLiteral(" Takes Selected"));
    m_chip->setVisible(selected > 0);
    const int gap = selected > 0 ? 8 : 12;
    // A spacer does not tell its layout about a new size, hence the invalidate(). Going from 2 to
    // 3 selected takes keeps the gap at 8 and skips this; going from 0 to 1 changes it from 12 to
    // 8.
    if (m_gap->sizeHint().height() != gap) {
        m_gap->changeSize(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_layout->invalidate();
    }
    auto request = renderViewFeedFilter(m_composableUid, m_selection->state(), m_workspace->state());
    // The first run has no notifier and must make a feed whatever the request is. After that an
    // equal request keeps the feed, with its loaded pages and scroll position.
    if (!m_notifier || request != m_request) {
        useFeed(std::move(request));
    }
}

void RenderView::useFeed(backend::repositories::RenderFeedRequest request)
{
    m_request = std::move(request);
    // An open menu belongs to a render of the feed being replaced.
    if (m_menu) {
        m_menu->close();
    }
    auto notifier = feeds::makeRendersFeed(m_container, m_request, logger);
    if (m_feed) {
        // The same view, painter and rows show the new feed from page 0; the
        // old feed goes once nothing follows it.
        m_feed->setNotifier(*notifier);
        m_notifier = std::move(notifier);
        return;
    }
    m_notifier = std::move(notifier);
    m_feed = std::make_unique<feeds::NotifierFeed<feeds::RenderFeedNotifier>>(
        *m_notifier,
        [](const core::Json& row) { return feeds::rowUid(row); },
        [](const core::Json& row) { return QString::fromStdString(feeds::rowUid(row)); },
        logger);

    // From here on runs once, for the first feed. The painter needs the feed's model, the view
    // needs both, and the row layer needs the view's item view, which fixes the order of these
    // steps.
    feeds::FeedViewOptions options;
    options.pageSize = feeds::kRendersFeed.pageSize;
    options.label = QString::fromLatin1(feeds::kRendersFeed.label);
    options.emptyView = emptyRenders(options.label);
    options.clock = m_container.read(core::clockProvider).get();
    m_painter = std::make_unique<RenderCardPainter>(m_feed->model());
    m_view = new feeds::InfiniteScrollPagedBuilder(*m_feed, *m_painter, options, this);
    m_layout->addWidget(m_view, 1);
    QAbstractItemView* rows = m_view->rowsView();
    m_painter->setView(rows->viewport());
    m_rows = std::make_unique<RenderCardRows>(m_container, *rows, m_feed->model());
    // The painter and the row layer are owned by this widget, so their callbacks can hold a plain
    // `this`. They stay in place when the notifier is swapped.
    m_painter->onOpen = [this](const model::RenderPeek& peek) { openDetail(peek); };
    m_painter->onExport = [this](const model::Render& render) {
        const auto current = m_container.read(currentComposableProvider)->state();
        ExportRenderDialog::show(this, render, current ? std::optional(current->name) : std::nullopt);
    };
    m_painter->onMenu = [this](const RenderFeedRecord& record, const model::Render& render, QPoint at) {
        showMenu(record, render, at);
    };
    m_rows->onStateChange = [this](const RenderFeedRecord& record,
                                   const media::RenderState& previous,
                                   const media::RenderState& next) { onRenderState(record, previous, next); };
}

void RenderView::onComposable(const sync::ComposableState& next)
{
    // A copy, because `before` points into it and m_lastComposable is overwritten on the next
    // line.
    const std::optional<sync::ComposableState> previous = m_lastComposable;
    m_lastComposable = next;
    const auto* before = previous ? previous->synced() : nullptr;
    const auto* after = next.synced();
    // Only two synced states in a row are compared, and only growth counts: 3 to 4 completed takes
    // refreshes the feed, while 4 to 4 or 4 to 3 does not.
    if (!before || !after || after->data.completedTakeCount <= before->data.completedTakeCount || !m_notifier) {
        return;
    }
    logger.finer("render count changed from " + std::to_string(before->data.completedTakeCount) + " -> "
                 + std::to_string(after->data.completedTakeCount) + ", refresh renders feed...");
    core::spawn(m_notifier->refresh(feeds::kRendersFeed.pageSize), "refreshing the renders feed", logger);
}

void RenderView::onRenderState(const RenderFeedRecord& record, const media::RenderState&,
                               const media::RenderState& next)
{
    const auto* synced = next.synced();
    // The decision rests on the new state alone, and a state that is not synced has no status to
    // look at.
    if (synced && synced->data.status.get<model::RenderStatusDeleted>()) {
        removeRendersLater({feeds::rowUid(*record.item)});
    }
}

void RenderView::removeRendersLater(std::set<std::string> uids)
{
    auto clock = m_container.read(core::clockProvider);
    // The lambda captures nothing: `run` is destroyed when this function returns, while the
    // coroutine is still waiting. Parameters are copied into the coroutine's frame and outlast it.
    auto run =
        [](std::shared_ptr<core::Clock> clock, core::AliveGuard alive, RenderView* self, std::set<std::string> uids)
        -> QCoro::Task<void> {
        co_await clock->delay(1s);
        // The widget may have been destroyed during the delay, so `self` must not be touched
        // before this check.
        if (!alive) {
            co_return;
        }
        self->feedDelete(uids);
    };
    core::spawn(run(std::move(clock), m_alive.guard(), this, std::move(uids)), "removing a deleted render", logger);
}

// Out of the feed now, and out of its cached page, so a cached read does not
// bring it back.
void RenderView::feedDelete(const std::set<std::string>& uids)
{
    if (!m_notifier) {
        return;
    }
    // Takes the notifier current at this moment: if the filter changed during the delay, the
    // removal applies to the feed now on show, not to the one the row came from.
    feeds::feedDelete(m_container, *m_notifier, uids, logger);
}

void RenderView::showMenu(const RenderFeedRecord&, const model::Render& render, QPoint globalPos)
{
    if (m_menu) {
        m_menu->close();
    }
    // The delete behind the menu finishes asynchronously, possibly after this widget is gone, so
    // the callback carries a guard and tests it before using `this`.
    const core::AliveGuard alive = m_alive.guard();
    QMenu* menu = getRenderMenu(
        render, this, m_container, {render.uid}, [this, alive](const std::set<std::string>& uids) {
            if (alive) {
                feedDelete(uids);
            }
        });
    // m_menu is a QPointer and turns null when the menu is destroyed. popup() returns at once, so
    // the menu stays open after this method ends and is closed by the next showMenu() or a feed
    // change.
    m_menu = menu;
    menu->popup(globalPos);
}

void RenderView::openDetail(const model::RenderPeek& peek)
{
    if (ScenesTab* tab = ScenesTab::of(this)) {
        // The close callback captures the tab and not this view, so popping the page does not
        // depend on the view.
        tab->push(new RenderDetail(m_container, peek, [tab](QWidget* page) { tab->pop(page); }));
    } else {
        logger.warning("no scenes tab to open the render detail on");
    }
}

} // namespace qh::ui

/*
 * Runs the scene list and the stack of pages above it. ScenesTab keeps the list at the bottom of
 * its stack and pushes and pops pages over it, while ScenesTabRoot joins the headers, the row
 * painter and a paged feed for the selected workspace. A change of selection swaps the feed and
 * the scene count being watched; a rise of that count, or a later appearance of the list, leads to
 * a refresh. The refresh is a coroutine that may outlive the page or the feed it began with, so it
 * checks both after each wait.
 */
#include "ui/screens/scenes/scenes_tab.h"

#include "auth/me_controller.h"
#include "auth/workspace_selection.h"
#include "auth/workspace_state_controller.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/screens/scenes/scene_card_menu.h"
#include "ui/screens/scenes/scene_card_painter.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/scenes/scene_tab_header.h"
#include "ui/screens/shared/scenes_tab_pop_count.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("scenes_tab");

namespace qh::ui {

namespace {

constexpr std::int64_t kPageSize = 64;

} // namespace

// Kept alive by the container, so the flag outlasts the list: a list built again in the same
// container finds it armed and refreshes at its first appearance.
const core::Provider<ScenesTabNeedsRefreshHolder> scenesTabNeedsRefreshStateProvider{
    "_scenesTabNeedsRefreshStateProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<ScenesTabNeedsRefreshHolder>();
    }};

backend::repositories::ComposableFeedRequest sceneFeedRequest(const std::optional<std::string>& search,
                                                              std::optional<std::int64_t> workspaceId)
{
    std::optional<std::string> s = search;
    if (s) {
        // Spaces are taken out everywhere, not just at the ends: "red car" is matched as "redcar".
        s->erase(std::remove(s->begin(), s->end(), ' '), s->end());
    }
    backend::repositories::ComposableFeedRequest r;
    // The id tells a missing search from an empty one: no search ends in "null", a search of
    // blanks ends right after the dash. Neither sends a name to match.
    r.requestId = "scene-feed-global-" + (s ? *s : std::string("null"));
    r.feedScope = schema::GFeedScope::owned;
    r.composableTypes = {schema::GComposableTypeKey::SceneComposableType};
    r.statusTypes = {schema::GComposableStatusType::PrivateComposableStatus};
    r.nameMatch = (s && !s->empty()) ? s : std::nullopt;
    r.workspaceId = workspaceId;
    return r;
}

// --- SceneColumnHeader

SceneColumnHeader::SceneColumnHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SceneColumnHeader"));
    setFixedHeight(kHeight);
}

// Lays the fixed columns out from the right edge and gives the name what is left. At a width of
// 1000 the inner area ends at 976, the cells start at 776, 656, 526 and 396, and the name gets 396
// - 24 - 8 = 364 pixels.
void SceneColumnHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect inner = rect().adjusted(24, 0, -24, 0);
    const QFont font = theme::font(theme::TextStyle::labelSmall);
    p.setFont(font);
    const QColor label = theme::withOpacity(theme::color(theme::Roles::label), 110.0 / 255.0);
    const QColor divider = theme::tertiaryOrSecondary();
    // QRect::right() is the last pixel inside the rectangle, so one is added to get the edge that
    // the widths are subtracted from.
    int right = inner.right() + 1;
    auto cell = [&](const char* text, int width) {
        const QRect r(right - width, inner.top(), width, inner.height());
        // Each call moves the shared edge left, so the calls below must run from the rightmost
        // column to the leftmost.
        right -= width;
        // The divider before each fixed column: no width, inset 5 at both ends.
        p.setPen(divider);
        p.drawLine(QPoint(r.left(), r.top() + 5), QPoint(r.left(), r.bottom() - 5));
        p.setPen(label);
        const QRect t = r.adjusted(10, 0, -4, 0);
        p.drawText(t,
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(font).elidedText(QString::fromLatin1(text), Qt::ElideRight, t.width()));
    };
    cell("LAST UPDATED", 200);
    cell("HUB EDITING", 120);
    cell("RENDER COUNT", 130);
    cell("TAKE COUNT", 130);
    p.setPen(label);
    const QRect name(inner.left(), inner.top(), right - inner.left() - 8, inner.height());
    p.drawText(name,
               Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(QStringLiteral("NAME"), Qt::ElideRight, name.width()));
}

// --- ScenesTabRoot

ScenesTabRoot::ScenesTabRoot(core::ProviderContainer& container, ScenesTab& tab, QWidget* parent)
    : QWidget(parent), m_container(container), m_tab(tab)
{
    logger.fine("Building _ScenesTabRoot");
    setObjectName(QStringLiteral("_ScenesTabRoot"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(new SceneTabHeader(container, this));
    m_column->addWidget(new SceneColumnHeader(this));

    // The feed made below is handed a reference to this painter, so the painter has to exist
    // first.
    m_painter = std::make_unique<SceneCardPainter>(container);
    m_painter->onOpen = [this](const model::ComposablePeek& peek) { m_tab.openScene(peek); };
    m_painter->onMenu = [this](const SceneFeedRecord& record, const model::ComposablePeek& peek, QPoint at) {
        openMenu(record.item->value("uid", std::string()), peek, at);
    };

    feeds::ComposableFeedBase::Setup setup;
    setup.makeNotifier = feeds::makeScenesFeed;
    setup.viewOptions = [this] {
        feeds::FeedViewOptions options;
        options.pageSize = kPageSize;
        options.displayType = feeds::ContentDisplayType::list();
        options.label = QStringLiteral("Scenes");
        auto* empty = new QLabel(QStringLiteral("No Scenes Found"));
        empty->setObjectName(QStringLiteral("noScenesFound"));
        empty->setAlignment(Qt::AlignCenter);
        options.emptyView = empty;
        options.clock = m_container.read(core::clockProvider).get();
        return options;
    };
    setup.viewName = QStringLiteral("sceneFeedView");
    m_scenes = std::make_unique<feeds::ComposableFeed<SceneCardHolder, SceneRowLook>>(
        container,
        *this,
        *m_column,
        *m_painter,
        std::move(setup),
        [this](const SceneFeedRecord& record, SceneCardHolder::OnChange onChange, std::function<void()> changed) {
            return std::make_unique<SceneCardHolder>(m_container, record, std::move(onChange), std::move(changed));
        },
        logger);

    m_needsRefresh = container.watch(scenesTabNeedsRefreshStateProvider);
    m_selector = container.watch(auth::workspaceSelectorProvider, [this] {
        useFeedOfSelection();
        chooseCountListener();
    });
    // The first feed and count listener are set up by hand, after m_selector holds the watch that
    // both of them read.
    useFeedOfSelection();
    chooseCountListener();
}

ScenesTabRoot::~ScenesTabRoot()
{
    // The rows' cards go before the view they bind, the view before the feed and the painter.
    m_scenes.reset();
}

void ScenesTabRoot::useFeedOfSelection()
{
    const auto selected = m_selector->state();
    // The headers and the feed's view stay; a new feed takes the view when
    // the selection names another workspace.
    if (m_scenes->show(
            sceneFeedRequest(std::nullopt, selected ? std::optional<std::int64_t>(selected->id) : std::nullopt))) {
        const auto& request = m_scenes->request();
        logger.fine("scene feed " + request.requestId + " workspace "
                    + (request.workspaceId ? std::to_string(*request.workspaceId) : std::string("null")));
    }
}

// Watches the scene count of the selected workspace, or of the signed-in user when none is
// selected, and refreshes the feed when it grows. After a call one of the two subscriptions is
// held and the other is empty.
void ScenesTabRoot::chooseCountListener()
{
    const auto selected = m_selector->state();
    // The old subscriptions and the old count go first. A count kept from another workspace would
    // be compared with the new one's: 3 scenes there and 8 here would look like five new scenes.
    m_me.reset();
    m_workspace.reset();
    m_previousCount.reset();
    if (selected) {
        const std::int64_t id = selected->id;
        m_workspace = m_container.listen(
            auth::workspaceStateControllerProvider,
            id,
            [this](const auth::WorkspaceState& next) {
                const auto* synced = next.synced();
                const std::optional<std::int64_t> count = synced != nullptr
                                                              ? std::optional<std::int64_t>(synced->data.sceneCount)
                                                              : std::nullopt;
                // Both counts must be known and the new one larger. From 4 to 5 refreshes; from 5
                // to 3 just stores 3, so a later 4 refreshes again. A state that is not synced
                // clears the stored count, and the next synced one becomes the baseline without a
                // refresh.
                if (m_previousCount && count && *m_previousCount < *count) {
                    logger.info("Scene count: " + std::to_string(*m_previousCount) + " -> " + std::to_string(*count)
                                + ", refreshing scene feed...");
                    refresh();
                }
                m_previousCount = count;
            },
            core::Subscribe::changesOnly);
        // The listener hears changes only, so the count already held is taken here as the
        // baseline; without it the first rise would go unnoticed.
        if (const auto* synced = m_workspace->state().synced()) {
            m_previousCount = synced->data.sceneCount;
        }
        // Nothing else may have asked for the workspace yet; a synced one ignores this.
        m_workspace->loadFetch();
        return;
    }
    m_me = m_container.listen(
        auth::meProvider,
        [this](const auth::MeState& next) {
            const auto* signedIn = next.as<auth::MeAuthenticated>();
            const std::optional<std::int64_t> count = signedIn != nullptr ? std::optional<std::int64_t>(
                                                          signedIn->backendData.sceneCount)
                                                                          : std::nullopt;
            // The same rule as for a workspace, with the count from the user's own data; a state
            // that is not authenticated clears the baseline.
            if (m_previousCount && count && *m_previousCount < *count) {
                logger.info("Scene count: " + std::to_string(*m_previousCount) + " -> " + std::to_string(*count)
                            + ", refreshing scene feed...");
                refresh();
            }
            m_previousCount = count;
        },
        core::Subscribe::changesOnly);
    if (const auto* signedIn = m_me->state().as<auth::MeAuthenticated>()) {
        m_previousCount = signedIn->backendData.sceneCount;
    }
}

// Qt also calls this when the page above is popped and the list becomes the stack's current page
// again, so coming back from a detail refreshes too.
void ScenesTabRoot::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The work waits for the next turn of the event loop. If the list is hidden again by then, the
    // flag is not armed and no refresh starts. With the widget as context, the call is dropped if
    // the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (!isVisible()) {
            return;
        }
        if (m_needsRefresh->state()) {
            refresh();
        } else {
            m_needsRefresh->arm();
        }
    });
}

void ScenesTabRoot::refresh()
{
    core::spawn(refreshKeepingPlace(), "refresh of the scene feed", logger);
}

// Notes the top row, refreshes the first page, loads further pages until that row is back, then
// scrolls it to its old offset. The page may be gone after a co_await, so the guard is tested
// before a member is touched.
QCoro::Task<void> ScenesTabRoot::refreshKeepingPlace()
{
    if (m_refreshing) {
        co_return;
    }
    m_refreshing = true;
    const core::AliveGuard alive = m_alive.guard();
    // Every way out ends the refresh, a feed replaced meanwhile (another
    // workspace) included; a page that is gone has nothing to end.
    struct Ending {
        core::AliveGuard alive;
        bool* refreshing;
        ~Ending()
        {
            if (alive) {
                *refreshing = false;
            }
        }
    } ending{alive, &m_refreshing};
    // The address stands for the feed the refresh began with; comparing it after a wait shows
    // whether a new selection has swapped the feed.
    feeds::ComposableFeedNotifier* notifier = &m_scenes->notifier();
    // The row at the top of the view, and how far it sits above the view's top.
    std::optional<std::string> anchor;
    int anchorOffset = 0;
    QAbstractItemView* rows = m_scenes->view().rowsView();
    if (rows != nullptr && rows->isVisible()) {
        // Row 0 sets no anchor, so for a list at its start the loading and scrolling after the
        // refresh are skipped.
        const QModelIndex top = rows->indexAt(QPoint(1, 1));
        if (top.isValid() && top.row() > 0) {
            anchor = m_scenes->model().keyAt(top.row());
            // A row whose first 20 pixels are scrolled out of view gives -20.
            anchorOffset = rows->visualRect(top).top();
        }
    }
    // Read before the refresh, as the limit for loading again. With 3 keys the counter runs from 1
    // to 3, so at most two pages follow the refreshed one, even if the row has left the feed.
    const std::size_t pages = notifier->state().previousPageKeys.size();

    co_await notifier->refresh(kPageSize);
    if (!alive || notifier != &m_scenes->notifier()) {
        co_return;
    }
    // Searches by key, and again after each load, because the row may come back at another index
    // or not at all (-1).
    auto rowOf = [this](const std::string& uid) {
        auto& model = m_scenes->model();
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.keyAt(row) == uid) {
                return row;
            }
        }
        return -1;
    };
    if (anchor) {
        std::size_t loaded = 1;
        while (rowOf(*anchor) < 0 && loaded < pages && notifier->state().nextPageKey) {
            const std::int64_t next = *notifier->state().nextPageKey;
            co_await notifier->load(next, kPageSize);
            if (!alive || notifier != &m_scenes->notifier()) {
                co_return;
            }
            ++loaded;
        }
        const int row = rowOf(*anchor);
        // The view is asked for again, since the pointer taken before the waits may no longer
        // hold.
        QAbstractItemView* view = m_scenes->view().rowsView();
        if (row >= 0 && view != nullptr) {
            const QModelIndex index = m_scenes->model().index(row);
            view->scrollTo(index, QAbstractItemView::PositionAtTop);
            QScrollBar* bar = view->verticalScrollBar();
            // scrollTo puts the row at the top where it can, and the bar makes up the rest. With
            // the row at 0 and an offset of -20 the value grows by 20, which moves the row 20
            // pixels above the edge again.
            bar->setValue(bar->value() + view->visualRect(index).top() - anchorOffset);
        }
    }
}

void ScenesTabRoot::openMenu(const std::string& uid, const model::ComposablePeek& livePeek, QPoint globalPos)
{
    // m_menu is a QPointer, so it is null once the earlier menu has been deleted, and then there
    // is nothing to close.
    if (m_menu != nullptr) {
        m_menu->close();
    }
    m_menu = openSceneCardMenu(*this, globalPos, m_container, uid, livePeek);
}

// --- ScenesTab

ScenesTab::ScenesTab(core::ProviderContainer& container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("ScenesTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_root = new ScenesTabRoot(container, *this);
    m_stack->addWidget(m_root);
    m_pages.push_back(m_root);
    // Changes only, so the count the provider already holds is not taken as a request to return to
    // the list.
    m_popCount = container.listen(
        scenesTabPopCountProvider, [this](const int&) { popToRoot(); }, core::Subscribe::changesOnly);
}

ScenesTab::~ScenesTab() = default;

// Walks up the parents, starting above the widget itself: a tab passed in does not find itself,
// and null or a widget outside a tab gives null.
ScenesTab* ScenesTab::of(const QWidget* widget)
{
    for (QObject* o = widget != nullptr ? widget->parent() : nullptr; o != nullptr; o = o->parent()) {
        if (auto* tab = qobject_cast<ScenesTab*>(o)) {
            return tab;
        }
    }
    return nullptr;
}

void ScenesTab::openScene(const model::ComposablePeek& livePeek)
{
    if (depth() > 1) {
        return;
    }
    // The callback is needed before the detail exists, so it shares a QPointer that is filled in
    // after construction. The pointer turns null when the detail is deleted, and a late call then
    // does nothing.
    auto page = std::make_shared<QPointer<QWidget>>();
    auto* detail = new SceneDetail(m_container, livePeek, [this, page] {
        if (*page) {
            pop(*page);
        }
    });
    *page = detail;
    push(detail);
}

void ScenesTab::push(QWidget* page)
{
    m_stack->addWidget(page);
    m_pages.push_back(page);
    m_stack->setCurrentWidget(page);
}

void ScenesTab::pop(QWidget* page)
{
    // A page already removed is not found, and the list itself is refused, so m_pages never
    // becomes empty here and top() stays valid.
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    if (it == m_pages.end() || it == m_pages.begin()) {
        return;
    }
    // With list, detail and a further page, popping the detail takes the upper two. They are
    // copied out first, because the erase invalidates the iterator.
    const std::vector<QWidget*> gone(it, m_pages.end());
    m_pages.erase(it, m_pages.end());
    // The page below becomes current before the others leave, so the stack does not have to choose
    // a page by itself.
    m_stack->setCurrentWidget(m_pages.back());
    for (QWidget* w : gone) {
        m_stack->removeWidget(w);
        w->hide();
        // removeWidget() does not delete the page. Deletion waits for the event loop, because the
        // call can come from the very page being removed, through the callback given to
        // SceneDetail.
        w->deleteLater();
    }
}

void ScenesTab::popToRoot()
{
    if (depth() > 1) {
        // Index 1 is the page right above the list, and pop() takes the pages above it along.
        pop(m_pages[1]);
    }
}

} // namespace qh::ui

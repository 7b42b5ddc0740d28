/*
 * Keeps one asset feed on screen and in step with the search, the remote configuration and the
 * window. A submitted search runs through useFeed, which turns it into a request for the view
 * already in place; a configuration change reaches the bound cards through setTarget; a resize of
 * the window ends in followWindow, which picks the column count. Shows and closed pages lead to
 * appeared, which arms a flag the first time and refreshes from then on. The feed borrows the
 * painter and the card context, so both are set up before it.
 */
#include "ui/screens/assets/asset_explore_grid.h"

#include "auth/me_controller.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/remote_config_port.h"
#include "ui/screens/assets/asset_card_painter.h"
#include "ui/widgets/alive_guard.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QH_LOGGER("asset_explore_grid");

namespace qh::ui::assets {

namespace {

// Signed-in and logged-out states both carry a uid; any other state gives an empty string. The
// grid reads it once, when it is made.
std::string creatorUidOf(const auth::MeState& state)
{
    if (const auto* signedIn = state.as<auth::MeAuthenticated>()) {
        return signedIn->backendData.uid;
    }
    if (const auto* out = state.as<auth::MeLoggedOut>()) {
        return out->backendData.uid;
    }
    return {};
}

// A free function because coroutine parameters are copied into the frame, while a lambda's
// captures stay in the closure and could be gone after a suspension. The guard is tested before
// the grid is touched.
QCoro::Task<void> refreshGrid(AssetExploreGrid* grid, core::AliveGuard alive)
{
    if (alive) {
        co_await grid->refreshFeed();
    }
}

} // namespace

const core::Provider<SelectedAssetExploreTabHolder> selectedAssetExploreTabProvider{
    "selectedAssetExploreTabProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<SelectedAssetExploreTabHolder>();
    }};

const core::Provider<AssetSearchHolder> assetSearchStateProvider{
    "assetSearchStateProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<AssetSearchHolder>();
    }};

// Kept alive beyond the grid: a grid made later in the same container finds the flag armed and
// refreshes on its first appearance too.
const core::Provider<AssetExploreNeedsDelayedRefreshingHolder> assetExploreNeedsDelayedRefreshingProvider{
    "assetExploreNeedsDelayedRefreshingProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<AssetExploreNeedsDelayedRefreshingHolder>();
    }};

// Spaces are removed everywhere, not just at the ends: "red car" gives the id
// "scene-feed-global-redcar" and the name match "redcar". No search gives the id ending in "null"
// and no name match. A search of spaces alone ends up empty, so it has no name match either,
// though its id differs from that of no search.
backend::repositories::ComposableFeedRequest assetFeedRequest(const std::optional<std::string>& search)
{
    std::optional<std::string> s = search;
    if (s) {
        s->erase(std::remove(s->begin(), s->end(), ' '), s->end());
    }
    backend::repositories::ComposableFeedRequest r;
    r.requestId = "scene-feed-global-" + (s ? *s : std::string("null"));
    r.feedScope = schema::GFeedScope::owned;
    r.ordering = schema::GOrdering::descending;
    r.composableTypes = {schema::GComposableTypeKey::AssetComposableType};
    r.statusTypes = {schema::GComposableStatusType::PrivateComposableStatus,
                     schema::GComposableStatusType::PublishedComposableStatus};
    r.nameMatch = (s && !s->empty()) ? s : std::nullopt;
    return r;
}

std::optional<core::SemVer> targetBuilderVersion(const RemoteConfigPort& config)
{
    const auto text = config.state().loadedText("target_builder_version");
    // A missing or empty entry is an ordinary case and passes without a warning; text that does
    // not parse is logged.
    if (!text || text->empty()) {
        return std::nullopt;
    }
    try {
        return core::SemVer::parse(*text);
    } catch (const std::exception& e) {
        // The cards stay usable: no target, so nothing is out of date.
        logger.warning(std::string("target_builder_version: ") + e.what());
        return std::nullopt;
    }
}

AssetExploreGrid::AssetExploreGrid(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    logger.fine("Building AssetExploreGrid");
    setObjectName(QStringLiteral("AssetExploreGrid"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_painter = std::make_unique<AssetCardPainter>();
    m_painter->onMenu = [this](const std::string& uid, QPoint globalPos) { showMenu(uid, globalPos); };
    m_creatorUid = creatorUidOf(container.read(auth::meProvider)->state());
    m_needsRefresh = container.watch(assetExploreNeedsDelayedRefreshingProvider);
    // The callback serves later changes and reads m_config, which is set once watch() returns; the
    // first target is therefore read separately below.
    m_config = container.watch(remoteConfigPortProvider, [this] {
        m_target = targetBuilderVersion(*m_config);
        setTarget(m_target);
    });
    m_target = targetBuilderVersion(*m_config);
    m_context.target = m_target;
    m_context.creatorUid = m_creatorUid;
    // The cards' actions refresh the grid after their waits, while it lives.
    m_context.refreshFeed = [this, alive = aliveGuard(this)] { return refreshGrid(this, alive); };
    feeds::ComposableFeedBase::Setup setup;
    setup.makeNotifier = feeds::makeAssetsFeed;
    setup.viewOptions = [this] {
        feeds::FeedViewOptions options;
        options.pageSize = kAssetPageSize;
        options.displayType = displayType();
        options.label = QStringLiteral("Assets");
        options.insets = QMargins(24, 0, 24, 0);
        options.clock = m_container.read(core::clockProvider).get();
        return options;
    };
    setup.viewName = QStringLiteral("assetFeedView");
    setup.viewMade = [this](feeds::InfiniteScrollPagedBuilder& view) { viewMade(view); };
    // The factory asks m_assets for its view, so no card may be made until this assignment is
    // done. Feeds are first shown by useFeed() at the end of the constructor. The anchor is filled
    // in per card because the rows view does not exist when m_context is set up.
    m_assets = std::make_unique<feeds::ComposableFeed<AssetCardHolder, AssetTileLook>>(
        container,
        *this,
        *m_column,
        *m_painter,
        std::move(setup),
        [this](const AssetCardRecord& record, AssetCardHolder::OnChange onChange, std::function<void()> changed) {
            // A card works with the context as it is when it is made.
            AssetCardHolder::Context context = m_context;
            context.anchor = m_assets->view().rowsView();
            return std::make_unique<AssetCardHolder>(
                m_container, record, context, std::move(onChange), std::move(changed));
        },
        logger);
    // Comes after m_assets because useFeed() uses it unchecked. The direct call shows the feed of
    // the search as it stands now.
    m_search = container.watch(assetSearchStateProvider, [this] { useFeed(); });
    useFeed();
}

AssetExploreGrid::~AssetExploreGrid()
{
    // The cards go before the view they are bound to, the view before the feed and the painter.
    m_assets.reset();
}

AssetCardHolder* AssetExploreGrid::card(const std::string& uid) const
{
    return m_assets->rows().find(uid);
}

// Returns null when the tile is not bound or there is no rows view, and then leaves an open menu
// alone. Otherwise the earlier menu closes first, so the grid has one open at a time.
QMenu* AssetExploreGrid::showMenu(const std::string& uid, QPoint globalPos)
{
    AssetCardHolder* c = card(uid);
    QAbstractItemView* rows = m_assets->view().rowsView();
    if (c == nullptr || rows == nullptr) {
        return nullptr;
    }
    if (m_menu) {
        m_menu->close();
    }
    m_menu = c->showMenu(rows, globalPos);
    return m_menu;
}

// The context is updated first, so cards made later start with the new target even when there is
// no feed yet.
void AssetExploreGrid::setTarget(std::optional<core::SemVer> target)
{
    m_context.target = target;
    if (!m_assets) {
        return;
    }
    const AssetCardRows& rows = m_assets->rows();
    const auto& model = m_assets->model();
    // Walks the bound rows and finds each card by its row's key. With bounds of -1 and -1 the
    // start is raised to 0, which is past the last row, so nothing runs.
    for (int row = std::max(rows.firstBound(), 0); row >= 0 && row <= rows.lastBound(); ++row) {
        if (AssetCardHolder* c = m_assets->rows().find(model.keyAt(row))) {
            c->setTarget(target);
        }
    }
}

void AssetExploreGrid::useFeed()
{
    if (m_assets->show(assetFeedRequest(m_search->state()))) {
        logger.fine("asset feed " + m_assets->request().requestId);
    }
}

// The column count is the one argument that varies, so the view needs a new display type just when
// m_columns changes.
feeds::ContentDisplayType AssetExploreGrid::displayType() const
{
    return feeds::ContentDisplayType::grid(m_columns, 250.0 / 216.0, 22, 22, 250);
}

void AssetExploreGrid::viewMade(feeds::InfiniteScrollPagedBuilder& view)
{
    if (QAbstractItemView* rows = view.rowsView()) {
        rows->setAccessibleName(QStringLiteral("Assets"));
        // A permanent scroll bar keeps the viewport's width the same for short and long feeds, so
        // the tiles do not change size as pages arrive.
        rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_painter->setView(rows);
        m_accessible = feeds::PaintedRowsAccessible::expose(*rows, *m_painter);
    }
}

void AssetExploreGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followWindow();
    // Deferred to the event loop, so a grid hidden again in the meantime does not count as an
    // appearance. The timer is dropped if the grid is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) {
            appeared();
        }
    });
}

// The first call arms the flag without refreshing, as the constructor has just put the feed in
// place; the second call and later ones refresh.
void AssetExploreGrid::appeared()
{
    if (m_needsRefresh->state()) {
        refresh();
    } else {
        m_needsRefresh->arm();
    }
}

void AssetExploreGrid::followWindow()
{
    QWidget* w = window();
    // The grid can be moved to another top-level window, so the filter moves along and the old
    // window's resizes are no longer followed.
    if (w != m_window) {
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        m_window = w;
        w->installEventFilter(this);
    }
    // A window 1299 wide gets 4 columns, one 1300 wide gets 5. The count starts at 4, so a narrow
    // window leaves the view's display type untouched.
    const int columns = w->width() >= kDesktopWidth ? 5 : 4;
    if (columns != m_columns) {
        m_columns = columns;
        logger.fine("asset grid of " + std::to_string(columns) + " columns");
        m_assets->view().setDisplayType(displayType());
    }
}

// The filter runs before the window handles its own resize, so the column check waits for the next
// turn of the event loop. The event is passed on, not consumed.
bool AssetExploreGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Resize) {
        // The breakpoint follows the window's width.
        QTimer::singleShot(0, this, [this] { followWindow(); });
    }
    return QWidget::eventFilter(watched, event);
}

void AssetExploreGrid::refresh()
{
    core::spawn(refreshFeed(), "refresh of the asset feed", logger);
}

// The notifier is looked up at the time of the call, so the refresh concerns the feed then on
// show, also when the search changed during a wait before it.
QCoro::Task<void> AssetExploreGrid::refreshFeed()
{
    logger.fine("refresh of " + m_assets->request().requestId);
    co_await m_assets->notifier().refresh(kAssetPageSize);
}

QCoro::Task<void> AssetExploreGrid::refreshAfterCreation()
{
    // Taken before the wait, since the grid may be destroyed during that second; no member is used
    // afterwards until the guard has been tested.
    const core::AliveGuard alive = aliveGuard(this);
    auto clock = m_container.read(core::clockProvider);
    co_await clock->delay(std::chrono::seconds(1));
    if (!alive) {
        co_return;
    }
    logger.info("refreshing asset feed");
    co_await refreshFeed();
}

} // namespace qh::ui::assets

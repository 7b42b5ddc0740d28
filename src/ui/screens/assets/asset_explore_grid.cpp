#include "ui/screens/assets/asset_explore_grid.h"

#include "auth/me_controller.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/feeds/feed_delete.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/painted_rows_accessible.h"
#include "ui/feeds/visibility_detector.h"
#include "ui/remote_config_port.h"
#include "ui/screens/assets/asset_card.h"
#include "ui/theme.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

QH_LOGGER("asset_explore_grid");

namespace qh::ui::assets {

namespace {

bool isDeleted(const sync::ComposableState& state)
{
    const auto* synced = state.synced();
    return synced != nullptr
           && (synced->data.status.is<model::ComposableStatusDeleted>()
               || synced->data.status.is<model::ComposableStatusPendingDelete>());
}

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

QCoro::Task<void> refreshGrid(QPointer<AssetExploreGrid> grid)
{
    if (grid) {
        co_await grid->refreshFeed();
    }
}

} // namespace

const core::Provider<SelectedAssetExploreTabHolder> selectedAssetExploreTabProvider{
    "selectedAssetExploreTabProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<SelectedAssetExploreTabHolder>();
    }};

const core::Provider<AssetSearchState> assetSearchStateProvider{
    "assetSearchStateProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<AssetSearchState>();
    }};

const core::Provider<AssetExploreNeedsDelayedRefreshing> assetExploreNeedsDelayedRefreshingProvider{
    "assetExploreNeedsDelayedRefreshingProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<AssetExploreNeedsDelayedRefreshing>();
    }};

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

// A tile before its card exists: the feed row's colour and name.
class AssetExploreGrid::TilePainter final : public feeds::FeedRowPainter, public feeds::PaintedRowSource {
public:
    explicit TilePainter(const AssetExploreGrid& grid) : m_grid(grid) {}
    int rowHeight(const QModelIndex&, int) const override { return 250; }
    void paint(QPainter& p, const QRect& rect, const QModelIndex& index, bool) const override
    {
        const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
        if (m_grid.card(model.keyAt(index.row())) != nullptr) {
            return; // the card shows itself
        }
        const feeds::FeedRow& row = model.itemAt(index.row());
        const int side = std::min(AssetCard::kTileSize, rect.width());
        const QRectF tile(rect.center().x() - side / 2.0, rect.top() + 6, side, side);
        QPainterPath path;
        path.addRoundedRect(tile, 8, 8);
        p.fillPath(path, theme::color(theme::kDark.surface));
        p.setPen(theme::color(theme::kDark.onBackground));
        p.setFont(theme::font(theme::TextStyle::bodyMedium));
        const QRect name(int(tile.left()), int(tile.bottom()) + 4, side, 30);
        const QString text = QString::fromStdString(row.value("name", std::string()));
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(text, Qt::ElideRight, side));
    }

    // A tile reads as its card once the card exists, else as the painted name.
    std::optional<feeds::PaintedRowInfo> accessibleRow(const QModelIndex& index) const override
    {
        const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
        if (const AssetCard* c = m_grid.card(model.keyAt(index.row()))) {
            return c->accessibleRow();
        }
        feeds::PaintedRowInfo info;
        info.name = QString::fromStdString(model.itemAt(index.row()).value("name", std::string()));
        return info;
    }
    QRect accessibleRect(const QModelIndex& index, const QRect& slot) const override
    {
        const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
        const AssetCard* c = m_grid.card(model.keyAt(index.row()));
        return c != nullptr ? c->geometry() : slot;
    }
    void accessibleMenu(const QModelIndex& index, QPoint globalPos) override
    {
        const auto& model = static_cast<const feeds::FeedListModel<feeds::FeedRow>&>(*index.model());
        if (AssetCard* c = m_grid.card(model.keyAt(index.row()))) {
            c->showMenu(globalPos);
        }
    }

private:
    const AssetExploreGrid& m_grid;
};

AssetExploreGrid::AssetExploreGrid(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    logger.fine("Building AssetExploreGrid");
    setObjectName(QStringLiteral("AssetExploreGrid"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_painter = std::make_unique<TilePainter>(*this);
    m_creatorUid = creatorUidOf(container.read(auth::meProvider)->state());
    m_needsRefresh = container.watch(assetExploreNeedsDelayedRefreshingProvider);
    m_config = container.watch(remoteConfigPortProvider, [this] {
        m_target = targetBuilderVersion(*m_config);
        for (auto& [uid, card] : m_cards) {
            if (card) {
                card->setTarget(m_target);
            }
        }
    });
    m_target = targetBuilderVersion(*m_config);
    m_search = container.watch(assetSearchStateProvider, [this] { rebuildFeed(); });
    rebuildFeed();
}

AssetExploreGrid::~AssetExploreGrid()
{
    // The view and the detector use the feed and the painter.
    delete m_view;
    m_view = nullptr;
}

AssetCard* AssetExploreGrid::card(const std::string& uid) const
{
    const auto it = m_cards.find(uid);
    return it == m_cards.end() ? nullptr : it->second.data();
}

void AssetExploreGrid::rebuildFeed()
{
    auto request = assetFeedRequest(m_search->state());
    if (m_notifier && request == m_request) {
        return;
    }
    m_request = std::move(request);
    logger.fine("asset feed " + m_request.requestId);
    delete m_view;
    m_view = nullptr;
    m_visibility = nullptr;
    m_cards.clear();
    m_feed.reset();
    m_notifier = feeds::makeAssetsFeed(m_container, m_request, logger);
    m_feed = std::make_unique<feeds::NotifierFeed<feeds::ComposableFeedNotifier>>(
        *m_notifier,
        [](const feeds::FeedRow& row) { return row.value("uid", std::string()); },
        [](const feeds::FeedRow& row) { return QString::fromStdString(row.value("name", std::string())); },
        logger);
    connect(m_feed.get(), &feeds::PagedFeed::stateChanged, this, [this] {
        if (!m_syncQueued) {
            m_syncQueued = true;
            // After the view has laid out the new rows.
            QTimer::singleShot(0, this, [this] {
                m_syncQueued = false;
                syncCards();
            });
        }
    });
    rebuildView();
}

void AssetExploreGrid::rebuildView()
{
    delete m_view;
    m_view = nullptr;
    m_visibility = nullptr;
    m_cards.clear();
    feeds::FeedViewOptions options;
    options.pageSize = kAssetPageSize;
    options.displayType = feeds::ContentDisplayType::grid(m_columns, 250.0 / 216.0, 22, 22, 250);
    options.label = QStringLiteral("Assets");
    options.insets = QMargins(24, 0, 24, 0);
    options.clock = m_container.read(core::clockProvider).get();
    m_view = new feeds::InfiniteScrollPagedBuilder(*m_feed, *m_painter, options, this);
    m_view->setObjectName(QStringLiteral("assetFeedView"));
    m_column->addWidget(m_view, 1);
    if (QAbstractItemView* rows = m_view->rowsView()) {
        rows->setAccessibleName(options.label);
        m_accessible = feeds::PaintedRowsAccessible::expose(*rows, *m_painter);
        rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_visibility = new feeds::VisibilityDetector(*rows, m_feed->model(), nullptr, m_view);
        connect(m_visibility,
                &feeds::VisibilityDetector::visibilityChanged,
                this,
                [this](const QString& key, double fraction) {
                    const std::string uid = key.toStdString();
                    AssetCard* c = card(uid);
                    if (c == nullptr && fraction > 0) {
                        syncCards();
                        c = card(uid);
                    }
                    if (c != nullptr) {
                        c->visibility(fraction);
                    }
                });
    }
}

void AssetExploreGrid::syncCards()
{
    if (m_view == nullptr || m_visibility == nullptr) {
        return;
    }
    QAbstractItemView* rows = m_view->rowsView();
    const auto& model = m_feed->model();
    std::map<std::string, int> present;
    for (int row = 0; row < model.rowCount(); ++row) {
        present.emplace(model.keyAt(row), row);
    }
    for (auto it = m_cards.begin(); it != m_cards.end();) {
        const auto found = present.find(it->first);
        if (!it->second || found == present.end()) {
            // The view lets go of the widgets of rows that left (later, so a
            // card reporting the change that removed it outlives the report).
            it = m_cards.erase(it);
            continue;
        }
        const AssetFeedRecord& record = model.recordAt(found->second);
        if (record.item != it->second->record().item || record.dataSource != it->second->record().dataSource) {
            it->second->setRecord(record);
        }
        // A row moved by a page change gets its card back.
        const QModelIndex index = model.index(found->second);
        if (rows->indexWidget(index) != it->second) {
            it->second->deleteLater();
            it = m_cards.erase(it);
            continue;
        }
        ++it;
    }
    for (const auto& [uid, row] : present) {
        if (!m_cards.contains(uid) && m_visibility->fraction(uid) > 0) {
            makeCard(row);
        }
    }
    if (m_accessible) {
        m_accessible->refresh();
    }
}

void AssetExploreGrid::makeCard(int row)
{
    QAbstractItemView* rows = m_view->rowsView();
    const auto& model = m_feed->model();
    const AssetFeedRecord record = model.recordAt(row);
    const std::string uid = model.keyAt(row);
    AssetCard::Context context;
    context.request = m_request;
    context.target = m_target;
    context.creatorUid = m_creatorUid;
    QPointer<AssetExploreGrid> self(this);
    context.refreshFeed = [self] { return refreshGrid(self); };
    auto* made = new AssetCard(
        m_container,
        record,
        std::move(context),
        [this, uid](const sync::ComposableState&, const sync::ComposableState& next) { onAssetState(uid, next); });
    rows->setIndexWidget(model.index(row), made);
    m_cards[uid] = made;
    connect(made, &AssetCard::rebuilt, this, [this] {
        if (m_accessible) {
            m_accessible->refresh();
        }
    });
}

void AssetExploreGrid::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    followWindow();
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) {
            appeared();
        }
    });
}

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
    if (w != m_window) {
        if (m_window) {
            m_window->removeEventFilter(this);
        }
        m_window = w;
        w->installEventFilter(this);
    }
    const int columns = w->width() >= kDesktopWidth ? 5 : 4;
    if (columns != m_columns) {
        m_columns = columns;
        logger.fine("asset grid of " + std::to_string(columns) + " columns");
        rebuildView();
    }
}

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

QCoro::Task<void> AssetExploreGrid::refreshFeed()
{
    if (!m_notifier) {
        co_return;
    }
    logger.fine("refresh of " + m_request.requestId);
    co_await m_notifier->refresh(kAssetPageSize);
}

QCoro::Task<void> AssetExploreGrid::refreshAfterCreation()
{
    QPointer<AssetExploreGrid> self(this);
    auto clock = m_container.read(core::clockProvider);
    co_await clock->delay(std::chrono::seconds(1));
    if (!self) {
        co_return;
    }
    logger.info("refreshing asset feed");
    co_await self->refreshFeed();
}

void AssetExploreGrid::onAssetState(const std::string& uid, const sync::ComposableState& next)
{
    if (isDeleted(next)) {
        feedDelete(uid);
    }
}

void AssetExploreGrid::feedDelete(const std::string& uid)
{
    feeds::feedDelete(m_container, *m_notifier, {uid}, logger);
}

} // namespace qh::ui::assets

#pragma once
// The grid of the user's uploaded assets (My Uploads): a paged asset feed in
// 5 columns on a desktop-wide window (from 1300 px), else 4, 250-high tiles.
// The tiles paint themselves (AssetCardPainter); the card of a tile in sight
// or within the live margin keeps the asset loaded and reports its state
// changes, so a deleted asset leaves the feed and its cached page.
//
// A new search shows a new feed in the same grid; the workspace selection
// does not concern it. Every appearance after the first refreshes it. The
// column count follows the window, keeping the first row in sight.

#include "backend/repositories/feed_requests.h"
#include "core/provider.h"
#include "core/semver.h"
#include "core/state_holder.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/composable_feed.h"
#include "ui/feeds/content_display_type.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"
#include "ui/screens/assets/asset_card_painter.h"

#include <QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QVBoxLayout;

namespace qh::ui {
class RemoteConfigPort;
}

namespace qh::ui::feeds {
class InfiniteScrollPagedBuilder;
class PaintedRowsAccessible;
} // namespace qh::ui::feeds

namespace qh::ui::assets {

using AssetFeedRecord = feeds::ComposableFeedNotifier::Record;

// The explorer's mode; My Uploads is the only one the app selects.
enum class SelectedAssetExploreTab { myUploads };

class SelectedAssetExploreTabHolder final : public core::StateHolder<SelectedAssetExploreTab> {
    Q_OBJECT
public:
    SelectedAssetExploreTabHolder() : StateHolder(SelectedAssetExploreTab::myUploads) {}
};
extern const core::Provider<SelectedAssetExploreTabHolder> selectedAssetExploreTabProvider;

// The submitted search text; none until one was submitted.
class AssetSearchHolder final : public core::StateHolder<std::optional<std::string>> {
    Q_OBJECT
public:
    AssetSearchHolder() : StateHolder(std::nullopt) {}
    void submit(std::string text) { setState(std::move(text)); }
};
extern const core::Provider<AssetSearchHolder> assetSearchStateProvider;

// Armed by the grid's first appearance; from then on every appearance refreshes.
class AssetExploreNeedsDelayedRefreshingHolder final : public core::StateHolder<bool> {
    Q_OBJECT
public:
    AssetExploreNeedsDelayedRefreshingHolder() : StateHolder(false) {}
    void arm() { setState(true); }
};
extern const core::Provider<AssetExploreNeedsDelayedRefreshingHolder> assetExploreNeedsDelayedRefreshingProvider;

// The creator's own uploads, private and published, whatever workspace is
// selected; the search without blanks is the name match.
backend::repositories::ComposableFeedRequest assetFeedRequest(const std::optional<std::string>& search);

// The target builder version of the loaded configuration; none before it is
// loaded, without the entry, or when the entry is not three numbers.
std::optional<core::SemVer> targetBuilderVersion(const RemoteConfigPort& config);

inline constexpr std::int64_t kAssetPageSize = 32;
inline constexpr int kDesktopWidth = 1300;

class AssetExploreGrid final : public QWidget {
    Q_OBJECT
public:
    explicit AssetExploreGrid(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~AssetExploreGrid() override;

    feeds::ComposableFeedNotifier& feed() const { return m_assets->notifier(); }
    feeds::InfiniteScrollPagedBuilder& view() const { return m_assets->view(); }
    const backend::repositories::ComposableFeedRequest& request() const { return m_assets->request(); }
    int columns() const { return m_columns; }
    // The card of a bound tile (in sight or within the live margin).
    AssetCardHolder* card(const std::string& uid) const;
    AssetCardPainter& painter() const { return *m_painter; }
    // The row layer: the tiles in sight and the margin bound and loaded.
    AssetCardRows& rows() const { return m_assets->rows(); }
    // Opens a bound tile's menu as a right-click at a global position does.
    QMenu* showMenu(const std::string& uid, QPoint globalPos);
    // The menu last opened, while it is open.
    QMenu* openMenu() const { return m_menu.data(); }
    const std::optional<core::SemVer>& target() const { return m_target; }

    // Page 0 again, limit 32.
    void refresh();
    QCoro::Task<void> refreshFeed();
    // The refresh a second after the New Asset page closed with a creation.
    QCoro::Task<void> refreshAfterCreation();
    // A report that the grid is in sight again (a show, or a full page over
    // it that closed).
    void appeared();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The feed of the search, in the grid made once.
    void useFeed();
    // The view and its rows are made.
    void viewMade(feeds::InfiniteScrollPagedBuilder& view);
    feeds::ContentDisplayType displayType() const;
    void followWindow();
    void setTarget(std::optional<core::SemVer> target);

    core::ProviderContainer& m_container;
    QVBoxLayout* m_column;
    core::Watch<AssetSearchHolder> m_search;
    core::Watch<AssetExploreNeedsDelayedRefreshingHolder> m_needsRefresh;
    core::Watch<RemoteConfigPort> m_config;
    std::optional<core::SemVer> m_target;
    std::string m_creatorUid;
    std::unique_ptr<AssetCardPainter> m_painter;
    // What the cards made from now on work with (the bound ones are told a new target).
    AssetCardHolder::Context m_context;
    QPointer<QMenu> m_menu;
    // The feed, its view and its rows; they go before the painter.
    std::unique_ptr<feeds::ComposableFeed<AssetCardHolder, AssetTileLook>> m_assets;
    QPointer<feeds::PaintedRowsAccessible> m_accessible;
    QPointer<QWidget> m_window;
    int m_columns = 4;
};

} // namespace qh::ui::assets

#pragma once
// The Scenes page of the main window: a stack of pages whose first page, the
// scene list, lives as long as the tab (its pages and scroll position survive
// tab switches). A press on a scene pushes its detail; the pages above the
// list push further pages on the same stack and return through it; a raise
// of scenesTabPopCountProvider returns to the list.

#include "backend/repositories/feed_requests.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_peek.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/composable_feed.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"
#include "ui/screens/scenes/scene_card_rows.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QStackedWidget;
class QVBoxLayout;

namespace qh::auth {
class MeController;
class WorkspaceSelector;
class WorkspaceStateController;
} // namespace qh::auth

namespace qh::ui::feeds {
class InfiniteScrollPagedBuilder;
class VisibilityDetector;
} // namespace qh::ui::feeds

namespace qh::ui {

class ScenesTabPopCountHolder;
class SceneCardPainter;
class ScenesTab;

// Armed by the list's first appearance; from then on every appearance refreshes.
class ScenesTabNeedsRefreshHolder final : public core::StateHolder<bool> {
    Q_OBJECT
public:
    ScenesTabNeedsRefreshHolder() : StateHolder(false) {}
    void arm() { setState(true); }
};
extern const core::Provider<ScenesTabNeedsRefreshHolder> scenesTabNeedsRefreshStateProvider;

// The scene feed of the personal space (no workspace) or of a workspace.
backend::repositories::ComposableFeedRequest sceneFeedRequest(const std::optional<std::string>& search,
                                                              std::optional<std::int64_t> workspaceId);

// The column header of the list.
class SceneColumnHeader final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 38;
    explicit SceneColumnHeader(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class ScenesTabRoot final : public QWidget {
    Q_OBJECT
public:
    ScenesTabRoot(core::ProviderContainer& container, ScenesTab& tab, QWidget* parent = nullptr);
    ~ScenesTabRoot() override;

    feeds::ComposableFeedNotifier& feed() const { return m_scenes->notifier(); }
    feeds::InfiniteScrollPagedBuilder& view() const { return m_scenes->view(); }
    SceneCardPainter& painter() const { return *m_painter; }
    // The row layer: the rows in sight and the margin bound and loaded.
    feeds::LiveRows<SceneCardHolder, SceneRowLook>& rows() const { return m_scenes->rows(); }
    const backend::repositories::ComposableFeedRequest& request() const { return m_scenes->request(); }
    // The context menu last opened, while it is open.
    QMenu* openMenu() const { return m_menu.data(); }

    // Refreshes page 0 and, while the row at the top of the view is still in
    // the feed, loads the pages up to it again and keeps it where it was.
    void refresh();
    // A refresh is on its way (a second one is not started meanwhile).
    bool refreshing() const { return m_refreshing; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The feed of the selected workspace: the headers and the feed's view
    // stay, and a new feed takes the view when the selection names another
    // workspace.
    void useFeedOfSelection();
    void chooseCountListener();
    void openMenu(const std::string& uid, const model::ComposablePeek& livePeek, QPoint globalPos);
    QCoro::Task<void> refreshKeepingPlace();

    core::ProviderContainer& m_container;
    ScenesTab& m_tab;
    QVBoxLayout* m_column;
    core::Watch<auth::WorkspaceSelector> m_selector;
    core::Watch<ScenesTabNeedsRefreshHolder> m_needsRefresh;
    std::unique_ptr<SceneCardPainter> m_painter;
    // The feed, its view and its rows; they go before the painter.
    std::unique_ptr<feeds::ComposableFeed<SceneCardHolder, SceneRowLook>> m_scenes;
    core::Watch<auth::MeController> m_me;
    core::Watch<auth::WorkspaceStateController> m_workspace;
    std::optional<std::int64_t> m_previousCount;
    QPointer<QMenu> m_menu;
    bool m_refreshing = false;
    core::AliveToken m_alive;
};

class ScenesTab final : public QWidget {
    Q_OBJECT
public:
    explicit ScenesTab(core::ProviderContainer& container, QWidget* parent = nullptr);
    ~ScenesTab() override;

    // The tab a page of it belongs to.
    static ScenesTab* of(const QWidget* widget);

    ScenesTabRoot& root() const { return *m_root; }
    int depth() const { return static_cast<int>(m_pages.size()); }
    QWidget* top() const { return m_pages.back(); }

    // Pushes the scene's detail, unless a page already lies above the list
    // (two quick presses on a row open one detail).
    void openScene(const model::ComposablePeek& livePeek);
    void push(QWidget* page);
    // Removes the page and every page above it.
    void pop(QWidget* page);
    void popToRoot();

private:
    core::ProviderContainer& m_container;
    QStackedWidget* m_stack;
    ScenesTabRoot* m_root;
    std::vector<QWidget*> m_pages;
    core::Watch<ScenesTabPopCountHolder> m_popCount;
};

} // namespace qh::ui

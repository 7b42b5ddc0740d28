#pragma once
// The Renders tab of the scene detail: the scene's completed renders, newest
// first, optionally only those of the takes selected in the Takes tab (a chip
// names how many and removes the filter). A new selection or workspace shows
// a new feed from page 0 in the same view; a growing count of completed takes
// refreshes it.
// Rows whose render turns deleted leave a second later, with their row in the
// cached page.

#include "auth/workspace_selection.h"
#include "backend/repositories/feed_requests.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/paged_feed.h"
#include "ui/screens/scenes/renders/render_card_painter.h"
#include "ui/screens/scenes/renders/render_card_rows.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;
class QSpacerItem;
class QToolButton;
class QVBoxLayout;

namespace qh::sync {
class ComposableStateController;
}

namespace qh::ui::feeds {
class InfiniteScrollPagedBuilder;
class VisibilityDetector;
} // namespace qh::ui::feeds

namespace qh::ui {

class OncePerTurn;
class SelectedTakeCardsHolder;

// The render feed of a scene: completed stills and videos, newest first, of
// the selected takes when there are any, in the selected workspace.
backend::repositories::RenderFeedRequest renderViewFeedFilter(const std::string& composableUid,
                                                              const std::set<std::string>& selectedTakes,
                                                              const std::optional<model::WorkspaceBase>& workspace);

// "<n> Takes Selected" with a remove button ("Remove Filter").
class TakeFilterChip final : public QWidget {
    Q_OBJECT
public:
    TakeFilterChip(const QString& label, QWidget* parent = nullptr);
    QString label() const;
    void setLabel(const QString& label);
    QToolButton* removeButton() const { return m_remove; }

Q_SIGNALS:
    void removed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    QToolButton* m_remove;
};

class RenderView final : public QWidget {
    Q_OBJECT
public:
    RenderView(core::ProviderContainer& container, std::string composableUid, std::int64_t composableId,
               QWidget* parent = nullptr);
    ~RenderView() override;

    const backend::repositories::RenderFeedRequest& request() const { return m_request; }
    feeds::RenderFeedNotifier& feed() const { return *m_notifier; }
    feeds::InfiniteScrollPagedBuilder& view() const { return *m_view; }
    RenderCardPainter& painter() const { return *m_painter; }
    // The row layer: the cards in sight and the margin bound and loaded.
    RenderCardRows& rows() const { return *m_rows; }
    // The chip while takes are selected.
    TakeFilterChip* filterChip() const;
    QMenu* openMenu() const { return m_menu.data(); }

private:
    // Applies the selection and the workspace, once per turn of the event
    // loop: the chip and the gap under it follow the selection, and the
    // view's feed is replaced when the filter names another one.
    void apply();
    void useFeed(backend::repositories::RenderFeedRequest request);
    void onComposable(const sync::ComposableState& next);
    void onRenderState(const RenderFeedRecord& record, const media::RenderState& previous,
                       const media::RenderState& next);
    void removeRendersLater(std::set<std::string> uids);
    void feedDelete(const std::set<std::string>& uids);
    void showMenu(const RenderFeedRecord& record, const model::Render& render, QPoint globalPos);
    void openDetail(const model::RenderPeek& peek);

    core::ProviderContainer& m_container;
    std::string m_composableUid;
    std::int64_t m_composableId;
    backend::repositories::RenderFeedRequest m_request;
    core::Watch<SelectedTakeCardsHolder> m_selection;
    core::Watch<auth::WorkspaceSelector> m_workspace;
    core::Watch<sync::ComposableStateController> m_composable;
    std::optional<sync::ComposableState> m_lastComposable;
    QVBoxLayout* m_layout;
    TakeFilterChip* m_chip = nullptr;
    QSpacerItem* m_gap = nullptr;
    OncePerTurn* m_apply = nullptr;
    std::unique_ptr<feeds::RenderFeedNotifier> m_notifier;
    std::unique_ptr<feeds::NotifierFeed<feeds::RenderFeedNotifier>> m_feed;
    std::unique_ptr<RenderCardPainter> m_painter;
    std::unique_ptr<RenderCardRows> m_rows;
    feeds::InfiniteScrollPagedBuilder* m_view = nullptr;
    QPointer<QMenu> m_menu;
    core::AliveToken m_alive;
};

} // namespace qh::ui

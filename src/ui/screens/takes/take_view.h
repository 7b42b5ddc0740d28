#pragma once
// The Takes tab of the scene detail: a table of the scene's takes, 48 a page,
// under a pinned column header. Rows select like a file manager's into the
// shared take selection (which the Renders tab filters by), open the take
// menu on a right-click and the render dialog from their "Render" button,
// and show each take's download. A take that turns deleted or pending delete
// leaves a second later, with its row in the cached page; so do the takes a
// batch delete removed. A growing take count of the scene reloads page 0.

#include "backend/repositories/feed_requests.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "sync/holders/composable_state.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/paged_feed.h"
#include "ui/screens/takes/take_card_painter.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QLabel;

namespace qh::sync {
class ComposableStateController;
class ComposableVersionStateController;
} // namespace qh::sync

namespace qh::ui::feeds {
class InfiniteScrollPagedBuilder;
} // namespace qh::ui::feeds

namespace qh::ui {

class DialogRoute;
class SelectedTakeCardsHolder;

// "Take Error": the summary (at most 450 wide), "Copy Full Error" (the text
// id, the summary and the message on three lines, through the consent
// dialog) and, with a retry, "Retry", which runs it and closes the alert.
class TakeErrorDialogPage final : public DialogPage {
    Q_OBJECT
public:
    TakeErrorDialogPage(const QString& textId, const QString& summary, const QString& message,
                        std::function<void()> retry, QWidget* parent = nullptr);
    QString summary() const;

    static DialogRoute* show(QWidget* context, const QString& textId, const QString& summary, const QString& message,
                             std::function<void()> retry);

private:
    QLabel* m_summary;
};

class TakeView final : public QWidget {
    Q_OBJECT
public:
    TakeView(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
             backend::repositories::TakeFeedRequest request, QWidget* parent = nullptr);
    ~TakeView() override;

    const backend::repositories::TakeFeedRequest& request() const { return m_request; }
    feeds::TakeFeedNotifier& feed() const { return *m_notifier; }
    feeds::InfiniteScrollPagedBuilder& view() const { return *m_view; }
    TakeCardPainter& painter() const { return *m_painter; }
    // The row layer: the rows in sight and the margin bound and loaded.
    TakeCardRows& rows() const { return *m_rows; }
    QWidget* header() const { return m_header; }
    QMenu* openMenu() const { return m_menu.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keeps the header's columns over the rows' own: the rows lose what the
    // list's vertical scroll bar takes while it shows.
    void followRowsWidth();
    void followVersion();
    void onVersion();
    void onComposable(const sync::ComposableState& next);
    void onTakeState(const TakeFeedRecord& record, const media::TakeState& next);
    void removeTakeLater(const std::string& uid);
    void feedDelete(const std::set<std::string>& uids);
    void showMenu(const model::TakePeek& peek, QPoint globalPos);

    core::ProviderContainer& m_container;
    backend::repositories::TakeFeedRequest m_request;
    core::Watch<SelectedTakeCardsHolder> m_selection;
    std::int64_t m_fallbackVersionId = 0;
    std::int64_t m_versionId = 0;
    core::Watch<sync::ComposableVersionStateController> m_version;
    core::Watch<sync::ComposableStateController> m_composable;
    std::optional<sync::ComposableState> m_lastComposable;
    std::unique_ptr<feeds::TakeFeedNotifier> m_notifier;
    std::unique_ptr<feeds::NotifierFeed<feeds::TakeFeedNotifier>> m_feed;
    std::unique_ptr<TakeCardPainter> m_painter;
    std::unique_ptr<TakeCardRows> m_rows;
    QWidget* m_header = nullptr;
    feeds::InfiniteScrollPagedBuilder* m_view = nullptr;
    QPointer<QMenu> m_menu;
    // Takes whose removal is on its way, so a second update does not queue another.
    std::set<std::string> m_leaving;
    core::AliveToken m_alive;
};

} // namespace qh::ui

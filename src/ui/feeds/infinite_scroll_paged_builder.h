#pragma once
// The view of one paged feed: asks for page 0 and then for the next page as
// the user scrolls, lays the rows out as a list, a grid or a list inside an
// outer scroll view, and shows the loading, empty and failure states.
//
// The rows live in the feed's model and paint themselves through the row
// painter; an appended page inserts only its rows, so the scroll position
// holds. The view is made once per screen: a feed that takes another's place
// (`PagedFeed::replaced`) starts again from page 0 at the top in the same
// widgets, and a new grid shape re-lays the rows keeping the first in sight.

#include "core/state_holder.h"
#include "ui/feeds/content_display_type.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/paged_feed.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>

class QAbstractItemView;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QScrollBar;
class QStackedWidget;
class QVariantAnimation;

namespace qh::core {
class Clock;
}

namespace qh::ui {
class LoadingIndicator;
}

namespace qh::ui::feeds {

class PagedStaticList;

inline constexpr std::chrono::milliseconds kFirstPageSpinnerDelay{250};
inline constexpr std::chrono::milliseconds kScrollToEndDelay{10};
inline constexpr std::chrono::milliseconds kScrollToEndDuration{480};

struct FeedViewOptions {
    std::int64_t pageSize = 64;
    ContentDisplayType displayType = ContentDisplayType::list();
    // The plural name of the rows ("Scenes", "Assets", ...).
    QString label;
    QMargins insets;
    // Shown for an empty feed instead of "0 <label> found"; the view takes it.
    QWidget* emptyView = nullptr;
    // Shown above the rows; the view takes it.
    QWidget* header = nullptr;
    // A static list's surrounding scroll view (scrolled to the end after a failed retry).
    QScrollArea* outerScroll = nullptr;
    // The clock of the spinner delay and the scroll after a failed retry; it must outlive the view.
    core::Clock* clock = nullptr;
};

class InfiniteScrollPagedBuilder final : public QWidget {
    Q_OBJECT
public:
    enum class Shown { loading, firstPageError, empty, rows };

    // The feed and the painter must outlive the view.
    InfiniteScrollPagedBuilder(PagedFeed& feed, FeedRowPainter& painter, FeedViewOptions options,
                               QWidget* parent = nullptr);
    ~InfiniteScrollPagedBuilder() override;

    Shown shown() const { return m_shown; }
    bool spinnerVisible() const;
    bool errorRowVisible() const;
    QString errorText() const;
    QAbstractItemView* rowsView() const;
    // The scroll controller of the rows: the list's own, or the outer scroll view's.
    QScrollBar* scrollBar() const;
    QPushButton* firstPageRetryButton() const { return m_firstPageRetry; }
    QPushButton* errorRowRetryButton() const { return m_errorRowRetry; }
    QWidget* emptyView() const { return m_emptyView; }
    const FeedViewOptions& options() const { return m_options; }

    // Asks for the next page when the row third from the end is in sight.
    void checkNearEnd();
    // Lays the rows out anew (a grid's column count follows the window); the
    // first row in sight stays in sight. A static list stays one.
    void setDisplayType(const ContentDisplayType& displayType);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onState();
    void onReplaced();
    void configureLayout();
    int firstRowInSight() const;
    void show(Shown shown);
    void layoutGrid();
    QCoro::Task<void> revealSpinner(int generation);
    QCoro::Task<void> retryLaterPage();
    void scrollToEnd();
    bool rowInSight(int row) const;

    PagedFeed& m_feed;
    FeedRowPainter& m_painter;
    FeedViewOptions m_options;
    std::unique_ptr<core::Clock> m_ownClock;
    core::Clock* m_clock;
    FeedRowDelegate* m_delegate;
    QStackedWidget* m_pages;
    QWidget* m_loadingPage;
    LoadingIndicator* m_spinner;
    QLabel* m_firstPageErrorText;
    QPushButton* m_firstPageRetry;
    QWidget* m_emptyView;
    QListView* m_list = nullptr;
    PagedStaticList* m_staticList = nullptr;
    QWidget* m_errorRow;
    QLabel* m_errorRowText;
    QPushButton* m_errorRowRetry;
    QVariantAnimation* m_scroll = nullptr;
    Shown m_shown = Shown::loading;
    bool m_askedFirstPage = false;
    bool m_nextArmed = false;
    bool m_retrying = false;
    int m_loadingGeneration = 0;
    // Counts the feeds shown: an answer for an earlier one is dropped.
    int m_feedGeneration = 0;
    core::AliveToken m_alive;
};

} // namespace qh::ui::feeds

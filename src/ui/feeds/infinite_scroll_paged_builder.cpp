/*
 * Shows one paged feed as a stack of four pages (loading, first-page error, empty, rows), chosen
 * again from the feed's view state each time it changes. A state with neither rows nor error makes
 * the view ask for page 0; a state with rows and a next key arms the request for the next page.
 * Scrolling, resizing and new states lead to checkNearEnd, which asks for that page once a row
 * near the end is in sight and then stays disarmed until another state arrives. Waits for the
 * spinner and for a retry compare generation numbers when they resume, so a replaced feed is not
 * touched by work begun for the old one.
 */
#include "ui/feeds/infinite_scroll_paged_builder.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/feeds/paged_static_list.h"
#include "ui/theme.h"
#include "ui/widgets/loading_indicator.h"

#include <QEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace qh::ui::feeds {

QH_LOGGER("infinite_scroll_paged_builder");

namespace {

QColor feedTextColor()
{
    return theme::color(theme::Roles::feedText);
}

QLabel* feedText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(theme::font(theme::TextStyle::titleMedium));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, feedTextColor());
    label->setPalette(p);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The error text with "retry" 8 below it, 12 around.
QWidget* errorPanel(QLabel*& text, QPushButton*& retry, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    text = feedText({}, panel);
    // The text takes no more height than its hint, so the stretches above and below share the
    // spare room and keep text and button together in the middle.
    text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    retry = new QPushButton(QStringLiteral("retry"), panel);
    theme::setLook(retry, theme::look::kTonalButton);
    retry->setCursor(Qt::PointingHandCursor);
    layout->addStretch(1);
    layout->addWidget(text);
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return panel;
}

void configureRows(QListView* list)
{
    list->setFrameShape(QFrame::NoFrame);
    list->setMouseTracking(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The list measures one row and uses that size for all, so the delegate must give every row
    // the same size.
    list->setUniformItemSizes(true);
    // The rows emit customContextMenuRequested only under this policy; the constructor's
    // connection to the painter depends on it.
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setAutoFillBackground(false);
    list->viewport()->setAutoFillBackground(false);
    theme::setLook(list, theme::look::kClearScroll);
}

} // namespace

InfiniteScrollPagedBuilder::InfiniteScrollPagedBuilder(PagedFeed& feed, FeedRowPainter& painter,
                                                       FeedViewOptions options, QWidget* parent)
    : QWidget(parent), m_feed(feed), m_painter(painter), m_options(std::move(options))
{
    // A clock from the options is borrowed and must outlive this widget; without one the widget
    // owns a system clock. Both delays below run on it.
    if (m_options.clock) {
        m_clock = m_options.clock;
    } else {
        m_ownClock = std::make_unique<core::SystemClock>();
        m_clock = m_ownClock.get();
    }
    m_delegate = new FeedRowDelegate(m_painter, this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(m_options.insets);
    outer->setSpacing(0);
    if (m_options.header) {
        // The header becomes a child of this widget and is deleted with it.
        m_options.header->setParent(this);
        outer->addWidget(m_options.header);
    }
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages, 1);

    // First-page loading: nothing for the first 250 ms, then the spinner with 8 around it.
    m_loadingPage = new QWidget(m_pages);
    auto* loadingLayout = new QVBoxLayout(m_loadingPage);
    loadingLayout->setContentsMargins(8, 8, 8, 8);
    m_spinner = new LoadingIndicator(m_loadingPage);
    m_spinner->hide();
    loadingLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    // The pages must be added in the numeric order of Shown, because show() uses the enum value as
    // the stack index.
    m_pages->addWidget(m_loadingPage);

    QWidget* firstPageError = errorPanel(m_firstPageErrorText, m_firstPageRetry, m_pages);
    m_pages->addWidget(firstPageError);
    // A reload leaves the feed with no rows and no error, and onState answers such a state by
    // asking for page 0. The error state has already cleared m_askedFirstPage, so that request is
    // not held back.
    connect(m_firstPageRetry, &QPushButton::clicked, this, [this] { m_feed.reload(m_options.pageSize); });

    // The default text for the label "Scenes" reads "0 Scenes found".
    m_emptyView = m_options.emptyView
                      ? m_options.emptyView
                      : feedText(QStringLiteral("0 ") + m_options.label + QStringLiteral(" found"), m_pages);
    m_pages->addWidget(m_emptyView);

    auto* rowsPage = new QWidget(m_pages);
    auto* rowsLayout = new QVBoxLayout(rowsPage);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(0);
    if (m_options.displayType.isStaticList()) {
        m_staticList = new PagedStaticList(rowsPage);
        configureRows(m_staticList);
        m_staticList->setItemDelegate(m_delegate);
        m_staticList->setModel(&m_feed.model());
        rowsLayout->addWidget(m_staticList);
    } else {
        m_list = new QListView(rowsPage);
        configureRows(m_list);
        m_list->setItemDelegate(m_delegate);
        configureLayout();
        m_list->setModel(&m_feed.model());
        // The viewport can change width while this widget keeps its size, for instance when the
        // scroll bar appears, and the grid's cells are derived from the viewport's width.
        m_list->viewport()->installEventFilter(this);
        connect(
            m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &InfiniteScrollPagedBuilder::checkNearEnd);
        rowsLayout->addWidget(m_list, 1);
    }
    QAbstractItemView* rows = rowsView();
    connect(rows, &QWidget::customContextMenuRequested, this, [this, rows](QPoint pos) {
        const QModelIndex index = rows->indexAt(pos);
        if (index.isValid()) {
            m_painter.contextMenuRequested(index, rows->viewport()->mapToGlobal(pos));
        }
    });
    // Scrolling the outer area moves rows into sight without changing the list's own scroll bar,
    // so its bar has to trigger the check as well.
    if (m_options.outerScroll) {
        connect(m_options.outerScroll->verticalScrollBar(),
                &QScrollBar::valueChanged,
                this,
                &InfiniteScrollPagedBuilder::checkNearEnd);
    }
    m_errorRow = errorPanel(m_errorRowText, m_errorRowRetry, rowsPage);
    m_errorRow->hide();
    rowsLayout->addWidget(m_errorRow);
    if (m_staticList) {
        rowsLayout->addStretch(1);
    }
    connect(m_errorRowRetry, &QPushButton::clicked, this, [this] {
        // One retry at a time: InfiniteScrollNotifier::retry cuts the last page's rows and key
        // before loading, so a second click would cut another page.
        if (!m_retrying) {
            core::spawn(retryLaterPage(), "retry of the feed", logger);
        }
    });
    m_pages->addWidget(rowsPage);

    connect(&m_feed, &PagedFeed::replaced, this, &InfiniteScrollPagedBuilder::onReplaced);
    connect(&m_feed, &PagedFeed::stateChanged, this, &InfiniteScrollPagedBuilder::onState);
    // No signal announces the state the feed already has, so it is read once here. It comes last
    // because it uses the pages, the spinner and the error row built above, and may ask for page 0
    // at once.
    onState();
}

InfiniteScrollPagedBuilder::~InfiniteScrollPagedBuilder() = default;

QAbstractItemView* InfiniteScrollPagedBuilder::rowsView() const
{
    return m_staticList ? static_cast<QAbstractItemView*>(m_staticList) : m_list;
}

// Null for a static list without an outer scroll area, since nothing scrolls then; callers must
// check.
QScrollBar* InfiniteScrollPagedBuilder::scrollBar() const
{
    if (m_staticList) {
        return m_options.outerScroll ? m_options.outerScroll->verticalScrollBar() : nullptr;
    }
    return m_list->verticalScrollBar();
}

// isHidden() reads the widget's own flag, so the answer does not depend on whether the window is
// on screen.
bool InfiniteScrollPagedBuilder::spinnerVisible() const
{
    return m_shown == Shown::loading && !m_spinner->isHidden();
}

bool InfiniteScrollPagedBuilder::errorRowVisible() const
{
    return m_shown == Shown::rows && !m_errorRow->isHidden();
}

QString InfiniteScrollPagedBuilder::errorText() const
{
    if (m_shown == Shown::firstPageError) {
        return m_firstPageErrorText->text();
    }
    return errorRowVisible() ? m_errorRowText->text() : QString();
}

void InfiniteScrollPagedBuilder::configureLayout()
{
    const bool grid = m_options.displayType.isGrid();
    m_list->setViewMode(grid ? QListView::IconMode : QListView::ListMode);
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(grid ? QListView::Adjust : QListView::Fixed);
    m_list->setWrapping(grid);
    m_list->setFlow(grid ? QListView::LeftToRight : QListView::TopToBottom);
    m_list->setSpacing(0);
    // Clearing the grid size also makes a later switch to a grid see a different slot in
    // layoutGrid, which then sets the list and the delegate again.
    if (!grid) {
        m_list->setGridSize({});
        m_delegate->setGrid({}, {}, 0);
    }
}

// Switches between list and grid in place, keeping the first row in sight at the top. The static
// list is another widget class chosen in the constructor, so a switch to or from it is refused.
void InfiniteScrollPagedBuilder::setDisplayType(const ContentDisplayType& displayType)
{
    if (displayType == m_options.displayType) {
        return;
    }
    if (m_staticList || displayType.isStaticList()) {
        logger.warning("a static list keeps its layout: " + displayType.toString());
        return;
    }
    // Read before the layout changes, while the rows still have their old positions.
    const int first = firstRowInSight();
    m_options.displayType = displayType;
    configureLayout();
    layoutGrid();
    if (first >= 0 && first < m_feed.model().rowCount()) {
        // Lays the rows out now, so that scrollTo works from their new positions.
        m_list->doItemsLayout();
        m_list->scrollTo(m_feed.model().index(first), QAbstractItemView::PositionAtTop);
    }
    QMetaObject::invokeMethod(this, &InfiniteScrollPagedBuilder::checkNearEnd, Qt::QueuedConnection);
}

int InfiniteScrollPagedBuilder::firstRowInSight() const
{
    if (!m_list || m_shown != Shown::rows) {
        return -1;
    }
    const QRect sight = m_list->viewport()->rect();
    const int count = m_feed.model().rowCount();
    // The rows are laid out in order: the first whose slot meets the sight.
    for (int row = 0; row < count; ++row) {
        if (m_list->visualRect(m_feed.model().index(row)).intersects(sight)) {
            return row;
        }
    }
    return -1;
}

// Raising both generations ends a pending spinner wait or retry of the old feed without effect. An
// outer scroll area is left where it stands, because it may hold more than this feed.
void InfiniteScrollPagedBuilder::onReplaced()
{
    // A new feed starts as a new view would: page 0 asked for again, at the top.
    ++m_feedGeneration;
    ++m_loadingGeneration;
    m_askedFirstPage = false;
    m_nextArmed = false;
    m_retrying = false;
    if (m_scroll) {
        m_scroll->stop();
    }
    m_errorRow->hide();
    if (QScrollBar* bar = scrollBar(); bar && !m_options.outerScroll) {
        bar->setValue(bar->minimum());
    }
}

void InfiniteScrollPagedBuilder::show(Shown shown)
{
    if (shown != Shown::loading) {
        m_spinner->hide();
    }
    m_shown = shown;
    m_pages->setCurrentIndex(static_cast<int>(shown));
}

void InfiniteScrollPagedBuilder::onState()
{
    const FeedViewState state = m_feed.viewState();
    logger.finer("building InfiniteScrollPagedBuilder");
    if (!state.hasRecords && !state.error) {
        // Later states that still have no rows leave a running wait alone; restarting it each time
        // would keep putting the spinner off.
        if (m_shown != Shown::loading || !m_askedFirstPage) {
            const int generation = ++m_loadingGeneration;
            show(Shown::loading);
            m_spinner->hide();
            core::spawn(revealSpinner(generation), "first-page spinner", logger);
        }
        if (!m_askedFirstPage) {
            // Set before the call, so a state published from within loadPage does not ask for page
            // 0 a second time.
            m_askedFirstPage = true;
            m_feed.loadPage(0, m_options.pageSize);
        }
        return;
    }
    // Rows or an error end the first load, so a later reset asks for page 0 again.
    m_askedFirstPage = false;
    if (!state.hasRecords) {
        m_firstPageErrorText->setText(QString::fromStdString(*state.error));
        show(Shown::firstPageError);
        return;
    }
    if (state.count == 0) {
        show(Shown::empty);
        return;
    }
    show(Shown::rows);
    // The error row only while a next page exists: a feed whose last page
    // ended it shows none, even after a failed refresh.
    const bool failed = state.error.has_value() && state.nextPageKey.has_value();
    if (failed) {
        m_errorRowText->setText(QString::fromStdString(*state.error));
    }
    m_errorRow->setVisible(failed);
    // An error disarms the view, otherwise scrolling would ask for the failing page over and over;
    // the retry button is the way on.
    m_nextArmed = state.nextPageKey.has_value() && !state.error;
    if (m_options.displayType.isGrid()) {
        layoutGrid();
    }
    // After the view has laid out the inserted rows.
    QMetaObject::invokeMethod(this, &InfiniteScrollPagedBuilder::checkNearEnd, Qt::QueuedConnection);
}

bool InfiniteScrollPagedBuilder::rowInSight(int row) const
{
    QAbstractItemView* rows = rowsView();
    const QModelIndex index = m_feed.model().index(row);
    const QRect rect = rows->visualRect(index);
    if (!rect.isValid()) {
        return false;
    }
    if (m_staticList) {
        // Without an outer scroll area every laid-out row counts as in sight, so pages follow one
        // another until the feed ends or fails.
        if (!m_options.outerScroll) {
            return true;
        }
        QWidget* viewport = m_options.outerScroll->viewport();
        // The row's place is converted to the outer viewport's coordinates, which requires this
        // widget to sit inside that scroll area.
        const QRect inOuter(rows->viewport()->mapTo(viewport, rect.topLeft()), rect.size());
        return inOuter.intersects(viewport->rect());
    }
    return rect.intersects(rows->viewport()->rect());
}

void InfiniteScrollPagedBuilder::checkNearEnd()
{
    if (!m_nextArmed || m_shown != Shown::rows) {
        return;
    }
    // Read afresh, because a queued call may run after the feed has moved on.
    const FeedViewState state = m_feed.viewState();
    if (!state.nextPageKey || state.error || state.count == 0) {
        return;
    }
    const int count = static_cast<int>(state.count);
    // The third row from the end: with 64 rows it is row 61, and with fewer than three it is row
    // 0.
    const int trigger = count >= 3 ? count - 3 : 0;
    if (!rowInSight(trigger)) {
        return;
    }
    // Disarmed before the call: further scroll steps then ask nothing, and a state published
    // during loadPage can arm the view again without being overwritten here.
    m_nextArmed = false;
    m_feed.loadPage(*state.nextPageKey, m_options.pageSize);
}

QCoro::Task<void> InfiniteScrollPagedBuilder::revealSpinner(int generation)
{
    const core::AliveGuard alive = m_alive.guard();
    co_await m_clock->delay(kFirstPageSpinnerDelay);
    // The guard is tested first because the other tests read members. If the feed is replaced 100
    // ms into the wait, the generation has moved on and this wait ends without showing the
    // spinner.
    if (!alive || generation != m_loadingGeneration || m_shown != Shown::loading) {
        co_return;
    }
    m_spinner->show();
}

QCoro::Task<void> InfiniteScrollPagedBuilder::retryLaterPage()
{
    const core::AliveGuard alive = m_alive.guard();
    const int feed = m_feedGeneration;
    m_retrying = true;
    const bool ok = co_await m_feed.retry(m_options.pageSize);
    // m_retrying is left alone for a replaced feed: onReplaced has already cleared it, and a retry
    // of the new feed may have set it again.
    if (!alive || feed != m_feedGeneration) {
        co_return;
    }
    m_retrying = false;
    if (ok) {
        co_return;
    }
    co_await m_clock->delay(kScrollToEndDelay);
    // Checked again, as the widget or the feed may have gone during the second wait too.
    if (!alive || feed != m_feedGeneration) {
        co_return;
    }
    scrollToEnd();
}

void InfiniteScrollPagedBuilder::scrollToEnd()
{
    QScrollBar* bar = scrollBar();
    if (!bar) {
        return;
    }
    if (!m_scroll) {
        m_scroll = new QVariantAnimation(this);
        m_scroll->setEasingCurve(QEasingCurve::InOutCubic);
        connect(m_scroll, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            if (QScrollBar* b = scrollBar()) {
                b->setValue(v.toInt());
            }
        });
    }
    m_scroll->stop();
    m_scroll->setDuration(static_cast<int>(kScrollToEndDuration.count()));
    m_scroll->setStartValue(bar->value());
    // The end is fixed when the animation starts; a maximum that grows meanwhile is not followed.
    m_scroll->setEndValue(bar->maximum());
    m_scroll->start();
}

void InfiniteScrollPagedBuilder::layoutGrid()
{
    const auto* grid = std::get_if<ContentDisplayGrid>(&m_options.displayType.value);
    if (!grid || !m_list) {
        return;
    }
    // At least one column, so the divisions below never divide by zero.
    const int n = std::max(grid->crossAxisCount, 1);
    const int spacing = static_cast<int>(grid->crossAxisSpacing);
    const int width = m_list->viewport()->width();
    // For a width of 1000, 3 columns and a spacing of 10, the cell is (1000 - 20) / 3 = 326 wide
    // and the slot 1000 / 3 = 333. Rounding down keeps three slots within the width (999);
    // rounding up would need 1002 and wrap the third.
    const int cellWidth = std::max((width - (n - 1) * spacing) / n, 1);
    const QSize cell(cellWidth, static_cast<int>(grid->mainAxisExtent));
    const QSize slot(std::max(width / n, 1), static_cast<int>(grid->mainAxisExtent + grid->mainAxisSpacing));
    // A new grid size lays the list out again, which may resize the viewport and lead back here
    // through eventFilter; an unchanged slot ends that round.
    if (m_list->gridSize() != slot) {
        m_list->setGridSize(slot);
        m_delegate->setGrid(slot, cell, spacing);
    }
}

void InfiniteScrollPagedBuilder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGrid();
    // A taller view may bring the trigger row into sight without any scrolling. The check is
    // queued so that the list can take its new size first.
    QMetaObject::invokeMethod(this, &InfiniteScrollPagedBuilder::checkNearEnd, Qt::QueuedConnection);
}

bool InfiniteScrollPagedBuilder::eventFilter(QObject* watched, QEvent* event)
{
    if (m_list && watched == m_list->viewport() && event->type() == QEvent::Resize) {
        layoutGrid();
    }
    // The event is only observed; the viewport still has to handle its own resize.
    return QWidget::eventFilter(watched, event);
}

} // namespace qh::ui::feeds

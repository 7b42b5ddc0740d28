// The feed view in a real window: its states, its timings on a manual clock,
// the paging as the rows scroll into sight, and the model's signals.

#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/visibility_detector.h"

#include "feeds/fake_feed_source.h"
#include "screenshot.h"
#include "support/run_task.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace qh::ui::feeds::test {
namespace {

constexpr core::Logger feedViewLogger{"feed_view_test"};

using backend::graphql::DataSource;
using backend::graphql::FetchPolicy;
using namespace std::chrono_literals;
using Feed = NotifierFeed<TestNotifier>;

// The page number goes into every row's name, so a key such as "Scene 1-5" tells which page it
// came from. With the default delay the answer is due after 10 ms, and advancing the clock by 20
// ms is enough to land it.
Answer rows(int page, int n, std::chrono::milliseconds after = 10ms)
{
    Answer a;
    a.rows = uids("Scene " + std::to_string(page) + "-", n);
    a.after = after;
    return a;
}

// An answer that fails at the link. The view is expected to show its own connection text and not
// this message.
Answer failed(std::chrono::milliseconds after = 10ms)
{
    Answer a;
    a.kind = Answer::Kind::linkError;
    a.message = "refused";
    a.after = after;
    return a;
}

// Stacks a scripted source, a notifier, a feed and the view in a shown window. Time moves only
// when a test advances the manual clock, so a test can stop between a request and its answer.
class FeedViewTest : public ::testing::Test {
protected:
    void SetUp() override { ui::theme::apply(); }

    // Looping tests also call this by hand at the end of a pass, and gtest calls it once more
    // after the body, so it has to work when the pointers are already empty.
    void TearDown() override
    {
        // A list or grid view is a child of the window but owned here. It must go first, or the
        // window would delete it and this pointer would delete it again. For a static list the
        // pointer is already empty and the window deletes the view.
        view.reset();
        window.reset();
        // Nothing may wait on the clock once it goes.
        clock.advance(60s);
        settle();
        // The tester watches the feed's model and the feed refers to the notifier, so they go in
        // this order.
        tester.reset();
        feed.reset();
        notifier.reset();
    }

    // The page size has to agree with the divisor in the test's script: with 64, a skip of 128 is
    // page 2. Tests that pass another size divide by that size.
    void build(ContentDisplayType type, const char* label = "Scenes", bool cached = false, int pageSize = 64)
    {
        notifier = std::make_unique<TestNotifier>(source, TestRequest{}, testRows, feedViewLogger, cached);
        feed = std::make_unique<Feed>(
            *notifier,
            [](const std::string& s) { return s; },
            [](const std::string& s) { return QString::fromStdString(s); },
            feedViewLogger);
        // Every change the view tests make passes the model checker.
        tester = std::make_unique<QAbstractItemModelTester>(&feed->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
        window = std::make_unique<QWidget>();
        window->resize(720, 480);
        window->setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        FeedViewOptions options;
        options.pageSize = pageSize;
        options.displayType = type;
        options.label = QString::fromUtf8(label);
        options.insets = QMargins(16, 16, 16, 16);
        options.clock = &clock;
        // A static list does not scroll itself, so it needs an outer scroll area, which must exist
        // before the view because the options carry it.
        if (type.isStaticList()) {
            scroll = new QScrollArea(window.get());
            scroll->setWidgetResizable(true);
            scroll->setFrameShape(QFrame::NoFrame);
            options.outerScroll = scroll;
            view = std::make_unique<InfiniteScrollPagedBuilder>(*feed, painter, options);
            view->setParent(nullptr);
            // The scroll area takes ownership, so the unique pointer lets go, and the view is then
            // reached through the raw pointer only.
            scroll->setWidget(view.release());
            viewPtr = static_cast<InfiniteScrollPagedBuilder*>(scroll->widget());
            layout->addWidget(scroll);
        } else {
            view = std::make_unique<InfiniteScrollPagedBuilder>(*feed, painter, options, window.get());
            viewPtr = view.get();
            layout->addWidget(viewPtr);
        }
        window->show();
        settle();
    }

    // Handling one event can post another, so a single round may leave work behind. The clock does
    // not move here.
    void settle()
    {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Whatever comes due on the clock may still need the event loop to reach the view, so the
    // events are run after the step.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }
    // Counts requests by their exact skip, so page 2 of a 64-row feed is asked for as 128. Asking
    // the same page twice counts as 2.
    std::size_t pagesAsked(std::int64_t skip) const
    {
        return static_cast<std::size_t>(
            std::count_if(source->calls.begin(), source->calls.end(), [skip](const Call& c) { return c.skip == skip; }));
    }
    void shot(const QString& name) { qh::test::saveScreenshot(*window, QStringLiteral("feeds-") + name); }

    // Declared first because the source below is built on it, and members are destroyed in
    // reverse, so it also outlives them all.
    core::FakeClock clock{core::Instant{}, core::FakeClock::Mode::manual};
    std::shared_ptr<FakeFeedSource> source = std::make_shared<FakeFeedSource>(clock);
    std::unique_ptr<TestNotifier> notifier;
    std::unique_ptr<Feed> feed;
    std::unique_ptr<QAbstractItemModelTester> tester;
    TextRowPainter painter;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<InfiniteScrollPagedBuilder> view;
    // Points at the view whoever owns it. It is stale after TearDown until the next build sets it.
    InfiniteScrollPagedBuilder* viewPtr = nullptr;
    QScrollArea* scroll = nullptr;
};

struct Layout {
    const char* name;
    ContentDisplayType type;
};

// The two layouts that scroll on their own. The static list has a test to itself because it pages
// by the outer scroll area.
const std::vector<Layout> kLayouts{{"list", ContentDisplayType::list()},
                                   {"grid", ContentDisplayType::grid(4, 1.1574074074074074)}};

TEST_F(FeedViewTest, SpinnerShowsOnlyAfter250ms)
{
    for (const Layout& layout : kLayouts) {
        for (auto answerAfter : {100ms, 2000ms}) {
            SCOPED_TRACE(std::string(layout.name) + " " + std::to_string(answerAfter.count()));
            // The source is shared by all passes, so its record of calls starts empty for each.
            source->calls.clear();
            source->script = [answerAfter](const Call& c) { return rows(static_cast<int>(c.skip / 64), 64, answerAfter); };
            build(layout.type);
            EXPECT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::loading);
            // The test has not loaded anything itself: the shown view asks for page 0 on its own.
            EXPECT_EQ(pagesAsked(0), 1u);
            // The clock stands at 200 ms here, before the limit, and at 300 ms after the next
            // step. By then the 100 ms answer has landed and the 2000 ms one has not, so only the
            // slow case may show the spinner.
            advance(200ms);
            EXPECT_FALSE(viewPtr->spinnerVisible());
            advance(100ms);
            if (answerAfter < 250ms) {
                EXPECT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::rows);
                EXPECT_FALSE(viewPtr->spinnerVisible()) << "a quick page never shows the spinner";
            } else {
                EXPECT_TRUE(viewPtr->spinnerVisible());
                shot(QStringLiteral("spinner-") + QString::fromUtf8(layout.name));
                // Brings the clock to 2300 ms, past the slow answer.
                advance(2000ms);
                EXPECT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::rows);
                EXPECT_FALSE(viewPtr->spinnerVisible());
                shot(QStringLiteral("rows-") + QString::fromUtf8(layout.name));
            }
            // Needed before the next build, which would otherwise replace the notifier while the
            // old feed and view still refer to it.
            TearDown();
        }
    }
}

TEST_F(FeedViewTest, EmptyFeedShowsItsLabel)
{
    // A first page with no rows at all, which must show as empty and not as rows or an error. The
    // text is made of the count and the label from the options.
    source->script = [](const Call&) { return rows(0, 0); };
    build(ContentDisplayType::grid(4, 1.1574074074074074), "Assets");
    advance(20ms);
    ASSERT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::empty);
    auto* label = qobject_cast<QLabel*>(viewPtr->emptyView());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("0 Assets found"));
    EXPECT_TRUE(label->isVisible());
    shot(QStringLiteral("empty-grid"));
}

TEST_F(FeedViewTest, FailedFirstPageRetryResetsAndAsksTheNetwork)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        source->calls.clear();
        source->script = [](const Call&) { return failed(); };
        // Built with the cached flag on, so the check below covers a feed that need not start out
        // on the network alone.
        build(layout.type, "Scenes", true);
        advance(20ms);
        ASSERT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::firstPageError);
        EXPECT_EQ(viewPtr->errorText(), QStringLiteral("Failed to connect to Quorvel."));
        EXPECT_TRUE(viewPtr->firstPageRetryButton()->isVisible());
        shot(QStringLiteral("first-page-error-") + QString::fromUtf8(layout.name));

        // Swapped before the click, because the retry asks for its page during the click.
        source->script = [](const Call& c) { return rows(static_cast<int>(c.skip / 64), 64); };
        QTest::mouseClick(viewPtr->firstPageRetryButton(), Qt::LeftButton);
        EXPECT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::loading);
        // One request from the build and one from the retry, both with skip 0. This also ensures
        // that the last call is the retry's.
        ASSERT_EQ(pagesAsked(0), 2u);
        EXPECT_EQ(source->calls.back().policy, FetchPolicy::networkOnly) << "the reset feed asks the network";
        advance(20ms);
        EXPECT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::rows);
        TearDown();
    }
}

TEST_F(FeedViewTest, FailedLaterPageShowsTheErrorRowAndAFailedRetryScrollsToTheEnd)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        source->calls.clear();
        // The script captures this by reference, so lowering it later changes the answers of the
        // script already in place. At 128, pages 0 and 1 succeed and page 2 fails, which leaves 2
        // * 64 = 128 rows.
        std::int64_t failFrom = 128;
        source->script = [&failFrom](const Call& c) {
            return c.skip >= failFrom ? failed() : rows(static_cast<int>(c.skip / 64), 64);
        };
        build(layout.type);
        advance(20ms);
        ASSERT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::rows);
        QScrollBar* bar = viewPtr->scrollBar();
        // Each jump to the end brings the next page's trigger into sight: the first asks for skip
        // 64, which lands, and the second for skip 128, which fails.
        for (std::int64_t skip : {64, 128}) {
            bar->setValue(bar->maximum());
            settle();
            ASSERT_EQ(pagesAsked(skip), 1u) << "the end came into sight";
            advance(20ms);
        }
        ASSERT_TRUE(viewPtr->errorRowVisible());
        EXPECT_EQ(viewPtr->errorText(), QStringLiteral("Failed to connect to Quorvel."));
        EXPECT_EQ(feed->model().rowCount(), 128) << "the loaded rows stay";
        bar->setValue(bar->maximum());
        settle();
        shot(QStringLiteral("later-page-error-") + QString::fromUtf8(layout.name));

        // The retry loads the last loaded page (1) again, and that fails too.
        failFrom = 64;
        // Starts from the top, so that a bar found at the end can only have been moved by the
        // view.
        bar->setValue(0);
        QTest::mouseClick(viewPtr->errorRowRetryButton(), Qt::LeftButton);
        advance(50ms);
        ASSERT_TRUE(viewPtr->errorRowVisible());
        // With a range of 0 the wait below would succeed without any scrolling.
        ASSERT_GT(bar->maximum(), 0);
        // Polled and not checked once, as the scroll may need several rounds of the event loop.
        EXPECT_TRUE(qh::test::waitUntil([&] { return bar->value() == bar->maximum(); }, 2s))
            << "scrolled to the end after the failed retry";
        TearDown();
    }
}

TEST_F(FeedViewTest, AppendedPageInsertsOnlyItsRowsAndKeepsTheScrollPosition)
{
    source->script = [](const Call& c) { return rows(static_cast<int>(c.skip / 64), 64); };
    build(ContentDisplayType::list());
    advance(20ms);
    // The spies start after page 0 has landed, so they count only what page 1 causes.
    QSignalSpy inserted(&feed->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&feed->model(), &QAbstractItemModel::modelReset);
    QScrollBar* bar = viewPtr->scrollBar();
    bar->setValue(bar->maximum());
    settle();
    // Taken while page 1 is still on its way. When its rows land the range grows, and the bar must
    // stay at this value instead of following the new end.
    const int position = bar->value();
    advance(20ms);
    ASSERT_EQ(inserted.count(), 1);
    // The signal's arguments are parent, first and last, so 64 to 127 is exactly the second page.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 64);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 127);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(bar->value(), position);
    EXPECT_EQ(pagesAsked(128), 0u) << "page 2 waits until its trigger row is in sight";
}

TEST_F(FeedViewTest, StaticListInsideAnOuterScrollViewPagesAsItScrolls)
{
    source->script = [](const Call& c) { return rows(static_cast<int>(c.skip / 48), 48); };
    build(ContentDisplayType::staticList(), "Takes", false, 48);
    advance(20ms);
    ASSERT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::rows);
    // The list is as tall as its rows, so its own bar has no range and the outer area does the
    // scrolling.
    EXPECT_EQ(viewPtr->rowsView()->verticalScrollBar()->maximum(), 0) << "the list itself never scrolls";
    // Every row lies inside the list's own viewport, so paging must go by what the outer area
    // shows. Otherwise page 1 would have been asked for already.
    EXPECT_EQ(pagesAsked(48), 0u);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    EXPECT_EQ(pagesAsked(48), 1u);
    advance(20ms);
    EXPECT_EQ(feed->model().rowCount(), 96);
    shot(QStringLiteral("static-list"));
}

TEST_F(FeedViewTest, EndedFeedShowsNoErrorRowAfterAFailedRefresh)
{
    // Five rows for a page of 64 is a short page, which ends the feed. With no next page there is
    // nothing for an error row to retry, so a failed refresh leaves only the error in the state.
    source->script = [](const Call&) { return rows(0, 5); };
    build(ContentDisplayType::list());
    advance(20ms);
    ASSERT_EQ(feed->model().rowCount(), 5);
    source->script = [](const Call&) { return failed(); };
    // The task is kept and the clock advanced before it is waited on. The manual clock does not
    // move by itself, so waiting first would run into the 2 s limit.
    auto refreshing = notifier->refresh(64);
    advance(20ms);
    qh::test::runTask(std::move(refreshing), 2s);
    ASSERT_TRUE(notifier->state().error);
    EXPECT_EQ(viewPtr->shown(), InfiniteScrollPagedBuilder::Shown::rows);
    EXPECT_FALSE(viewPtr->errorRowVisible());
}

TEST(ContentDisplayTypeText, TextForms)
{
    EXPECT_EQ(ContentDisplayType::list().toString(), "ContentDisplayType.list()");
    EXPECT_EQ(ContentDisplayType::staticList().toString(), "ContentDisplayType.staticList()");
    // Only the count and the ratio are passed in; both spacings and the extent are the defaults.
    // Whole numbers keep their ".0" and the ratio keeps all its digits.
    EXPECT_EQ(ContentDisplayType::grid(5, 1.1574074074074074).toString(),
              "ContentDisplayType.grid(crossAxisCount: 5, childAspectRatio: 1.1574074074074074, mainAxisSpacing: 22.0, "
              "crossAxisSpacing: 22.0, mainAxisExtent: 250.0)");
}

TEST_F(FeedViewTest, VisibilityDetectorReportsTheFractionInSight)
{
    source->script = [](const Call& c) { return rows(static_cast<int>(c.skip / 64), 64); };
    build(ContentDisplayType::list());
    advance(20ms);
    VisibilityDetector detector(*viewPtr->rowsView(), feed->model());
    std::vector<std::pair<QString, double>> reports;
    QObject::connect(&detector, &VisibilityDetector::visibilityChanged, &detector, [&](const QString& key, double f) { reports.emplace_back(key, f); });
    // Measures at once, so the test need not wait for the detector to notice the scroll.
    detector.update();
    EXPECT_DOUBLE_EQ(detector.fraction("Scene 0-0"), 1.0);
    const int rowHeight = viewPtr->rowsView()->visualRect(feed->model().index(0)).height();
    // Half a row is pushed out at the top. A row of 52 pixels scrolled by 26 keeps 26 / 52 = 0.5,
    // which is exact only when the height is even.
    viewPtr->scrollBar()->setValue(rowHeight / 2);
    detector.update();
    EXPECT_DOUBLE_EQ(detector.fraction("Scene 0-0"), 0.5);
    // Three whole rows are out of sight, so row 0 is at 0 and row 3 is the first one fully shown.
    viewPtr->scrollBar()->setValue(rowHeight * 3);
    // Emptied so that the 0 looked for below must come from this update.
    reports.clear();
    detector.update();
    EXPECT_EQ(detector.fraction("Scene 0-0"), 0.0);
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::make_pair(QStringLiteral("Scene 0-0"), 0.0)), reports.end())
        << "a row that leaves the sight is reported with 0";
    EXPECT_DOUBLE_EQ(detector.fraction("Scene 0-3"), 1.0);
}

// Applies whole states one after the other and checks that the model turns the difference between
// them into narrow signals, with no reset even when it fills or empties.
TEST(FeedListModelTest, ChangesSignalOnlyTheirRange)
{
    using State = InfiniteScrollState<std::string>;
    auto record = [](const std::string& s) { return ResultData<std::string>{std::make_shared<const std::string>(s), nullptr, {}}; };
    FeedListModel<std::string> model([](const std::string& s) { return s; },
                                     [](const std::string& s) { return QString::fromStdString(s); });
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    auto texts = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < model.rowCount(); ++i) {
            out.push_back(model.index(i).data().toString().toStdString());
        }
        return out;
    };

    State s;
    s.records = State::Records{record("c0"), record("c1"), record("c2")};
    // From empty to three rows is the first insert signal. The append that follows is the second,
    // for rows 3 to 4.
    model.apply(s);
    State appended = s;
    appended.records->push_back(record("p1"));
    appended.records->push_back(record("p2"));
    model.apply(appended);
    ASSERT_EQ(inserted.count(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 3);
    EXPECT_EQ(inserted.at(1).at(2).toInt(), 4);

    // The network's page 0 (two rows) replaces the three cached ones.
    State spliced = appended;
    // The last two records are the same objects as before, so the model can match them as the kept
    // tail. Five rows become four: rows 0 and 1 change in place, row 2 is removed, and p1 and p2
    // move up from 3 and 4 to 2 and 3.
    spliced.records = State::Records{record("n0"), record("n1"), appended.records->at(3), appended.records->at(4)};
    model.apply(spliced);
    EXPECT_EQ(texts(), (std::vector<std::string>{"n0", "n1", "p1", "p2"}));
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    ASSERT_EQ(changed.count(), 1);

    model.apply(spliced);
    EXPECT_EQ(changed.count(), 1) << "a republished state changes nothing";
    // A default state has no records at all, and the model must empty itself by removing rows.
    model.apply(State{});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(reset.count(), 0);
}

// A refresh's page 0 held while the view sits at the end of three pages: a
// page on its way when the refresh began, or asked while it runs, never
// lands around the refreshed rows. The rows end in feed order, each once.
TEST_F(FeedViewTest, PagesAskedAroundAHeldRefreshEndInOrderEachOnce)
{
    const struct {
        const char* name;
        bool pageTwoFailsFirst; // else page 2 is still on its way when the refresh begins
    } cases[] = {{"page on its way", false}, {"page asked during the refresh", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->calls.clear();
        // Tells the first load's page 0 from the refresh's. It is reset for each case, as is the
        // failure flag.
        int firstPages = 0;
        bool failPageTwo = c.pageTwoFailsFirst;
        source->script = [&](const Call& call) {
            const int page = static_cast<int>(call.skip / 64);
            if (page == 0) {
                // The first page 0 comes at once, the refresh's is held.
                return rows(0, 64, ++firstPages == 1 ? 10ms : 1000ms);
            }
            // The exchange makes page 2 fail once and succeed from then on. The page is tested
            // first, so requests for other pages do not use the failure up.
            if (page == 2 && std::exchange(failPageTwo, false)) {
                return failed();
            }
            // The 20 rows of page 2 are fewer than 64 and end the feed. Its 300 ms delay keeps it
            // on its way when the refresh begins.
            return rows(page, page == 2 ? 20 : 64, page == 2 ? 300ms : 10ms);
        };
        build(ContentDisplayType::list());
        advance(20ms);
        QScrollBar* bar = viewPtr->scrollBar();
        bar->setValue(bar->maximum());
        advance(20ms);
        ASSERT_EQ(feed->model().rowCount(), 128);
        bar->setValue(bar->maximum());
        settle();
        ASSERT_EQ(pagesAsked(128), 1u) << "the view at the end asks page 2";
        // Lets the failure land, so that no request is pending when the refresh starts and page 2
        // is still wanted. In the other case the clock stays put and page 2 remains in flight.
        if (c.pageTwoFailsFirst) {
            advance(20ms);
            ASSERT_TRUE(notifier->state().error);
        }

        const std::size_t before = source->calls.size();
        // Runs detached, because the test has to move the clock while the refresh waits.
        core::spawn(notifier->refresh(64), "refresh", feedViewLogger);
        // Page 2's answer falls due inside these 500 ms while the refreshed page 0, held for 1000
        // ms, does not. The 600 ms further down bring the total to 1100 ms and let the refresh
        // finish.
        advance(500ms);
        for (std::size_t i = before; i < source->calls.size(); ++i) {
            EXPECT_EQ(source->calls[i].skip, 0) << "no later page starts while the refresh runs";
        }
        advance(600ms);
        ASSERT_FALSE(notifier->state().refreshing);
        // The user scrolls on to the end of the feed.
        for (int i = 0; i < 10 && notifier->state().nextPageKey; ++i) {
            bar->setValue(bar->maximum());
            advance(350ms);
        }
        ASSERT_FALSE(notifier->state().nextPageKey);
        // 64 + 64 + 20 = 148 keys in feed order. Comparing whole lists catches a missing row, a
        // double one and a wrong order alike.
        std::vector<std::string> expected = uids("Scene 0-", 64);
        for (const std::string& uid : uids("Scene 1-", 64)) {
            expected.push_back(uid);
        }
        for (const std::string& uid : uids("Scene 2-", 20)) {
            expected.push_back(uid);
        }
        std::vector<std::string> shown;
        for (int r = 0; r < feed->model().rowCount(); ++r) {
            shown.push_back(feed->model().keyAt(r));
        }
        EXPECT_EQ(shown, expected);
        TearDown();
    }
}

// A row's divider drawn from its kept image gives the pixels the
// antialiased stroke gives, on the list's background and on a hovered row,
// at a row's offset, and again once the kept image is of another line.
TEST(HorizontalLine, DrawsThePixelsOfTheAntialiasedStroke)
{
    // An invalid fill, the default, means the row has no hover colour under the line.
    struct Case {
        const char* what;
        QImage::Format format;
        QPoint offset;
        QPoint from;
        QPoint to;
        QColor color;
        QColor fill;
    };
    const QColor background(0x1d, 0x1b, 0x20);
    // The first two cases share their ends and colour but differ in image format and offset. The
    // later ones change the line, so the order of the cases matters.
    const Case cases[] = {
        {"a divider", QImage::Format_RGB32, {0, 0}, {24, 47}, {1255, 47}, QColor(0xca, 0xc4, 0xd0, 16), {}},
        {"on a hovered row",
         QImage::Format_ARGB32_Premultiplied,
         {0, 48},
         {24, 47},
         {1255, 47},
         QColor(0xca, 0xc4, 0xd0, 16),
         QColor(0xca, 0xc4, 0xd0, 10)},
        {"shorter, opaque", QImage::Format_RGB32, {3, 10}, {5, 20}, {300, 20}, QColor(0x80, 0x20, 0xff), {}},
        {"two pixels long", QImage::Format_RGB32, {0, 0}, {40, 30}, {41, 30}, QColor(0xff, 0xff, 0xff, 200), {}},
    };
    for (const Case& c : cases) {
        auto draw = [&](bool kept) {
            // Large enough for every case: the lowest line is at 48 + 47 = 95 and the longest ends
            // at x 1255.
            QImage image(1300, 120, c.format);
            image.fill(background);
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(c.offset);
            if (c.fill.isValid()) {
                p.fillRect(QRect(0, 0, 1280, 48), c.fill);
            }
            if (kept) {
                drawHorizontalLine(p, c.from, c.to, c.color);
            } else {
                p.setPen(c.color);
                p.drawLine(c.from, c.to);
            }
            p.end();
            return image;
        };
        const QImage stroked = draw(false);
        // Checks the reference itself, since two images without a line would also be equal. The
        // pixel is read in image coordinates, so the painter's offset is added: the plain divider
        // is read at (24, 47).
        EXPECT_NE(stroked.pixel(c.offset + c.from), background.rgb()) << c.what << ": the line shows";
        EXPECT_EQ(draw(true), stroked) << c.what;
    }
}

// A cell's text drawn from its kept line gives the pixels drawText gives
// for the text cut to the cell: in the rows' font and a bold one, at a
// row's offset, cut or whole, and again from the kept line; a text with a
// line break is drawn by drawText.
TEST(CellTexts, DrawThePixelsOfDrawText)
{
    struct Case {
        const char* what;
        QFont font;
        QRect cell;
        QString text;
    };
    QFont bold = theme::font(theme::TextStyle::bodyMedium);
    bold.setPixelSize(16);
    bold.setWeight(QFont::Bold);
    const QFont body = theme::font(theme::TextStyle::bodyMedium);
    const Case cases[] = {
        {"a name", body, {24, 0, 600, 52}, QStringLiteral("Feed Scene 12")},
        {"a count at a row's offset", body, {934, 104, 116, 52}, QStringLiteral("1234")},
        {"cut", body, {24, 52, 90, 52}, QStringLiteral("A scene whose name is longer than its cell")},
        {"an odd height", body, {10, 3, 300, 37}, QStringLiteral("a moment ago")},
        {"accents and descenders", bold, {10, 0, 300, 53}, QString::fromUtf8("Ünïcödé gjpqy Élan")},
        {"right to left", body, {10, 0, 300, 52}, QString::fromUtf8("\u05e9\u05dc\u05d5\u05dd 12")},
        {"a line break", body, {10, 0, 300, 52}, QStringLiteral("two\nlines")},
    };
    // One object serves all cases, so the lines kept for earlier texts and fonts are still there
    // when the next one is drawn.
    CellTexts texts;
    for (const Case& c : cases) {
        auto draw = [&](bool kept) {
            QImage image(1300, 170, QImage::Format_RGB32);
            image.fill(QColor(0x1d, 0x1b, 0x20));
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            // A half-transparent pen lets differences in blending show up in the pixels as well.
            p.setPen(QColor(0xe6, 0xe1, 0xe5, 128));
            p.setFont(c.font);
            if (kept) {
                texts.draw(p, c.cell, c.text, c.font);
            } else {
                // Text that fits comes back from elidedText unchanged, so this one reference
                // serves both the cut and the whole texts.
                p.drawText(c.cell,
                           Qt::AlignLeft | Qt::AlignVCenter,
                           QFontMetrics(c.font).elidedText(c.text, Qt::ElideRight, c.cell.width()));
            }
            p.end();
            return image;
        };
        const QImage drawn = draw(false);
        // The first call has to build the line and the second can reuse it, so the two checks
        // cover both paths.
        EXPECT_EQ(draw(true), drawn) << c.what;
        EXPECT_EQ(draw(true), drawn) << c.what << ", from the kept line";
    }
}

} // namespace
} // namespace qh::ui::feeds::test

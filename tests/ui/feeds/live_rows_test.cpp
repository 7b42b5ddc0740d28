// The live rows of a feed in a real window: holders only for the rows in
// sight and the margin, judged by what the user sees (a list laid out at its
// whole height inside a scroll area counts only where the scroll area shows
// it), turns served to the rows in sight first, and a holder's change told
// for its row alone. The model checker watches the model throughout.

#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/live_rows.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qh::ui::feeds::test {
namespace {

constexpr int kRowHeight = 20;

using Model = FeedListModel<std::string>;
using State = InfiniteScrollState<std::string>;

struct Holder {
    std::string key;
    int made = 0;
    bool served = false;
};

State rowsNamed(int count, const std::string& prefix = "r")
{
    State state;
    state.records = State::Records{};
    for (int i = 0; i < count; ++i) {
        state.records->push_back({std::make_shared<const std::string>(prefix + std::to_string(i)), nullptr, {}});
    }
    return state;
}

class LiveRowsTest : public ::testing::TestWithParam<bool> {
protected:
    // The parameter: the list sits at its whole height inside a scroll area.
    bool embedded() const { return GetParam(); }

    void build(int count)
    {
        model.apply(rowsNamed(count));
        window = std::make_unique<QWidget>();
        window->resize(400, 300);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        list = new QListView;
        list->setUniformItemSizes(true);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list->setModel(&model);
        list->setItemDelegate(new FeedRowDelegate(painter, list));
        if (embedded()) {
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            list->setFixedHeight(count * kRowHeight + 2 * list->frameWidth());
            scroll = new QScrollArea;
            scroll->setWidgetResizable(true);
            auto* inner = new QWidget;
            auto* column = new QVBoxLayout(inner);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(list);
            scroll->setWidget(inner);
            layout->addWidget(scroll);
        } else {
            layout->addWidget(list);
        }
        LiveRows<Holder>::Hooks hooks;
        hooks.make = [this](int row, const std::string& key) {
            ++made;
            madeRows.push_back(row);
            auto h = std::make_unique<Holder>();
            h->key = key;
            return h;
        };
        hooks.room = [this] { return room; };
        hooks.serve = [this](Holder& h, const std::string&) {
            h.served = true;
            served.push_back(h.key);
            return true;
        };
        rows = std::make_unique<LiveRows<Holder>>(*list, model, hooks);
        window->show();
        waitForSight();
    }
    QScrollBar& bar() { return embedded() ? *scroll->verticalScrollBar() : *list->verticalScrollBar(); }
    // Rows in sight as the user sees them.
    int rowsInSight() const { return rows->visibility().lastInSight() - rows->visibility().firstInSight() + 1; }
    void waitForSight()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return rows->visibility().firstInSight() >= 0 && rows->liveCount() > 0; }));
    }
    void scrollTo(int value)
    {
        bar().setValue(value);
        const int expected = bar().value() / kRowHeight;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return std::abs(rows->visibility().firstInSight() - expected) <= 1 && rows->firstBound() >= 0
                   && rows->firstBound() <= rows->visibility().firstInSight();
        }));
    }

    TextRowPainter painter{kRowHeight};
    Model model{[](const std::string& s) { return s; }, [](const std::string& s) { return QString::fromStdString(s); }};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    std::unique_ptr<QWidget> window;
    QListView* list = nullptr;
    QScrollArea* scroll = nullptr;
    std::unique_ptr<LiveRows<Holder>> rows;
    std::size_t room = static_cast<std::size_t>(-1);
    int made = 0;
    std::vector<int> madeRows;
    std::vector<std::string> served;
};

TEST_P(LiveRowsTest, OnlyTheRowsInSightAndTheMarginHoldHoldersWhileScrollingEndToEnd)
{
    build(2000);
    const int sight = rowsInSight();
    EXPECT_LE(sight, 300 / kRowHeight + 1) << "the sight is the scroll area's, not the list's whole height";
    // The most rows a 300 px sight shows, a part of one at each edge.
    const std::size_t bound = static_cast<std::size_t>(300 / kRowHeight + 1 + 2 * LiveRowsBase::kMargin);
    EXPECT_LE(rows->liveCount(), bound);
    EXPECT_NE(LiveRows<Holder>::of(model.index(0)), nullptr);
    EXPECT_EQ(LiveRows<Holder>::of(model.index(1500)), nullptr);
    for (int value = 0; value < bar().maximum(); value += 7 * kRowHeight) {
        scrollTo(value);
        ASSERT_LE(rows->liveCount(), bound) << "at " << value;
    }
    scrollTo(bar().maximum());
    EXPECT_LE(rows->peakLiveCount(), bound);
    const Holder* last = LiveRows<Holder>::of(model.index(1999));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->key, "r1999");
    EXPECT_EQ(LiveRows<Holder>::of(model.index(0)), nullptr) << "the first row let its holder go";
}

TEST_P(LiveRowsTest, TurnsGoToTheRowsInSightFirstAndWaitForRoom)
{
    room = 0;
    build(400);
    scrollTo(200 * kRowHeight);
    // No room: nothing is served, the turns wait.
    QTest::qWait(50);
    EXPECT_TRUE(served.empty());
    const int top = rows->visibility().firstInSight();
    const int bottom = rows->visibility().lastInSight();
    room = 3;
    ASSERT_TRUE(QTest::qWaitFor([&] { return served.size() >= 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(served[static_cast<std::size_t>(i)], "r" + std::to_string(top + i)) << "top to bottom in sight";
    }
    room = static_cast<std::size_t>(-1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return served.size() == rows->liveCount(); }));
    // Every row in sight was served before any row of the margin.
    for (std::size_t i = 0; i < static_cast<std::size_t>(bottom - top + 1); ++i) {
        const int row = std::stoi(served[i].substr(1));
        EXPECT_TRUE(row >= top && row <= bottom) << served[i];
    }
}

TEST_P(LiveRowsTest, AHolderChangeTellsItsRowAloneAndRowsThatMoveKeepTheirHolders)
{
    build(200);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    const Holder* third = LiveRows<Holder>::of(model.index(2));
    ASSERT_NE(third, nullptr);
    rows->changed("r2");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 2);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 2);
    EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{FeedModelBase::LiveRole});
    rows->changed("r150");
    EXPECT_EQ(changed.count(), 1) << "an unbound row tells nothing";

    // Two rows put in front: the bound rows move down and keep their holders.
    State next = rowsNamed(200);
    next.records->insert(next.records->begin(),
                         {{std::make_shared<const std::string>("n0"), nullptr, {}},
                          {std::make_shared<const std::string>("n1"), nullptr, {}}});
    const int before = made;
    model.apply(next);
    EXPECT_EQ(LiveRows<Holder>::of(model.index(4)), third) << "found by its key before the next update";
    ASSERT_TRUE(QTest::qWaitFor([&] { return LiveRows<Holder>::of(model.index(0)) != nullptr; }));
    EXPECT_EQ(LiveRows<Holder>::of(model.index(4)), third);
    EXPECT_EQ(made - before, 2) << "only the new rows were made";
    changed.clear();
    rows->changed("r2");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 4);
}

TEST_P(LiveRowsTest, AHiddenViewKeepsItsRowsAndTheGoneRowsLeave)
{
    build(100);
    const std::size_t live = rows->liveCount();
    const int before = made;
    window->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->visibility().firstInSight() < 0; }));
    EXPECT_EQ(rows->liveCount(), live);
    window->show();
    waitForSight();
    EXPECT_EQ(made, before) << "shown again, no row starts over";
    model.apply(rowsNamed(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->liveCount() == 3; }));
    model.apply(State{});
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->liveCount() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Layouts, LiveRowsTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("InsideAScrollArea") : std::string("ScrollingList");
});

} // namespace
} // namespace qh::ui::feeds::test

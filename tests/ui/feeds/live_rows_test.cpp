// The row layer of a feed in a real window: holders only for the rows in
// sight and the margin, judged by what the user sees (a list laid out at its
// whole height inside a scroll area counts only where the scroll area shows
// it), rows loaded however they came into sight (a show, a move, a resize)
// and once only while bound, turns served to the rows in sight first, and a
// holder's change told for its row alone. The model checker watches the
// model throughout.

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
    int loads = 0;
    int eagerLoads = 0;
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

// A model that tells every change as a reset.
class ResettingModel final : public FeedModelBase {
public:
    void setRows(std::vector<std::string> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    std::string keyAt(int row) const override { return m_rows.at(static_cast<std::size_t>(row)); }
    QString textAt(int row) const override { return QString::fromStdString(keyAt(row)); }

protected:
    std::size_t count() const override { return m_rows.size(); }

private:
    std::vector<std::string> m_rows;
};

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
        Rows::Hooks hooks;
        hooks.make = [this](int row, const std::string& key) {
            ++made;
            madeRows.push_back(row);
            auto h = std::make_unique<Holder>();
            h->key = key;
            return h;
        };
        hooks.room = [this] { return room; };
        hooks.load = [this](Holder& h) {
            ++h.loads;
            loaded.push_back(h.key);
        };
        hooks.eager = [](Holder& h) { ++h.eagerLoads; };
        hooks.work = [this](Holder& h) {
            served.push_back(h.key);
            return false;
        };
        hooks.look = [](const Holder& h) { return h.key + " loaded " + std::to_string(h.loads); };
        rows = std::make_unique<Rows>(*list, model, hooks);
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
    using Rows = LiveRows<Holder, std::string>;
    std::unique_ptr<Rows> rows;
    std::size_t room = static_cast<std::size_t>(-1);
    int made = 0;
    std::vector<int> madeRows;
    std::vector<std::string> served;
    std::vector<std::string> loaded;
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
    EXPECT_TRUE(loaded.empty());
    const int top = rows->visibility().firstInSight();
    const int bottom = rows->visibility().lastInSight();
    room = 3;
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() >= 3; }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded[static_cast<std::size_t>(i)], "r" + std::to_string(top + i)) << "top to bottom in sight";
    }
    room = static_cast<std::size_t>(-1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() == rows->liveCount(); }));
    // Every row in sight was loaded before any row of the margin.
    for (std::size_t i = 0; i < static_cast<std::size_t>(bottom - top + 1); ++i) {
        const int row = std::stoi(loaded[i].substr(1));
        EXPECT_TRUE(row >= top && row <= bottom) << loaded[i];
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

    // The look is read from the holder when it tells a change, not before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return third->loads == 1; }));
    rows->changed("r2");
    EXPECT_EQ(*Rows::lookOf(model.index(2)), "r2 loaded 1");
    rows->find("r2")->loads = 5;
    EXPECT_EQ(*Rows::lookOf(model.index(2)), "r2 loaded 1");
    rows->changed("r2");
    EXPECT_EQ(*Rows::lookOf(model.index(2)), "r2 loaded 5");
    EXPECT_EQ(Rows::lookOf(model.index(150)), nullptr);
    changed.clear();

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

TEST_P(LiveRowsTest, RowsComingIntoSightByAShowAMoveOrAResizeAreLoadedOnceWhileBound)
{
    build(400);
    // Every bound row had its first load; the rows in sight their eager one too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() == rows->liveCount(); }));
    const int top = rows->visibility().firstInSight();
    ASSERT_TRUE(QTest::qWaitFor([&] { return LiveRows<Holder>::of(model.index(top))->eagerLoads == 1; }));

    // Scrolled within the margin and back: the rows keep their holders and
    // are not loaded again (the rows the margin took in meanwhile once each).
    scrollTo(LiveRowsBase::kMargin / 2 * kRowHeight);
    scrollTo(0);
    EXPECT_EQ(std::set<std::string>(loaded.begin(), loaded.end()).size(), loaded.size());
    for (int row = rows->firstBound(); row <= rows->lastBound(); ++row) {
        EXPECT_EQ(LiveRows<Holder>::of(model.index(row))->loads, 1) << row;
    }

    // A second list in a panel outside its window's rect: nothing in sight,
    // nothing bound. The panel moved in, then grown: its rows come into
    // sight and load, with no scroll and no event on the list itself.
    Model other{[](const std::string& s) { return s; }, [](const std::string& s) { return QString::fromStdString(s); }};
    QAbstractItemModelTester otherTester{&other, QAbstractItemModelTester::FailureReportingMode::Fatal};
    other.apply(rowsNamed(100, "o"));
    auto* panel = new QWidget(window.get());
    panel->setGeometry(window->width(), 0, 200, 3 * kRowHeight);
    auto* panelList = new QListView(panel);
    panelList->setUniformItemSizes(true);
    panelList->setModel(&other);
    panelList->setItemDelegate(new FeedRowDelegate(painter, panelList));
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(panelList);
    std::vector<std::string> otherLoads;
    LiveRows<Holder>::Hooks hooks;
    hooks.make = [](int, const std::string& key) {
        auto h = std::make_unique<Holder>();
        h->key = key;
        return h;
    };
    hooks.load = [&](Holder& h) { otherLoads.push_back(h.key); };
    LiveRows<Holder> panelRows(*panelList, other, hooks);
    panel->hide();
    QApplication::processEvents();
    panel->show();
    QApplication::processEvents();
    EXPECT_EQ(panelRows.liveCount(), 0u) << "shown outside the window: nothing in sight";
    panel->move(window->width() - 200, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !otherLoads.empty() && panelRows.visibility().firstInSight() == 0; }));
    const int shortSight = panelRows.visibility().lastInSight();
    panel->resize(200, 12 * kRowHeight);
    ASSERT_TRUE(QTest::qWaitFor([&] { return panelRows.visibility().lastInSight() > shortSight + 4; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return otherLoads.size() == panelRows.liveCount(); }));
    const int last = panelRows.visibility().lastInSight();
    EXPECT_NE(LiveRows<Holder>::of(other.index(last)), nullptr);
    EXPECT_EQ(std::set<std::string>(otherLoads.begin(), otherLoads.end()).size(), otherLoads.size())
        << "no row loaded twice";
}

TEST_P(LiveRowsTest, AResetModelBindsItsRowsAgain)
{
    build(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() == rows->liveCount(); }));
    const Holder* first = LiveRows<Holder>::of(model.index(0));
    ASSERT_NE(first, nullptr);
    // Other rows in place of all: each bound again, and loaded.
    loaded.clear();
    model.apply(rowsNamed(50, "s"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const Holder* now = LiveRows<Holder>::of(model.index(0));
        return now != nullptr && now->key == "s0" && loaded.size() == rows->liveCount();
    }));
    // The same rows again after a rebind: new holders, loaded again.
    loaded.clear();
    rows->rebind();
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.size() == rows->liveCount(); }));
    EXPECT_EQ(loaded.front(), "s0");

    // A model that resets: its rows are bound again as they are after it.
    ResettingModel resetting;
    QAbstractItemModelTester resettingTester{&resetting, QAbstractItemModelTester::FailureReportingMode::Fatal};
    resetting.setRows({"a", "b", "c"});
    QListView list2;
    list2.setModel(&resetting);
    list2.setItemDelegate(new FeedRowDelegate(painter, &list2));
    std::vector<std::string> made2;
    LiveRows<Holder>::Hooks hooks;
    hooks.make = [&](int, const std::string& key) {
        made2.push_back(key);
        auto h = std::make_unique<Holder>();
        h->key = key;
        return h;
    };
    LiveRows<Holder> rows2(list2, resetting, hooks);
    list2.resize(200, 200);
    list2.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows2.liveCount() == 3; }));
    resetting.setRows({"b", "d"});
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const Holder* d = LiveRows<Holder>::of(resetting.index(1));
        return rows2.liveCount() == 2 && d != nullptr && d->key == "d";
    }));
    EXPECT_EQ(LiveRows<Holder>::of(resetting.index(0))->key, "b");
    EXPECT_EQ(made2, (std::vector<std::string>{"a", "b", "c", "d"})) << "the row kept by key keeps its holder";
}

INSTANTIATE_TEST_SUITE_P(Layouts, LiveRowsTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("InsideAScrollArea") : std::string("ScrollingList");
});

} // namespace
} // namespace qh::ui::feeds::test

// Block views: the click rules, the corners of selected runs, the left and
// right modifier keys, and a table in a window.

#include "ui/feeds/block_view_row.h"

#include "screenshot.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace qh::ui::feeds {
namespace {

std::vector<std::string> tableUids(int n)
{
    // The number in a uid equals its row index, so rowsSet({3}) names the row at index 3.
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        out.push_back("take-" + std::to_string(i));
    }
    return out;
}

BlockSelectionSet rowsSet(std::initializer_list<int> rows)
{
    BlockSelectionSet out;
    for (int r : rows) {
        out.insert("take-" + std::to_string(r));
    }
    return out;
}

// The first flag is for the top corners and the second for the bottom, with true meaning the
// radius is kept. In the run 3, 4, 5 the first row keeps its top, the last its bottom and the
// middle one neither.
TEST(BlockCornersTest, RunOfSelectedRowsReadsAsOneBlock)
{
    const auto uids = tableUids(10);
    const auto selection = rowsSet({3, 4, 5});
    EXPECT_EQ(blockCorners(selection, uids, 3), (BlockCorners{true, false}));
    EXPECT_EQ(blockCorners(selection, uids, 4), (BlockCorners{false, false}));
    EXPECT_EQ(blockCorners(selection, uids, 5), (BlockCorners{false, true}));
    EXPECT_EQ(blockCorners(selection, uids, 2), (BlockCorners{true, true})) << "unselected rows keep every radius";
    EXPECT_EQ(blockCorners(selection, uids, 6), (BlockCorners{true, true}));
    // A selected uid no longer in the table squares nothing.
    const auto withStale = BlockSelectionSet{"take-3", "gone"};
    EXPECT_EQ(blockCorners(withStale, uids, 3), (BlockCorners{true, true}));
}

// A plain click on a selected row clears everything, otherwise it selects that row alone. Shift
// extends only outwards: with 2 and 5 selected, row 9 adds 6 to 9 and row 0 adds 0 and 1, while
// the gap at 3 and 4 stays open and a click inside it changes nothing. Meta toggles one row. Uids
// no longer in the table are kept but do not count as an end of the range.
TEST(BlockClickTest, ClickRules)
{
    struct Case {
        const char* name;
        BlockSelectionSet before;
        int clicked;
        BlockClick click;
        BlockSelectionSet after;
    };
    const std::vector<Case> cases{
        {"plainOnOneOfSeveralClearsAll", rowsSet({2, 3, 4}), 3, BlockClick::plain, {}},
        {"plainOnUnselectedSelectsItAlone", rowsSet({2, 5}), 7, BlockClick::plain, rowsSet({7})},
        {"plainAfterClearingSelectsTheRow", {}, 3, BlockClick::plain, rowsSet({3})},
        {"shiftWithNothingSelected", {}, 4, BlockClick::leftShift, {}},
        {"shiftBelowTheLast", rowsSet({2, 5}), 9, BlockClick::leftShift, rowsSet({2, 5, 6, 7, 8, 9})},
        {"shiftAboveTheFirst", rowsSet({2, 5}), 0, BlockClick::leftShift, rowsSet({0, 1, 2, 5})},
        {"shiftBetween", rowsSet({2, 5}), 3, BlockClick::leftShift, rowsSet({2, 5})},
        {"shiftOnASelectedRow", rowsSet({2, 5}), 5, BlockClick::leftShift, rowsSet({2, 5})},
        {"shiftIgnoresStaleUids", BlockSelectionSet{"gone", "take-2"}, 4, BlockClick::leftShift,
         BlockSelectionSet{"gone", "take-2", "take-3", "take-4"}},
        {"metaAdds", rowsSet({2}), 6, BlockClick::leftMeta, rowsSet({2, 6})},
        {"metaRemoves", rowsSet({2, 6}), 2, BlockClick::leftMeta, rowsSet({6})},
    };
    const auto uids = tableUids(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyBlockClick(c.before, uids, c.clicked, c.click), c.after);
    }
}

// A key stays held until the test resets it, so each modified click is wrapped in setting and
// clearing the flag.
class FakeKeys final : public KeyState {
public:
    bool shift = false;
    bool meta = false;
    bool leftShiftHeld() const override { return shift; }
    bool leftMetaHeld() const override { return meta; }
};

struct Take {
    std::string uid;
    QString name;
    bool operator==(const Take&) const = default;
};

// Ten rows share one selection holder and one key state, so a click on one row can change how its
// neighbours are painted.
class BlockTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        theme::apply();
        sections = {
            {QStringLiteral("Take"), [](const Take& t) { return new QLabel(t.name); }, QMargins(16, 8, 8, 8), 0},
            {QStringLiteral("Status"), [](const Take&) { return new QLabel(QStringLiteral("Completed")); },
             QMargins(12, 8, 8, 8), 140},
            {QStringLiteral("Renders"), [](const Take&) { return new QLabel(QStringLiteral("2")); }, QMargins(12, 8, 8, 8),
             100},
        };
        window.resize(640, 560);
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        layout->setSpacing(0);
        layout->addWidget(new BlockViewHeader(columnsOf(sections)));
        // Odd rows get the alternate background. Labels count from 1 and uids from 0, so the row
        // at index 3 shows "Take 4" and has the uid "take-3".
        for (int i = 0; i < 10; ++i) {
            auto* row = new BlockViewRow<Take>(
                Take{"take-" + std::to_string(i), QStringLiteral("Take %1").arg(i + 1)}, [](const Take& t) { return t.uid; },
                i % 2 == 1, nullptr, sections, selection, [] { return tableUids(10); }, keys);
            rows.push_back(row);
            layout->addWidget(row);
        }
        layout->addWidget(new BlockViewShimmerRow(columnsOf(sections)));
        layout->addStretch(1);
        // The window is shown and its events processed so that the rows have their laid-out
        // geometry before a test clicks them.
        window.show();
        QCoreApplication::processEvents();
    }

    void click(int row) { QTest::mouseClick(rows[static_cast<std::size_t>(row)], Qt::LeftButton); }

    std::vector<BlockViewSection<Take>> sections;
    BlockSelectionHolder selection;
    FakeKeys keys;
    // The rows are children of this window. It is declared after the sections, selection and keys,
    // so it is destroyed before them and no row outlives what it was built with.
    QWidget window;
    std::vector<BlockViewRow<Take>*> rows;
};

TEST_F(BlockTableTest, ClicksSelectAndPaintTheRun)
{
    // A plain click sets the start at 3, and the Shift click on 5 then extends the selection over
    // 4.
    click(3);
    keys.shift = true;
    click(5);
    keys.shift = false;
    EXPECT_EQ(selection.state(), rowsSet({3, 4, 5}));
    EXPECT_EQ(rows[3]->corners(), (BlockCorners{true, false}));
    EXPECT_EQ(rows[4]->corners(), (BlockCorners{false, false}));
    EXPECT_EQ(rows[5]->corners(), (BlockCorners{false, true}));
    // Three fills are told apart: the translucent selection colour, the alternate background of an
    // unselected odd row, and full transparency for an unselected even row.
    EXPECT_EQ(rows[4]->fill(), theme::color(theme::withOpacity(0xFF316BFF, 0.3)));
    EXPECT_EQ(rows[7]->fill(), theme::color(0xFF1A1B1E)) << "alternate background";
    EXPECT_EQ(rows[6]->fill().alpha(), 0);
    qh::test::saveScreenshot(window, QStringLiteral("feeds-block-table"));

    keys.meta = true;
    // Taking 4 out splits the run, so row 3 no longer touches a selected row and gets its bottom
    // corners back.
    click(4);
    keys.meta = false;
    EXPECT_EQ(selection.state(), rowsSet({3, 5}));
    EXPECT_EQ(rows[3]->corners(), (BlockCorners{true, true}));

    // Row 5 is still selected as well, so this shows that the click clears the whole set and not
    // just the clicked row.
    click(3);
    EXPECT_TRUE(selection.state().empty()) << "a plain click on a selected row clears the selection";
}

#if defined(Q_OS_LINUX)
// Qt reports the same key code for the left and right key, so only the native keysym in the event
// can tell them apart.
TEST(NativeKeyStateTest, OnlyTheLeftKeysCount)
{
    NativeKeyState keys;
    // The events go to an object with no link to the key state, which must therefore notice keys
    // whoever receives them.
    QObject target;
    auto send = [&](QEvent::Type type, Qt::Key key, quint32 keysym) {
        QKeyEvent event(type, key, Qt::NoModifier, 0, keysym, 0);
        QCoreApplication::sendEvent(&target, &event);
    };
    send(QEvent::KeyPress, Qt::Key_Shift, 0xFFE2);
    send(QEvent::KeyPress, Qt::Key_Meta, 0xFFEC);
    EXPECT_FALSE(keys.leftShiftHeld()) << "right Shift";
    EXPECT_FALSE(keys.leftMetaHeld()) << "right Meta";
    EXPECT_EQ(blockClickOf(keys), BlockClick::plain);

    // No release was sent for the right keys, so they still count as down here. The left key must
    // register beside them.
    send(QEvent::KeyPress, Qt::Key_Shift, 0xFFE1);
    EXPECT_TRUE(keys.leftShiftHeld());
    EXPECT_EQ(blockClickOf(keys), BlockClick::leftShift);
    // Releasing left Shift must clear its flag even though right Shift was never released.
    send(QEvent::KeyRelease, Qt::Key_Shift, 0xFFE1);
    send(QEvent::KeyPress, Qt::Key_Meta, 0xFFEB);
    EXPECT_FALSE(keys.leftShiftHeld());
    EXPECT_EQ(blockClickOf(keys), BlockClick::leftMeta);
}
#endif

} // namespace
} // namespace qh::ui::feeds

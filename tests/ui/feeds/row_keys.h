#pragma once
// The keyboard on a feed's painted rows, as a user drives it: the focus comes
// with Tab, the arrow keys move the focused row.

#include <QAbstractItemView>
#include <QTest>

namespace qh::test {

// Focuses the rows and walks the focused row to `row`; false when it does not get there.
inline bool focusRowByKeys(QAbstractItemView& view, int row)
{
    // A closed menu may leave no window active: the user is back in this one.
    if (!view.window()->isActiveWindow()) {
        view.window()->activateWindow();
        if (!QTest::qWaitForWindowActive(view.window())) {
            return false;
        }
    }
    view.setFocus(Qt::TabFocusReason);
    if (!QTest::qWaitFor([&] { return view.hasFocus(); }, 3000)) {
        return false;
    }
    const int rows = view.model()->rowCount();
    for (int step = 0; step <= rows && view.currentIndex().row() != row; ++step) {
        QTest::keyClick(&view, view.currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
    }
    return view.currentIndex().row() == row;
}

} // namespace qh::test

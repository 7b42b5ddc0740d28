/*
 * Works out what a click does to the selection of a block table. NativeKeyState watches the
 * application's key events and remembers whether left Shift and left Meta are down, blockClickOf
 * turns that memory into a kind of click, and applyBlockClick builds the new selection from the
 * old one. The last two steps, like blockCorners, keep no state and change none of their
 * arguments, so the caller has to store the result.
 */
#include "ui/feeds/block_selection.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

#include <algorithm>

namespace qh::ui::feeds {

namespace {

enum class NativeKey { leftShift, rightShift, leftMeta, rightMeta, other };

// The native codes of the four keys on each platform: X11 keysyms, Windows
// virtual keys (the two Shift keys share one and differ by scan code) and
// macOS key codes (Command is the Meta key there).
NativeKey nativeKeyOf(const QKeyEvent& e)
{
    const quint32 vk = e.nativeVirtualKey();
#if defined(Q_OS_WIN)
    // 0x10 is Shift without a side, so the scan code has to settle it: 0x36 is the right key. 0xA0
    // and 0xA1 already name the side.
    if (vk == 0x10 || vk == 0xA0 || vk == 0xA1) {
        return (vk == 0xA1 || e.nativeScanCode() == 0x36) ? NativeKey::rightShift : NativeKey::leftShift;
    }
    if (vk == 0x5B) {
        return NativeKey::leftMeta;
    }
    if (vk == 0x5C) {
        return NativeKey::rightMeta;
    }
#elif defined(Q_OS_MACOS)
    switch (vk) {
    case 0x38:
        return NativeKey::leftShift;
    case 0x3C:
        return NativeKey::rightShift;
    case 0x37:
        return NativeKey::leftMeta;
    case 0x36:
        return NativeKey::rightMeta;
    default:
        break;
    }
#else
    switch (vk) {
    case 0xFFE1: // Shift_L
        return NativeKey::leftShift;
    case 0xFFE2: // Shift_R
        return NativeKey::rightShift;
    case 0xFFE7: // Meta_L
    case 0xFFEB: // Super_L
        return NativeKey::leftMeta;
    case 0xFFE8: // Meta_R
    case 0xFFEC: // Super_R
        return NativeKey::rightMeta;
    default:
        break;
    }
#endif
    return NativeKey::other;
}

} // namespace

NativeKeyState::NativeKeyState(QObject* parent) : QObject(parent)
{
    // A filter on the application object sees the events of all its widgets, whichever has the
    // focus. Without an application nothing is installed, and both keys stay up.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive) {
                m_leftShift = false;
                m_leftMeta = false;
            }
        });
    }
}

NativeKeyState::~NativeKeyState()
{
    // As a child of the application this object can be deleted during the application's own
    // destruction, when instance() is already null.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

NativeKeyState& NativeKeyState::instance()
{
    // Created at the first call, which has to come after the application exists. A key pressed
    // before that call counts as up until its next press event.
    static auto* keys = new NativeKeyState(QCoreApplication::instance());
    return *keys;
}

bool NativeKeyState::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::KeyRelease) {
        const bool down = type == QEvent::KeyPress;
        switch (nativeKeyOf(*static_cast<QKeyEvent*>(event))) {
        case NativeKey::leftShift:
            m_leftShift = down;
            break;
        case NativeKey::leftMeta:
            m_leftMeta = down;
            break;
        default:
            break;
        }
    }
    // The event is only observed and goes on to its receiver. Seeing the same event again on its
    // way through parent widgets is harmless, as the flags are set, not toggled.
    return QObject::eventFilter(watched, event);
}

BlockClick blockClickOf(const KeyState& keys)
{
    if (keys.leftShiftHeld()) {
        return BlockClick::leftShift;
    }
    if (keys.leftMetaHeld()) {
        return BlockClick::leftMeta;
    }
    return BlockClick::plain;
}

BlockSelectionSet applyBlockClick(const BlockSelectionSet& selection, const std::vector<std::string>& rowUids, int clicked,
                                  BlockClick click)
{
    if (clicked < 0 || clicked >= static_cast<int>(rowUids.size())) {
        return selection;
    }
    const std::string& uid = rowUids[static_cast<std::size_t>(clicked)];
    switch (click) {
    // Extends the selection from its nearest outer edge to the clicked row. With rows 1 and 2
    // selected, a click on row 4 adds 3 and 4, and a click on row 0 adds only 0. With rows 1 and 5
    // selected, a click on row 3 gives the range 3 to 0, which is empty, so nothing is added.
    case BlockClick::leftShift: {
        if (selection.contains(uid)) {
            return selection;
        }
        int first = -1;
        int last = -1;
        for (int i = 0; i < static_cast<int>(rowUids.size()); ++i) {
            if (selection.contains(rowUids[static_cast<std::size_t>(i)])) {
                first = first < 0 ? i : first;
                last = i;
            }
        }
        // No selected row in this table means there is no edge to extend from, so the click
        // changes nothing.
        if (first < 0) {
            return selection;
        }
        BlockSelectionSet out = selection;
        const int from = clicked > last ? last + 1 : clicked;
        const int to = clicked > last ? clicked : first - 1;
        for (int i = from; i <= to; ++i) {
            out.insert(rowUids[static_cast<std::size_t>(i)]);
        }
        return out;
    }
    case BlockClick::leftMeta: {
        BlockSelectionSet out = selection;
        // erase returns how many uids it removed; 0 means the row was not selected, so it is
        // added.
        if (!out.erase(uid)) {
            out.insert(uid);
        }
        return out;
    }
    case BlockClick::plain:
        // A plain click on a selected row clears the whole selection, not just that row.
        if (selection.contains(uid)) {
            return {};
        }
        return {uid};
    }
    return selection;
}

BlockCorners blockCorners(const BlockSelectionSet& selection, const std::vector<std::string>& rowUids, int index)
{
    // Positions outside the table count as not selected, so the first and last rows keep their
    // outer corners round. With rows 1 and 2 selected, row 1 is round only at the top and row 2
    // only at the bottom.
    auto selected = [&](int i) {
        return i >= 0 && i < static_cast<int>(rowUids.size()) && selection.contains(rowUids[static_cast<std::size_t>(i)]);
    };
    if (!selected(index)) {
        return {};
    }
    return {!selected(index - 1), !selected(index + 1)};
}

} // namespace qh::ui::feeds

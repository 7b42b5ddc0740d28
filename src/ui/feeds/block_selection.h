#pragma once
// The selection of a block table, shared by all of its rows: a set of uids,
// changed by clicks the way a file manager does (a plain click, left Shift
// for a range, left Meta to toggle). Only the left keys count, so the state
// of the keyboard is read through a small interface that tells left from
// right by the native key.

#include "core/state_holder.h"

#include <QObject>

#include <set>
#include <string>
#include <vector>

namespace qh::ui::feeds {

using BlockSelectionSet = std::set<std::string>;

class BlockSelectionHolder final : public core::StateHolder<BlockSelectionSet> {
public:
    explicit BlockSelectionHolder(QObject* parent = nullptr) : core::StateHolder<BlockSelectionSet>({}, parent) {}
    void set(BlockSelectionSet uids) { setState(std::move(uids)); }
};

class KeyState {
public:
    virtual ~KeyState() = default;
    virtual bool leftShiftHeld() const = 0;
    virtual bool leftMetaHeld() const = 0;
};

// Follows the key presses and releases of the whole application by their
// native keys; forgets every key when the application loses the focus, so a
// release that went to another program never leaves a key held.
class NativeKeyState final : public QObject, public KeyState {
    Q_OBJECT
public:
    explicit NativeKeyState(QObject* parent = nullptr);
    ~NativeKeyState() override;

    bool leftShiftHeld() const override { return m_leftShift; }
    bool leftMetaHeld() const override { return m_leftMeta; }

    // The one instance of the application.
    static NativeKeyState& instance();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool m_leftShift = false;
    bool m_leftMeta = false;
};

enum class BlockClick { leftShift, leftMeta, plain };

// Which click the held keys make: left Shift wins over left Meta; any other
// key (the right ones included) makes a plain click.
BlockClick blockClickOf(const KeyState& keys);

// The selection after a click on row `clicked` of the table whose rows have
// these uids in display order. Selected uids that are not in the table play
// no part in the range.
BlockSelectionSet applyBlockClick(const BlockSelectionSet& selection, const std::vector<std::string>& rowUids,
                                  int clicked, BlockClick click);

// Which corners of row `index` keep their radius: a selected row squares the
// side where its neighbour is selected too, so a run reads as one block.
struct BlockCorners {
    bool roundTop = true;
    bool roundBottom = true;
    bool operator==(const BlockCorners&) const = default;
};
BlockCorners blockCorners(const BlockSelectionSet& selection, const std::vector<std::string>& rowUids, int index);

} // namespace qh::ui::feeds

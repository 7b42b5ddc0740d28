#pragma once
// A watch of a look-up holder (one whose state says `loading` while it looks)
// that moves to another member of its family without losing its answer: the
// last member's state stands until the new one's first answer, so what a
// view shows from it does not blink away (a control under a press included).

#include "core/provider.h"

#include <functional>
#include <utility>

namespace qh::ui {

template <typename Holder>
class HandedOverWatch {
public:
    // `watch(onChange)` makes the watch of the new member; `onChange` runs at
    // each change of the member, after the hand-over.
    void follow(const std::function<core::Watch<Holder>(std::function<void()>)>& watch, std::function<void()> onChange)
    {
        if (m_current && !m_previous) {
            m_previous = std::move(m_current);
        }
        m_current = watch([this, onChange = std::move(onChange)] {
            if (m_previous && !m_current->state().loading) {
                m_previous.reset();
            }
            onChange();
        });
        if (!m_current->state().loading) {
            m_previous.reset();
        }
    }

    const auto& state() const { return m_previous ? m_previous->state() : m_current->state(); }
    explicit operator bool() const { return static_cast<bool>(m_current); }

private:
    core::Watch<Holder> m_current;
    core::Watch<Holder> m_previous;
};

} // namespace qh::ui

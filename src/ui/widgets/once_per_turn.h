#pragma once
// Folds the requests of one turn of the event loop into one call, made in a
// later turn. A view that watches several holders is told of each change on
// its own, and often of several in one turn (a download's progress and the
// version's state, the composable and the version it names); it applies its
// states once for all of them.
//
// The call is posted, never made from request() itself, and dropped with
// the owner: it runs only while the owner lives.

#include <QObject>

#include <functional>

namespace qh::ui {

class OncePerTurn final : public QObject {
public:
    OncePerTurn(QObject* owner, std::function<void()> work);

    // Asks for the call; requests before it runs are folded into it.
    void request();
    bool pending() const { return m_pending; }

private:
    std::function<void()> m_work;
    bool m_pending = false;
};

} // namespace qh::ui

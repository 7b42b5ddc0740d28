#pragma once
// State holders: objects that own one immutable state value and tell their
// watchers once per change.
//
// Contract
// - A holder lives on the UI thread; state(), setState() and subscribe() are
//   called there only.
// - setState() replaces the value and emits changed() synchronously, before it
//   returns, once per change. A value equal to the held one (for states with
//   operator==) is no change and notifies nobody.
// - subscribe(..., Subscribe::withCurrent) calls the callback synchronously,
//   inside subscribe(), with the current value, then once per change; with
//   Subscribe::changesOnly only the changes are delivered. A listener that
//   must act on a value subscribes withCurrent, so that no start-up order can
//   leave it waiting for a change that already happened.
// - A holder is mounted from construction until dispose() (called by the
//   provider container when it lets the holder go). After that setState() does
//   nothing and every AliveGuard taken from it reads false. A coroutine member
//   takes a guard before its first co_await and checks it after every co_await:
//
//       auto alive = guard();
//       auto data = co_await fetch();
//       if (!alive) co_return;      // the holder may already be deleted
//       setState(Synced{data});
//
//   Work that must finish anyway (a cache write) captures what it needs by
//   value before the co_await instead of using the holder afterwards.

#include <QMetaObject>
#include <QObject>

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace qh::core {

// A weak token of a holder's (or any owner's) life: true while the owner is
// mounted, false once it was disposed or destroyed. Copy it into coroutine
// frames; it never dangles.
class AliveGuard {
public:
    AliveGuard() = default;
    explicit AliveGuard(std::weak_ptr<const void> token) : m_token(std::move(token)) {}

    bool alive() const noexcept { return !m_token.expired(); }
    explicit operator bool() const noexcept { return alive(); }

private:
    std::weak_ptr<const void> m_token;
};

// The owner side of an AliveGuard, for classes that are no state holders
// (work queues, controllers of plain objects).
class AliveToken {
public:
    AliveToken() : m_token(std::make_shared<int>(0)) {}
    AliveToken(const AliveToken&) = delete;
    AliveToken& operator=(const AliveToken&) = delete;

    AliveGuard guard() const noexcept { return AliveGuard(m_token); }
    bool alive() const noexcept { return m_token != nullptr; }
    void kill() noexcept { m_token.reset(); }

private:
    std::shared_ptr<const void> m_token;
};

enum class Subscribe {
    changesOnly, // only later changes are delivered
    withCurrent, // the current value first (synchronously), then the changes
};

class StateHolderBase : public QObject {
    Q_OBJECT
public:
    ~StateHolderBase() override;

    bool mounted() const noexcept { return m_alive.alive(); }
    AliveGuard guard() const noexcept { return m_alive.guard(); }

    // Unmounts the holder: its guards turn false, onDispose() runs once, and
    // disposed() is emitted. Idempotent.
    void dispose();

Q_SIGNALS:
    // Emitted synchronously inside setState(), once per change.
    void changed();
    // Emitted once, when the holder is unmounted.
    void disposed();

protected:
    explicit StateHolderBase(QObject* parent = nullptr);

    // Stops the holder's own timers and work; runs once, inside dispose().
    virtual void onDispose() {}

    // Reports a state change that was dropped because the holder is no longer
    // mounted; a bug in the caller (it should have checked its guard).
    void reportChangeAfterDispose() const;

private:
    AliveToken m_alive;
};

template<typename S>
class StateHolder : public StateHolderBase {
public:
    using State = S;

    const S& state() const noexcept { return m_state; }

    // See the contract at the top of this file. The callback is dropped when
    // the holder or `context` is destroyed, or through the returned connection.
    QMetaObject::Connection subscribe(QObject* context, std::function<void(const S&)> callback,
                                      Subscribe mode = Subscribe::changesOnly)
    {
        if (mode == Subscribe::withCurrent) {
            callback(m_state);
        }
        return QObject::connect(this, &StateHolderBase::changed, context ? context : this,
                                [this, cb = std::move(callback)] { cb(m_state); });
    }

protected:
    explicit StateHolder(S initial, QObject* parent = nullptr)
        : StateHolderBase(parent), m_state(std::move(initial))
    {
    }

    // Replaces the state and notifies once. Returns false (and changes
    // nothing) when the value equals the held one or the holder is disposed.
    bool setState(S next)
    {
        if (!mounted()) {
            reportChangeAfterDispose();
            return false;
        }
        if constexpr (std::equality_comparable<S>) {
            if (next == m_state) {
                return false;
            }
        }
        m_state = std::move(next);
        Q_EMIT changed();
        return true;
    }

private:
    S m_state;
};

} // namespace qh::core

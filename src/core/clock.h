#pragma once
// Time for the app's rules (5 s freshness, 120 s cache age, queue pauses),
// injectable so that tests of them run instantly.
//
// Production code reads the clock through clockProvider; tests override the
// provider with a FakeClock.

#include "core/date_time.h"
#include "core/provider.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <set>
#include <tuple>

namespace qh::core {

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    // Completes after `duration` (at once for zero or less), on the UI thread.
    virtual QCoro::Task<void> delay(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    Instant now() const override;
    QCoro::Task<void> delay(std::chrono::milliseconds duration) override;
};

// Virtual time. Delays complete in the order of their due times, and now()
// reads the due time of the delay being completed.
// - Auto-advancing (the default): whenever the event loop comes round and
//   only delays are left to wait for, time jumps to the earliest one.
// - Manual: time moves only through advance().
// Delays still pending when the clock goes are never completed.
class FakeClock final : public Clock {
public:
    enum class Mode { autoAdvance, manual };

    explicit FakeClock(Instant start, Mode mode = Mode::autoAdvance);
    ~FakeClock() override;

    Instant now() const override { return m_now; }
    QCoro::Task<void> delay(std::chrono::milliseconds duration) override;

    // Completes, in order, every delay due within `by` from now, letting the
    // event loop run queued work between them; then now() is start + by.
    void advance(std::chrono::microseconds by);
    std::size_t pendingDelays() const { return m_pending.size(); }

private:
    struct Sleep;
    struct Pending {
        Instant due;
        std::uint64_t seq;
        std::coroutine_handle<> handle;
        bool operator<(const Pending& o) const { return std::tie(due, seq) < std::tie(o.due, o.seq); }
    };

    void schedule(Instant due, std::coroutine_handle<> handle);
    void postTick();
    void tick(int yieldsLeft);
    void fireEarliest();

    Instant m_now;
    Mode m_mode;
    std::set<Pending> m_pending;
    std::uint64_t m_nextSeq = 0;
    bool m_tickPosted = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

inline const Provider<Clock> clockProvider{"clockProvider", Lifetime::keepAlive,
                                           [](Ref&) { return std::make_unique<SystemClock>(); }};

} // namespace qh::core

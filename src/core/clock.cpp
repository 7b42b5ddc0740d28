/*
 * Supplies real time through the system clock and virtual time through a set of suspended
 * coroutines ordered by due time. In virtual time, delay() suspends its caller and schedule()
 * files the handle; fireEarliest() later moves the time and resumes it. That step is driven by
 * ticks posted to the Qt event queue in auto-advance mode, or by advance(). Posting ticks needs a
 * living QCoreApplication.
 */
#include "core/clock.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QEventLoop>
#include <QTimer>

namespace qh::core {

Instant SystemClock::now() const
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

QCoro::Task<void> SystemClock::delay(std::chrono::milliseconds duration)
{
    if (duration <= std::chrono::milliseconds::zero()) {
        co_return;
    }
    co_await QCoro::sleepFor(duration);
}

struct FakeClock::Sleep {
    FakeClock* clock;
    Instant due;
    bool await_ready() const noexcept { return due <= clock->m_now; }
    void await_suspend(std::coroutine_handle<> handle) { clock->schedule(due, handle); }
    void await_resume() const noexcept {}
};

FakeClock::FakeClock(Instant start, Mode mode) : m_now(start), m_mode(mode) {}

FakeClock::~FakeClock() = default;

QCoro::Task<void> FakeClock::delay(std::chrono::milliseconds duration)
{
    if (duration <= std::chrono::milliseconds::zero()) {
        co_return;
    }
    co_await Sleep{this, m_now + duration};
}

void FakeClock::schedule(Instant due, std::coroutine_handle<> handle)
{
    // The sequence number keeps delays with equal due times apart in the set and completes them in
    // the order they were requested.
    m_pending.insert(Pending{due, m_nextSeq++, handle});
    if (m_mode == Mode::autoAdvance) {
        postTick();
    }
}

void FakeClock::postTick()
{
    if (m_tickPosted) {
        return;
    }
    m_tickPosted = true;
    // The queued call belongs to the application object and can outlive this clock, so it checks
    // this token before it touches `this`.
    std::weak_ptr<int> alive = m_alive;
    // A few round trips through the event queue let work that was queued at
    // the current time (queue pumps, queued signals) run before time jumps.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [this, alive] {
            if (!alive.expired()) {
                tick(3);
            }
        },
        Qt::QueuedConnection);
}

void FakeClock::tick(int yieldsLeft)
{
    if (yieldsLeft > 0) {
        std::weak_ptr<int> alive = m_alive;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this, alive, yieldsLeft] {
                if (!alive.expired()) {
                    tick(yieldsLeft - 1);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // Cleared before firing, so that a delay requested by the resumed coroutine can post the next
    // tick.
    m_tickPosted = false;
    fireEarliest();
    if (!m_pending.empty()) {
        postTick();
    }
}

void FakeClock::fireEarliest()
{
    if (m_pending.empty()) {
        return;
    }
    // Copied and erased before the resume, because the resumed coroutine may add delays to the
    // set.
    const Pending next = *m_pending.begin();
    m_pending.erase(m_pending.begin());
    if (next.due > m_now) {
        m_now = next.due;
    }
    next.handle.resume();
}

void FakeClock::advance(std::chrono::microseconds by)
{
    const Instant target = m_now + by;
    QCoreApplication::sendPostedEvents();
    // The set is read afresh each round: with delays due at 5 and 10 ms, advancing by 7 ms fires
    // the first, also fires a 1 ms delay it then requests (due at 6), and leaves the other
    // pending.
    while (!m_pending.empty() && m_pending.begin()->due <= target) {
        fireEarliest();
        QCoreApplication::sendPostedEvents();
    }
    m_now = target;
    QCoreApplication::sendPostedEvents();
}

} // namespace qh::core

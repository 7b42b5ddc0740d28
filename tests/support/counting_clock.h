#pragma once
// The app's own clock (real time), keeping count of the sleeps still pending
// on it.
//
// A sleep still pending when a test ends is a coroutine suspended for good:
// LeakSanitizer reports its frame at exit. A fixture that installs this clock
// (useClock) waits for the sleeps to end before its container goes, instead
// of waiting a fixed time and hoping they are done.

#include "core/clock.h"

#include <QCoroTask>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace qh::test {

class CountingClock final : public core::Clock {
public:
    core::Instant now() const override { return m_system.now(); }

    QCoro::Task<void> delay(std::chrono::milliseconds duration) override
    {
        // Counted in the frame, so that a sleep ends its count however its
        // frame goes; the counts outlive the clock.
        const Counted counted(m_pending, duration);
        co_await m_system.delay(duration);
    }

    // Sleeps not yet ended.
    std::size_t pending() const
    {
        std::size_t n = 0;
        for (const auto& [duration, count] : *m_pending) {
            n += count;
        }
        return n;
    }
    // "2 x 25 ms, 1 x 30000 ms": for a failure's message.
    std::string pendingText() const
    {
        std::string text;
        for (const auto& [duration, count] : *m_pending) {
            text += (text.empty() ? "" : ", ") + std::to_string(count) + " x " + std::to_string(duration.count())
                    + " ms";
        }
        return text.empty() ? "none" : text;
    }

private:
    using Counts = std::map<std::chrono::milliseconds, std::size_t>;

    class Counted {
    public:
        Counted(std::shared_ptr<Counts> counts, std::chrono::milliseconds duration)
            : m_counts(std::move(counts)), m_duration(duration)
        {
            ++(*m_counts)[m_duration];
        }
        ~Counted()
        {
            const auto it = m_counts->find(m_duration);
            if (--it->second == 0) {
                m_counts->erase(it);
            }
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;

    private:
        std::shared_ptr<Counts> m_counts;
        std::chrono::milliseconds m_duration;
    };

    core::SystemClock m_system;
    std::shared_ptr<Counts> m_pending = std::make_shared<Counts>();
};

} // namespace qh::test

/*
 * Runs queued jobs on a limited number of slots, started from the event loop. enqueue posts at
 * most one pump at a time, the pump starts a runSlot coroutine per free slot, and a slot takes
 * jobs until none is waiting. Disposing fails the waiting jobs, while slots in flight check the
 * alive guard after each wait and leave the members alone.
 */
#include "core/work_queue.h"

QH_LOGGER("work_queue");

namespace qh::core {

WorkQueue::WorkQueue(const WorkQueueConfig& config, std::shared_ptr<Clock> clock)
    : m_config(config), m_clock(std::move(clock))
{
    // With no slot at all, the pump would never start a job.
    if (m_config.concurrency < 1) {
        m_config.concurrency = 1;
    }
}

WorkQueue::~WorkQueue()
{
    dispose();
}

void WorkQueue::dispose()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    m_alive.kill();
    // Moved out first, since fail resumes waiters, whose code may call back into the queue.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto& job : waiting) {
        job->fail(std::make_exception_ptr(WorkQueueClosed()));
    }
}

void WorkQueue::enqueue(std::unique_ptr<detail::QueuedJob> job)
{
    if (m_closed) {
        job->fail(std::make_exception_ptr(WorkQueueClosed()));
        return;
    }
    m_waiting.push_back(std::move(job));
    schedulePump();
}

void WorkQueue::schedulePump()
{
    // When all slots are busy no pump is needed: they look for new jobs before they end.
    if (m_pumpPosted || m_busySlots >= m_config.concurrency) {
        return;
    }
    m_pumpPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { pump(); }, Qt::QueuedConnection);
}

void WorkQueue::pump()
{
    m_pumpPosted = false;
    while (!m_closed && m_busySlots < m_config.concurrency && !m_waiting.empty()) {
        // Counted before the call, because runSlot may finish and count itself out before it
        // returns.
        ++m_busySlots;
        runSlot();
    }
}

QCoro::Task<void> WorkQueue::runSlot()
{
    // These locals live in the coroutine's frame, because the queue may be gone after a
    // suspension.
    const AliveGuard alive = m_alive.guard();
    const std::shared_ptr<Clock> clock = m_clock;
    const auto pause = m_config.pauseAfterTask;
    while (!m_waiting.empty()) {
        std::unique_ptr<detail::QueuedJob> job;
        if (m_config.order == QueueOrder::oldestFirst) {
            job = std::move(m_waiting.front());
            m_waiting.pop_front();
        } else {
            job = std::move(m_waiting.back());
            m_waiting.pop_back();
        }
        if (!job->wanted()) {
            job->skip();
            if (!alive) {
                co_return;
            }
            continue;
        }
        co_await job->start();
        if (!alive) {
            co_return;
        }
        if (pause > std::chrono::milliseconds::zero()) {
            co_await clock->delay(pause);
            if (!alive) {
                co_return;
            }
        }
    }
    --m_busySlots;
}

QCoro::Task<void> WorkQueue::logFailure(QCoro::Task<void> task)
{
    const std::string name = m_config.name;
    try {
        co_await std::move(task);
    } catch (const WorkQueueClosed&) {
        // The queue went with the app's providers; nothing is lost that matters.
    } catch (const std::exception& e) {
        logger.warning(name + " queue: task failed: " + e.what());
    } catch (...) {
        logger.warning(name + " queue: task failed");
    }
}

} // namespace qh::core

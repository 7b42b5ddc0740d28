#pragma once
// Per-entity-kind work queues and the set of ids being fetched.
//
// A WorkQueue runs asynchronous tasks, at most `concurrency` at once. A free
// slot takes the oldest waiting task (or the newest, for newestFirst); when a
// task ends, its slot waits `pauseAfterTask` on the injected clock before it
// takes the next one. A task never starts inside add()/post(): it starts when
// the event loop next comes round, so a holder may queue work from its
// constructor. The queue has no time limit and drops nothing; only dispose()
// (or destruction) fails the tasks that have not started, with
// WorkQueueClosed. A task posted with a check of its own is asked, when its
// turn comes, whether it is still wanted: one that is not (its holder has
// gone) is passed over without running and without the pause, so a queue
// full of work for rows scrolled away long ago does not keep the work still
// wanted waiting.
//
// UI thread only.

#include "core/clock.h"
#include "core/logger.h"
#include "core/state_holder.h"

#include <QCoroTask>
#include <QObject>

#include <array>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace qh::core {

enum class QueueOrder { oldestFirst, newestFirst };

struct WorkQueueConfig {
    const char* name;
    int concurrency;
    QueueOrder order;
    std::chrono::milliseconds pauseAfterTask;
};

// The queues every entity kind (composables, versions, takes, renders,
// workspaces) declares its own instances of.
namespace entity_queues {
using namespace std::chrono_literals;
inline constexpr WorkQueueConfig load{"load", 1, QueueOrder::oldestFirst, 25ms};
inline constexpr WorkQueueConfig fetch{"fetch", 1, QueueOrder::newestFirst, 50ms};
inline constexpr WorkQueueConfig fetchWs{"fetchWs", 4, QueueOrder::oldestFirst, 20ms};
inline constexpr WorkQueueConfig update{"update", 1, QueueOrder::oldestFirst, 0ms};
inline constexpr std::array<WorkQueueConfig, 4> all{load, fetch, fetchWs, update};
} // namespace entity_queues

struct WorkQueueClosed : std::runtime_error {
    WorkQueueClosed() : std::runtime_error("work queue closed") {}
};

namespace detail {

template <typename T>
struct JobResult {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    bool done() const { return value.has_value() || error != nullptr; }
    void finish()
    {
        if (auto w = std::exchange(waiter, {})) {
            w.resume();
        }
    }
};

template <typename T>
struct JobResultAwaiter {
    std::shared_ptr<JobResult<T>> result;
    bool await_ready() const noexcept { return result->done(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { result->waiter = h; }
    T await_resume()
    {
        if (result->error) {
            std::rethrow_exception(result->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*result->value);
        }
    }
};

struct QueuedJob {
    virtual ~QueuedJob() = default;
    // Runs the task; never throws (the outcome goes to the task's result).
    virtual QCoro::Task<void> start() = 0;
    virtual void fail(std::exception_ptr error) = 0;
    // Asked when the task's turn comes; one that is not wanted is skipped.
    virtual bool wanted() { return true; }
    // Ends a task that is not wanted, as if it had run and done nothing.
    virtual void skip() {}
};

template <typename T>
using JobResultType = typename std::invoke_result_t<T&>::value_type;

template <typename F>
struct TypedJob final : QueuedJob {
    using R = JobResultType<F>;
    F job;
    std::shared_ptr<JobResult<R>> result;

    TypedJob(F f, std::shared_ptr<JobResult<R>> r) : job(std::move(f)), result(std::move(r)) {}

    QCoro::Task<void> start() override { return run(std::move(job), result); }
    void fail(std::exception_ptr error) override
    {
        result->error = error;
        result->finish();
    }
    bool wanted() override { return !stillWanted || stillWanted(); }
    void skip() override
    {
        if constexpr (std::is_void_v<R>) {
            result->value.emplace(true);
        }
        result->finish();
    }

    std::function<bool()> stillWanted;

    // The job lives in this frame until its task ends, so a coroutine lambda
    // with captures stays valid across its suspensions.
    static QCoro::Task<void> run(F f, std::shared_ptr<JobResult<R>> r)
    {
        try {
            if constexpr (std::is_void_v<R>) {
                co_await f();
                r->value.emplace(true);
            } else {
                R v = co_await f();
                r->value.emplace(std::move(v));
            }
        } catch (...) {
            r->error = std::current_exception();
        }
        r->finish();
    }
};

template <typename T>
QCoro::Task<T> awaitJob(std::shared_ptr<JobResult<T>> result)
{
    if constexpr (std::is_void_v<T>) {
        co_await JobResultAwaiter<T>{std::move(result)};
    } else {
        co_return co_await JobResultAwaiter<T>{std::move(result)};
    }
}

} // namespace detail

class WorkQueue : public QObject {
    Q_OBJECT
public:
    WorkQueue(const WorkQueueConfig& config, std::shared_ptr<Clock> clock);
    ~WorkQueue() override;

    const WorkQueueConfig& config() const noexcept { return m_config; }

    // Queues `job` (a callable returning QCoro::Task<R>); the returned task
    // completes with the job's result or error. Dropping it is fine.
    template <typename F>
    QCoro::Task<detail::JobResultType<F>> add(F job)
    {
        using R = detail::JobResultType<F>;
        auto result = std::make_shared<detail::JobResult<R>>();
        enqueue(std::make_unique<detail::TypedJob<F>>(std::move(job), result));
        return detail::awaitJob<R>(std::move(result));
    }

    // Queues `job` without a result for anyone: a failure is logged as a
    // warning under the queue's name.
    template <typename F>
    void post(F job)
    {
        using R = detail::JobResultType<F>;
        auto result = std::make_shared<detail::JobResult<R>>();
        enqueue(std::make_unique<detail::TypedJob<F>>(std::move(job), result));
        watchForFailure(detail::awaitJob<R>(std::move(result)));
    }

    // The same, for a task that does nothing once `stillWanted` answers
    // false: when its turn comes and it does, the task is skipped and the
    // next one starts at once.
    template <typename F>
    void post(F job, std::function<bool()> stillWanted)
    {
        using R = detail::JobResultType<F>;
        static_assert(std::is_void_v<R>, "a task that may be skipped has no result");
        auto result = std::make_shared<detail::JobResult<R>>();
        auto queued = std::make_unique<detail::TypedJob<F>>(std::move(job), result);
        queued->stillWanted = std::move(stillWanted);
        enqueue(std::move(queued));
        watchForFailure(detail::awaitJob<R>(std::move(result)));
    }

    std::size_t waiting() const noexcept { return m_waiting.size(); }
    int running() const noexcept { return m_busySlots; }

    // Starts nothing more and fails every waiting task with WorkQueueClosed;
    // running tasks finish on their own.
    void dispose();

private:
    void enqueue(std::unique_ptr<detail::QueuedJob> job);
    void schedulePump();
    void pump();
    QCoro::Task<void> runSlot();
    template <typename R>
    void watchForFailure(QCoro::Task<R> task)
    {
        logFailure(discard(std::move(task)));
    }
    template <typename R>
    static QCoro::Task<void> discard(QCoro::Task<R> task)
    {
        co_await std::move(task);
    }
    QCoro::Task<void> logFailure(QCoro::Task<void> task);

    WorkQueueConfig m_config;
    std::shared_ptr<Clock> m_clock;
    std::deque<std::unique_ptr<detail::QueuedJob>> m_waiting;
    int m_busySlots = 0;
    bool m_pumpPosted = false;
    bool m_closed = false;
    AliveToken m_alive;
};

// The ids of one entity kind whose fetch is queued or running. Changed in
// place; nobody is notified.
class FetchingIds {
public:
    // False when the id is already there.
    bool tryAdd(std::int64_t id) { return m_ids.insert(id).second; }
    void remove(std::int64_t id) { m_ids.erase(id); }
    bool contains(std::int64_t id) const { return m_ids.contains(id); }
    std::size_t size() const { return m_ids.size(); }

private:
    std::unordered_set<std::int64_t> m_ids;
};

namespace detail {
// Holds an id in the fetching set for as long as the fetch's frame lives.
class FetchingIdClaim {
public:
    FetchingIdClaim(std::shared_ptr<FetchingIds> ids, std::int64_t id) : m_ids(std::move(ids)), m_id(id) {}
    FetchingIdClaim(const FetchingIdClaim&) = delete;
    FetchingIdClaim& operator=(const FetchingIdClaim&) = delete;
    ~FetchingIdClaim() { m_ids->remove(m_id); }

private:
    std::shared_ptr<FetchingIds> m_ids;
    std::int64_t m_id;
};

template <typename F>
QCoro::Task<void> runClaimed(F fetch, std::shared_ptr<FetchingIdClaim> claim)
{
    auto held = std::move(claim);
    co_await fetch();
}
} // namespace detail

// Posts a fetch of `id` unless one is already queued or running (in this or
// any other queue sharing `ids`); the id leaves the set when the fetch ends,
// however it ends. Returns false when the fetch was dropped as a duplicate.
template <typename F>
bool postFetchOnce(const std::shared_ptr<FetchingIds>& ids, std::int64_t id, WorkQueue& queue, F fetch)
{
    if (!ids->tryAdd(id)) {
        return false;
    }
    auto claim = std::make_shared<detail::FetchingIdClaim>(ids, id);
    queue.post([fetch = std::move(fetch), claim = std::move(claim)]() mutable {
        return detail::runClaimed(std::move(fetch), std::move(claim));
    });
    return true;
}

} // namespace qh::core

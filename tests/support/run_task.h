#pragma once
// Runs a coroutine to completion from a plain test body.
//
// QCoro 0.8's waitFor() hangs when the task throws and has no time-out, so the
// task runs inside a wrapper coroutine that captures the result or the
// exception and quits a nested event loop; the exception is rethrown here, and
// a task that does not finish in time fails the test instead of hanging it.

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#ifdef __linux__
#include <sched.h>
#endif

namespace qh::test {

struct TaskTimedOut : std::runtime_error {
    TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

// Waits of a second or more are stretched by QH_TEST_TIME_SCALE (a whole number), so that on a
// slow or crowded machine a wait for something that does happen still sees it. Unset, it is 3 for
// a process that may run on four processors or fewer (a small machine, or a run pinned with
// taskset), else 1. Shorter waits are left alone: they are the pauses that check something has
// not happened yet.
inline std::chrono::milliseconds scaledTimeout(std::chrono::milliseconds timeout)
{
    static const int scale = [] {
        if (const char* text = std::getenv("QH_TEST_TIME_SCALE")) {
            const int value = std::atoi(text);
            return value > 1 ? value : 1;
        }
#ifdef __linux__
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0 && CPU_COUNT(&allowed) <= 4) {
            return 3;
        }
#endif
        return 1;
    }();
    return timeout >= std::chrono::seconds(1) ? timeout * scale : timeout;
}

namespace detail {

template<typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

template<>
struct Outcome<void> {
    std::exception_ptr error;
    bool done = false;
};

template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, Outcome<T>* out, QEventLoop* loop)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            T v = co_await std::move(task);
            out->value.emplace(std::move(v));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
    loop->quit();
}

} // namespace detail

template<typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    QEventLoop loop;
    detail::Outcome<T> out;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(scaledTimeout(timeout));
    auto wrapper = detail::capture<T>(std::move(task), &out, &loop);
    if (!out.done) {
        loop.exec();
    }
    if (!out.done) {
        throw TaskTimedOut();
    }
    if (out.error) {
        std::rethrow_exception(out.error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*out.value);
    }
}

// Spins the event loop until pred() holds or the time-out passes; returns pred().
template<typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(scaledTimeout(timeout));
    while (!pred() && deadline.isActive()) {
        loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return pred();
}

} // namespace qh::test

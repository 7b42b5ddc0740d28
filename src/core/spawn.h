#pragma once
// Starting a coroutine without awaiting it.
//
// Every "started, not awaited" task goes through spawn(): an exception that
// escapes the task is logged at SEVERE under the caller's logger and reported
// to the crash reporter with the breadcrumbs so far; the app goes on.
// The task starts at once (QCoro tasks are eager) and runs to its first
// suspension inside spawn().
//
// A coroutine lambda must outlive its suspension: spawn the task of a named
// closure or of a member function, never of a temporary lambda with captures.

#include "core/logger.h"

#include <QCoroTask>

#include <string>
#include <utility>

namespace qh::core {

namespace detail {
QCoro::Task<void> runSpawned(QCoro::Task<void> task, std::string what, const Logger* logger);

template<typename T>
QCoro::Task<void> discardResult(QCoro::Task<T> task)
{
    co_await std::move(task);
}
} // namespace detail

// `what` names the work in the log line: "<what> failed: <error>".
inline void spawn(QCoro::Task<void> task, std::string what, const Logger& logger)
{
    // The wrapper's own task object is dropped at once; the coroutine frame
    // frees itself when it finishes.
    detail::runSpawned(std::move(task), std::move(what), &logger);
}

template<typename T>
void spawn(QCoro::Task<T> task, std::string what, const Logger& logger)
{
    spawn(detail::discardResult(std::move(task)), std::move(what), logger);
}

} // namespace qh::core

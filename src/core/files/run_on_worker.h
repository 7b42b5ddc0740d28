#pragma once
// Runs blocking file work on Qt's global thread pool and awaits it.
//
// QtConcurrent wraps an exception that is not a QException into
// QUnhandledException, which would hide the error's type and message from the
// awaiting coroutine; the work's exception is carried across as it is.

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace qh::core {

template<typename F>
QCoro::Task<std::invoke_result_t<F&>> runOnWorker(F work)
{
    using T = std::invoke_result_t<F&>;
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto job = [work = std::move(work)]() mutable {
        Outcome out;
        try {
            out.value.emplace(work());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(job));
    Outcome out = co_await future;
    if (out.error) {
        std::rethrow_exception(out.error);
    }
    co_return std::move(*out.value);
}

} // namespace qh::core

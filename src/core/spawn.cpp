/*
 * Awaits a task for a caller that does not wait, turning an exception that escapes it into a log
 * line and a crash report.
 */
#include "core/spawn.h"

#include "core/crash_reporter.h"

#include <exception>

namespace qh::core {

QCoro::Task<void> detail::runSpawned(QCoro::Task<void> task, std::string what, const Logger* logger)
{
    // Keeps the exception alive past its handler, so both handlers share the one report below.
    std::exception_ptr escaped;
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        logger->severe(what + " failed: " + e.what());
        escaped = std::current_exception();
    } catch (...) {
        logger->severe(what + " failed: unknown error");
        escaped = std::current_exception();
    }
    if (escaped) {
        CrashReporter::instance().captureException(escaped, "spawn: " + what);
    }
}

} // namespace qh::core

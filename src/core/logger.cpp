/*
 * Passes log records from Logger calls and from Qt's message handler to a list of root handlers,
 * in the thread that logs. Both sources test the root level first and then meet in publishRecord,
 * which does not test it again. The level is an atomic, read without a lock. The handler list is
 * never changed in place: adding or removing swaps in a new list under the mutex, so a record
 * being published keeps the list it started with.
 */
#include "core/logger.h"

#include "core/crash_reporter.h"

#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qh::core {

namespace {

using HandlerList = std::vector<std::pair<std::uint64_t, LogHandler>>;

// nextId starts at 1 and only grows, so 0 is not the id of a handler and a removed id is not given
// out again soon.
struct Root {
    std::atomic<int> level{static_cast<int>(LogLevel::info)};
    std::mutex mutex;
    std::shared_ptr<const HandlerList> handlers = std::make_shared<HandlerList>();
    std::uint64_t nextId = 1;
};

Root& root()
{
    // Built on first use, so logging also works from the constructors of other static objects.
    static Root r;
    return r;
}

// A handler that logs would otherwise recurse for ever; its records are dropped.
thread_local int t_publishing = 0;

void publishRecord(LogLevel level, std::string_view loggerName, std::string message)
{
    if (t_publishing > 0) {
        return;
    }
    std::shared_ptr<const HandlerList> handlers;
    {
        // The mutex covers only the copy of the pointer. Handlers run without it, so one may add
        // or remove handlers without a deadlock; a handler removed meanwhile can still receive
        // this record.
        std::lock_guard lock(root().mutex);
        handlers = root().handlers;
    }
    if (handlers->empty()) {
        return;
    }
    ++t_publishing;
    const LogRecord record{level, std::move(message), std::string(loggerName),
                           std::chrono::time_point_cast<std::chrono::microseconds>(
                               std::chrono::system_clock::now())};
    for (const auto& [id, handler] : *handlers) {
        try {
            handler(record);
        } catch (...) {
            // A failing handler must not take the logging call site down with it.
        }
    }
    // Reached after a throwing handler too, since the loop catches everything; otherwise this
    // thread would drop its later records.
    --t_publishing;
}

LogLevel fromQt(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return LogLevel::fine;
    case QtInfoMsg:
        return LogLevel::info;
    case QtWarningMsg:
        return LogLevel::warning;
    case QtCriticalMsg:
        return LogLevel::severe;
    case QtFatalMsg:
        return LogLevel::shout;
    }
    // Reached only by a value outside the cases above.
    return LogLevel::warning;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const LogLevel level = fromQt(type);
    std::string_view category = context.category != nullptr ? context.category : "default";
    if (category == "default") {
        category = "qt";
    }
    if (static_cast<int>(level) >= static_cast<int>(logging::rootLevel())) {
        publishRecord(level, category, text.toStdString());
    }
    // Outside the level test, so a fatal message aborts even when its record is filtered out.
    if (type == QtFatalMsg) {
        std::abort();
    }
}

} // namespace

std::string_view levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::all:
        return "ALL";
    case LogLevel::finest:
        return "FINEST";
    case LogLevel::finer:
        return "FINER";
    case LogLevel::fine:
        return "FINE";
    case LogLevel::config:
        return "CONFIG";
    case LogLevel::info:
        return "INFO";
    case LogLevel::warning:
        return "WARNING";
    case LogLevel::severe:
        return "SEVERE";
    case LogLevel::shout:
        return "SHOUT";
    case LogLevel::off:
        return "OFF";
    }
    return "UNKNOWN";
}

bool Logger::isLoggable(LogLevel level) const
{
    const int root = static_cast<int>(logging::rootLevel());
    // With the root at off nothing passes, not even a record of level off. With the root at finer
    // (400), fine (500) passes and finest (300) does not.
    return root < static_cast<int>(LogLevel::off) && static_cast<int>(level) >= root;
}

void Logger::log(LogLevel level, std::string_view message) const
{
    if (isLoggable(level)) {
        publish(level, std::string(message));
    }
}

void Logger::log(LogLevel level, const QString& message) const
{
    // Tested before the conversion, so a filtered message costs no UTF-8 copy.
    if (isLoggable(level)) {
        publish(level, message.toStdString());
    }
}

void Logger::publish(LogLevel level, std::string message) const
{
    publishRecord(level, m_name, std::move(message));
}

namespace logging {

void setRootLevel(LogLevel level)
{
    root().level.store(static_cast<int>(level));
}

LogLevel rootLevel()
{
    return static_cast<LogLevel>(root().level.load());
}

std::uint64_t addRootHandler(LogHandler handler)
{
    std::lock_guard lock(root().mutex);
    // Copied and extended instead of appended to, because a publishing thread may be walking the
    // current list without the lock. Handlers run in the order they were added.
    auto next = std::make_shared<HandlerList>(*root().handlers);
    const std::uint64_t id = root().nextId++;
    next->emplace_back(id, std::move(handler));
    root().handlers = std::move(next);
    return id;
}

void removeRootHandler(std::uint64_t id)
{
    std::lock_guard lock(root().mutex);
    // An unknown id leaves a list with the same entries.
    auto next = std::make_shared<HandlerList>();
    for (const auto& entry : *root().handlers) {
        if (entry.first != id) {
            next->push_back(entry);
        }
    }
    root().handlers = std::move(next);
}

} // namespace logging

void initRootLogger()
{
    // Set on each call, so a level chosen earlier goes back to finer; the once_flag guards only
    // the handler, which would otherwise record each breadcrumb twice.
    logging::setRootLevel(LogLevel::finer);
    static std::once_flag installed;
    std::call_once(installed, [] {
        logging::addRootHandler([](const LogRecord& record) {
            CrashReporter::instance().addBreadcrumb(breadcrumbFor(record));
        });
    });
}

void routeQtMessages()
{
    // The handler is global to the process and replaces the one installed before.
    qInstallMessageHandler(qtMessageHandler);
}

} // namespace qh::core

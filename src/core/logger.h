#pragma once
// Named loggers and the root record stream.
//
// Every source file owns one logger named after the file's base name,
// declared by one line at the top of the file:
//
//   QH_LOGGER("composable_version_state_controller");
//   ...
//   logger.info("cache-load " + textId + timingSuffix(elapsed));
//
// A record at or above the root level is handed, synchronously and in the
// logging call, to every root handler. initRootLogger() sets the root level to
// FINER and installs the one handler the app has: each record becomes a
// crash-report breadcrumb. There is no console output and no log file.
// Logging is safe from any thread.

#include <QString>

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/date_time.h"

namespace qh::core {

enum class LogLevel : int {
    all = 0,
    finest = 300,
    finer = 400,
    fine = 500,
    config = 700,
    info = 800,
    warning = 900,
    severe = 1000,
    shout = 1200,
    off = 2000,
};

// "FINEST", "FINER", ..., "SHOUT" ("ALL" and "OFF" for the bounds).
std::string_view levelName(LogLevel level);

struct LogRecord {
    LogLevel level;
    std::string message;
    std::string loggerName;
    Instant time;
};

using LogHandler = std::function<void(const LogRecord&)>;

class Logger {
public:
    explicit constexpr Logger(std::string_view name) : m_name(name) {}

    constexpr std::string_view name() const { return m_name; }
    bool isLoggable(LogLevel level) const;

    void log(LogLevel level, std::string_view message) const;
    void log(LogLevel level, const QString& message) const;
    void log(LogLevel level, const char* message) const { log(level, std::string_view(message)); }
    void log(LogLevel level, const std::string& message) const { log(level, std::string_view(message)); }

    // A message that is costly to build can be given as a callable; it runs
    // only when the record is published.
    template<typename F>
        requires std::invocable<F&>
    void log(LogLevel level, F&& makeMessage) const
    {
        if (isLoggable(level)) {
            publish(level, toText(makeMessage()));
        }
    }

    template<typename M>
    void finest(M&& m) const { log(LogLevel::finest, std::forward<M>(m)); }
    template<typename M>
    void finer(M&& m) const { log(LogLevel::finer, std::forward<M>(m)); }
    template<typename M>
    void fine(M&& m) const { log(LogLevel::fine, std::forward<M>(m)); }
    template<typename M>
    void config(M&& m) const { log(LogLevel::config, std::forward<M>(m)); }
    template<typename M>
    void info(M&& m) const { log(LogLevel::info, std::forward<M>(m)); }
    template<typename M>
    void warning(M&& m) const { log(LogLevel::warning, std::forward<M>(m)); }
    template<typename M>
    void severe(M&& m) const { log(LogLevel::severe, std::forward<M>(m)); }
    template<typename M>
    void shout(M&& m) const { log(LogLevel::shout, std::forward<M>(m)); }

private:
    void publish(LogLevel level, std::string message) const;
    static std::string toText(std::string s) { return s; }
    static std::string toText(const QString& s) { return s.toStdString(); }

    std::string_view m_name;
};

namespace logging {

void setRootLevel(LogLevel level);
LogLevel rootLevel();

// Adds a handler of the root record stream; the id removes it again.
std::uint64_t addRootHandler(LogHandler handler);
void removeRootHandler(std::uint64_t id);

} // namespace logging

// Root level FINER and the breadcrumb handler; a second call changes nothing.
void initRootLogger();

// Sends Qt's own messages (qDebug, qWarning, ...) into the same stream, under
// the logger named after the message's category ("qt" for the default one).
// QtFatalMsg is published as SHOUT and then aborts, as Qt's own handler does.
void routeQtMessages();

} // namespace qh::core

// One logger per source file, named after the file's base name.
#define QH_LOGGER(name)                                                                            \
    namespace {                                                                                    \
    constexpr ::qh::core::Logger logger{name};                                                     \
    }                                                                                              \
    static_assert(true, "")

#pragma once
// The log lines of the records: an unknown kind read from the service, the
// steps of the render-token estimate. With Qt they are lines of the app's log
// under their own categories (record_log.cpp); the build without Qt writes
// warnings and errors to the standard error stream (record_log_plain.cpp).
//
// Private to the model library.

#include <string>
#include <string_view>
#include <utility>

namespace qh::model::detail {

enum class LogCategory { composableVersion, takeStatus, tokenType };
enum class LogLevel { debug, info, warning, critical };

bool logEnabled(LogCategory category, LogLevel level);
void logLine(LogCategory category, LogLevel level, std::string_view text);

// Makes the line's text only when the line is written.
template <class MakeText>
void log(LogCategory category, LogLevel level, MakeText&& makeText)
{
    if (logEnabled(category, level)) {
        logLine(category, level, std::forward<MakeText>(makeText)());
    }
}

} // namespace qh::model::detail

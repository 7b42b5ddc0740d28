/*
 * Formats record log lines with fprintf. The level filter sits in logEnabled alone, which log()
 * asks before it builds the text.
 */
#include "model/record_log.h"

#include <cstdio>

namespace qh::model::detail {

namespace {

const char* nameOf(LogCategory category)
{
    switch (category) {
    case LogCategory::composableVersion:
        return "ComposableVersion";
    case LogCategory::takeStatus:
        return "take_status";
    case LogCategory::tokenType:
        break;
    }
    return "TokenType";
}

} // namespace

bool logEnabled(LogCategory, LogLevel level)
{
    return level == LogLevel::warning || level == LogLevel::critical;
}

void logLine(LogCategory category, LogLevel level, std::string_view text)
{
    // Expects a level that logEnabled lets through: anything but warning is labelled critical. The
    // precision argument bounds the print, as the view may lack a null terminator.
    std::fprintf(stderr,
                 "%s: %s: %.*s\n",
                 level == LogLevel::warning ? "warning" : "critical",
                 nameOf(category),
                 static_cast<int>(text.size()),
                 text.data());
}

} // namespace qh::model::detail

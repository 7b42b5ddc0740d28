/*
 * Sends the records' log lines to Qt's logging categories. Both public functions find the category
 * through categoryOf, and the level that logEnabled tests is the one whose macro logLine uses, so
 * the early check and the actual write follow the same filter rules.
 */
#include "model/record_log.h"

#include <QLoggingCategory>
#include <QString>

namespace qh::model::detail {

namespace {

Q_LOGGING_CATEGORY(lcComposableVersion, "ComposableVersion")
Q_LOGGING_CATEGORY(lcTakeStatus, "take_status")
Q_LOGGING_CATEGORY(lcTokenType, "TokenType")

const QLoggingCategory& categoryOf(LogCategory category)
{
    // The last case breaks to the final return, so there is a result on each path, and without a
    // default label compilers can warn about an unhandled enumerator.
    switch (category) {
    case LogCategory::composableVersion:
        return lcComposableVersion();
    case LogCategory::takeStatus:
        return lcTakeStatus();
    case LogCategory::tokenType:
        break;
    }
    return lcTokenType();
}

QtMsgType typeOf(LogLevel level)
{
    switch (level) {
    case LogLevel::debug:
        return QtDebugMsg;
    case LogLevel::info:
        return QtInfoMsg;
    case LogLevel::warning:
        return QtWarningMsg;
    case LogLevel::critical:
        break;
    }
    return QtCriticalMsg;
}

} // namespace

bool logEnabled(LogCategory category, LogLevel level)
{
    return categoryOf(category).isEnabled(typeOf(level));
}

void logLine(LogCategory category, LogLevel level, std::string_view text)
{
    const QLoggingCategory& c = categoryOf(category);
    // The view need not end in a null byte, so its length is passed too.
    const QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    switch (level) {
    case LogLevel::debug:
        // noquote stops QDebug from wrapping the QString in quotes and escaping its characters.
        qCDebug(c).noquote() << line;
        break;
    case LogLevel::info:
        qCInfo(c).noquote() << line;
        break;
    case LogLevel::warning:
        qCWarning(c).noquote() << line;
        break;
    case LogLevel::critical:
        qCCritical(c).noquote() << line;
        break;
    }
}

} // namespace qh::model::detail

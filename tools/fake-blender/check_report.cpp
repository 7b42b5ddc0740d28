/*
 * Counts passed and failed checks and writes the output lines to a standard stream and, when a log
 * path is set, to the end of the log file. The check and output methods all go through emitLine();
 * the constructor writes its line to the log alone. finish() derives the exit code from the counts
 * and finishWith() takes one from the caller, and the closing line is written on the first such
 * call.
 */
#include "check_report.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstdio>

namespace qh::fakeblender {

CheckReport::CheckReport(const QStringList& arguments) : m_logPath(qEnvironmentVariable("FAKE_BLENDER_LOG"))
{
    if (m_logPath.isEmpty()) {
        return;
    }
    // Logged as a JSON array, so the borders between arguments stay clear when one holds spaces or
    // quotes.
    QJsonArray argv;
    for (const QString& a : arguments) {
        argv.append(a);
    }
    const QString line = QStringLiteral("invocation argv=%1 cwd=%2 QUORVEL_APP_PORT=%3 QUORVEL_APP_CONNECTION_ID=%4")
                             .arg(QString::fromUtf8(QJsonDocument(argv).toJson(QJsonDocument::Compact)),
                                  QDir::currentPath(),
                                  qEnvironmentVariable("QUORVEL_APP_PORT"),
                                  qEnvironmentVariable("QUORVEL_APP_CONNECTION_ID"));
    QFile file(m_logPath);
    if (file.open(QIODevice::Append | QIODevice::Text)) {
        file.write((line + u'\n').toUtf8());
    }
}

void CheckReport::emitLine(const QString& line, bool toStderr)
{
    // finishWith() compares this with its closing line, so a line on standard error must not
    // replace it.
    if (!toStderr) {
        m_lastLine = line;
    }
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::FILE* stream = toStderr ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed line by line, so a reader on a pipe does not wait for the buffer to fill.
    std::fflush(stream);
    if (!m_logPath.isEmpty()) {
        QFile file(m_logPath);
        if (file.open(QIODevice::Append | QIODevice::Text)) {
            file.write(bytes);
        }
    }
}

void CheckReport::ok(const QString& name)
{
    ++m_passed;
    emitLine(QStringLiteral("ok ") + name);
}

void CheckReport::fail(const QString& name, const QString& reason)
{
    ++m_failed;
    emitLine(QStringLiteral("FAIL %1: %2").arg(name, reason));
}

bool CheckReport::expect(bool condition, const QString& name, const QString& reason)
{
    if (condition) {
        ok(name);
    } else {
        fail(name, reason);
    }
    return condition;
}

void CheckReport::print(const QString& line)
{
    emitLine(line);
}

void CheckReport::warn(const QString& line)
{
    emitLine(line, true);
}

int CheckReport::finishWith(int code)
{
    if (!m_finished) {
        m_finished = true;
        switch (m_ending) {
        case Ending::checkCount:
            emitLine(QStringLiteral("%1 checks ok, %2 failed").arg(m_passed).arg(m_failed));
            break;
        case Ending::blenderQuit:
            // The line may already have been printed as the last output, and then it is not
            // repeated.
            if (m_lastLine != QLatin1String("Blender quit")) {
                emitLine(QStringLiteral("Blender quit"));
            }
            break;
        case Ending::none:
            break;
        }
    }
    bool forced = false;
    // forced is true when the variable holds a whole number; unset or with other text, the given
    // code stands.
    const int forcedCode = qEnvironmentVariableIntValue("FAKE_BLENDER_EXIT_CODE", &forced);
    return forced ? forcedCode : code;
}

int CheckReport::finish()
{
    return finishWith(m_failed == 0 ? 0 : 1);
}

} // namespace qh::fakeblender

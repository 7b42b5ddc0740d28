#pragma once
// Runs the stand-in Blender as a child process while this thread's event
// loop keeps serving the doubles it talks to.

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace qh::fakeblender::test {

struct FakeBlenderResult {
    int exitCode = -1;
    bool crashed = false;
    bool timedOut = false;
    QString out;
    QString err;
    qint64 elapsedMs = 0;

    QStringList lines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
    QStringList failures() const;
    bool hasLine(const QString& line) const { return lines().contains(line); }
    bool hasLineStarting(const QString& prefix) const;
    // Both outputs, for failure messages.
    std::string describe() const { return (out + QStringLiteral("--- stderr ---\n") + err).toStdString(); }
};

// The "blender" link in the stand-in's build folder.
QString fakeBlenderPath();

// Variables set to an empty text are removed from the environment.
FakeBlenderResult runFakeBlender(const QStringList& arguments, const QMap<QString, QString>& environment,
                                 int timeoutMs = 30000, const std::function<void(QProcess&)>& started = {});

} // namespace qh::fakeblender::test

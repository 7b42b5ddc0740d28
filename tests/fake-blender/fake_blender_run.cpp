/*
 * Runs the child program to its end and packs exit state, both outputs and elapsed time into one
 * result. A local event loop waits for the child, so objects on this thread can go on answering
 * it; a single-shot timer bounds the wait. The line helpers then search standard output only.
 */
#include "fake_blender_run.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QTimer>

namespace qh::fakeblender::test {

QStringList FakeBlenderResult::failures() const
{
    QStringList out;
    for (const QString& line : lines()) {
        if (line.startsWith(QStringLiteral("FAIL "))) {
            out.append(line);
        }
    }
    return out;
}

bool FakeBlenderResult::hasLineStarting(const QString& prefix) const
{
    for (const QString& line : lines()) {
        if (line.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

QString fakeBlenderPath()
{
    return QStringLiteral(QH_FAKE_BLENDER_DIR "/blender");
}

FakeBlenderResult runFakeBlender(const QStringList& arguments, const QMap<QString, QString>& environment, int timeoutMs,
                                 const std::function<void(QProcess&)>& started)
{
    // Inherited variables with these two prefixes are dropped before the caller's are added, so
    // the surrounding shell cannot alter a run.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : env.keys()) {
        if (name.startsWith(QStringLiteral("FAKE_BLENDER_")) || name.startsWith(QStringLiteral("QUORVEL_APP_"))) {
            env.remove(name);
        }
    }
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        // Only a null QString removes a variable; an empty but non-null one is set to an empty
        // value.
        if (it.value().isNull()) {
            env.remove(it.key());
        } else {
            env.insert(it.key(), it.value());
        }
    }
    QProcess process;
    process.setProcessEnvironment(env);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    FakeBlenderResult result;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess does not emit finished when the start fails, so this case has to end the loop
    // itself.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            loop.quit();
        }
    });
    // Killing the child makes it emit finished, and that is what ends the loop.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        result.timedOut = true;
        process.kill();
    });
    QElapsedTimer clock;
    clock.start();
    process.start(fakeBlenderPath(), arguments);
    timer.start(timeoutMs);
    if (process.waitForStarted(5000) && started) {
        started(process);
    }
    // A child that has already ended has already emitted finished, and a quit sent before exec is
    // lost, so the loop would never return.
    if (process.state() != QProcess::NotRunning) {
        loop.exec();
    }
    process.waitForFinished(5000);
    result.elapsedMs = clock.elapsed();
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace qh::fakeblender::test

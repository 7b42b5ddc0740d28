#include "blender/blender_process.h"

#include <QCoroFuture>
#include <QFuture>
#include <QProcess>
#include <QPromise>

#include <chrono>
#include <memory>

namespace qh::blender {

QCoro::Task<BlenderOutput> runBlender(QString program, QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Blender's own messages on standard error are not part of the answer.
    process->setStandardErrorFile(QProcess::nullDevice());
    // One promise for both ends: the exit, or a program that cannot start
    // (which has no exit).
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> ended = promise->future();
    promise->start();
    QObject::connect(process.get(), &QProcess::finished, process.get(), [promise] {
        if (!promise->future().isFinished()) {
            promise->finish();
        }
    });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [promise](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart && !promise->future().isFinished()) {
            promise->finish();
        }
    });
    process->start(program, arguments);
    co_await ended;
    if (process->error() == QProcess::FailedToStart) {
        throw BlenderRunError(program.toStdString() + " could not be started: " + process->errorString().toStdString());
    }
    BlenderOutput out;
    out.standardOutput = process->readAllStandardOutput().toStdString();
    out.exitCode = process->exitCode();
    if (process->exitStatus() != QProcess::NormalExit) {
        throw BlenderRunError(program.toStdString() + " crashed", out.standardOutput);
    }
    if (out.exitCode != 0) {
        throw BlenderRunError(program.toStdString() + " exited with code " + std::to_string(out.exitCode),
                              out.standardOutput);
    }
    co_return out;
}

} // namespace qh::blender

#include "blender/blender_process.h"

#include <QCoroProcess>
#include <QProcess>

#include <chrono>
#include <memory>

namespace qh::blender {

QCoro::Task<BlenderOutput> runBlender(QString program, QStringList arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Blender's own messages on standard error are not part of the answer.
    process->setStandardErrorFile(QProcess::nullDevice());
    const bool started = co_await qCoro(*process).start(program, arguments);
    if (!started) {
        throw BlenderRunError(program.toStdString() + " could not be started: " + process->errorString().toStdString());
    }
    co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(-1));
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

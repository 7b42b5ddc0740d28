#include "blender/blender_run.h"

#include "core/files/path_text.h"
#include "core/logger.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define QH_HAVE_EXECINFO 1
#endif

#include <algorithm>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

QH_LOGGER("blender_run");

namespace qh::blender {

namespace {

// The frames that led to the failed start, one per line.
QByteArray currentTrace()
{
#ifdef QH_HAVE_EXECINFO
    void* frames[32];
    const int count = backtrace(frames, 32);
    char** symbols = backtrace_symbols(frames, count);
    QByteArray trace;
    for (int i = 0; i < count; ++i) {
        trace += "#" + QByteArray::number(i) + " " + (symbols ? QByteArray(symbols[i]) : QByteArray("?")) + "\n";
    }
    std::free(symbols);
    return trace;
#else
    return "#0 qh::blender::BlenderRun::start\n";
#endif
}

// Blender processes whose runs ended their bookkeeping while Blender went
// on. Each is let go of once it exits; at the app's exit the list is simply
// left behind, so nothing stops them.
std::vector<QProcess*>& releasedProcesses()
{
    static auto* processes = new std::vector<QProcess*>();
    return *processes;
}

void release(std::unique_ptr<QProcess> owned)
{
    QProcess* process = owned.release();
    releasedProcesses().push_back(process);
    QObject::connect(process, &QProcess::finished, process, [process] {
        std::erase(releasedProcesses(), process);
        process->deleteLater();
    });
}

} // namespace

BlenderRun::BlenderRun(BlenderRunOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_process(std::make_unique<QProcess>())
{}

BlenderRun::~BlenderRun()
{
    // A QProcess destroyed while its program runs kills it; a Blender still
    // running is handed over instead and left to end on its own.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        logger.info("blender-open left running: " + m_options.connectionId.toStdString());
        release(std::move(m_process));
    }
}

void BlenderRun::start()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_APP_PORT"), QString::number(m_options.appPort));
    env.insert(QStringLiteral("QUORVEL_APP_CONNECTION_ID"), m_options.connectionId);
    m_process->setProcessEnvironment(env);
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardInputFile(QProcess::nullDevice());
    logger.finest("writing log to " + m_options.logPath.toStdString());
    m_process->setStandardOutputFile(m_options.logPath, QIODevice::Append);
    m_process->setProgram(m_options.program);
    m_process->setArguments({m_options.sceneFile});
    connect(m_process.get(), &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        // A crash has no exit code of its own; it counts as a failure.
        finish(status == QProcess::NormalExit ? code : (code != 0 ? code : 1));
    });
    connect(m_process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart) {
            return;
        }
        appendToLog("Error in blender-open:\n" + m_process->errorString().toUtf8() + "\n" + currentTrace());
        // Reported from the event loop, as every other end is.
        QTimer::singleShot(0, this, [this] { finish(kStartFailureExitCode); });
    });
    m_process->start();
}

void BlenderRun::terminate()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
    }
}

bool BlenderRun::running() const
{
    return !m_ended;
}

void BlenderRun::appendToLog(const QByteArray& bytes) const
{
    if (bytes.isEmpty()) {
        return;
    }
    logger.finest("writing log to " + m_options.logPath.toStdString());
    QFile file(m_options.logPath);
    // A failed append loses the chunk; the run goes on.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write(bytes);
    }
}

void BlenderRun::finish(int exitCode)
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    logger.info("blender-open result=" + std::to_string(exitCode));
    Q_EMIT ended(exitCode, m_options.logPath);
}

std::optional<QString> settleBlenderRunLog(int exitCode, const QString& tempLog, const QString& keptLog)
{
    const QFileInfo log(tempLog);
    if (exitCode == 0 || (log.exists() && log.size() == 0)) {
        QFile::remove(tempLog);
        return std::nullopt;
    }
    if (log.absoluteFilePath() != QFileInfo(keptLog).absoluteFilePath()) {
        QFile::remove(keptLog);
        if (!QFile::rename(tempLog, keptLog)) {
            logger.severe("error renaming log file " + tempLog.toStdString() + " to " + keptLog.toStdString());
        }
    }
    logger.info("crash script saved to " + keptLog.toStdString());
    if (!QFile::exists(keptLog)) {
        return std::nullopt;
    }
    return keptLog;
}

int removeStaleRunLogs(const std::filesystem::path& logsFolder, std::chrono::hours maxAge,
                       const std::vector<std::filesystem::path>& known)
{
    namespace fs = std::filesystem;
    const auto cutoff = fs::file_time_type::clock::now() - maxAge;
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(logsFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& log = it->path();
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || log.extension() != ".txt") {
            continue;
        }
        const bool followed = std::any_of(known.begin(), known.end(), [&](const fs::path& k) {
            std::error_code same;
            return fs::equivalent(k, log, same);
        });
        const auto written = fs::last_write_time(log, entryError);
        if (followed || entryError || written >= cutoff) {
            continue;
        }
        if (fs::remove(log, entryError)) {
            ++removed;
        } else if (entryError) {
            logger.fine("stale run log " + core::toUtf8(log) + " stays: " + entryError.message());
        }
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        logger.warning("cannot sweep the run logs in " + core::toUtf8(logsFolder) + ": " + ec.message());
    }
    if (removed > 0) {
        logger.info("removed " + std::to_string(removed) + " stale Blender run logs");
    }
    return removed;
}

} // namespace qh::blender

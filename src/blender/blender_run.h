#pragma once
// One Blender opened on a scene. The program path is taken whole (blanks and
// all), the scene file is the only argument, and Blender gets the app's
// environment plus QUORVEL_APP_PORT and QUORVEL_APP_CONNECTION_ID. Standard
// output and error, merged, go straight from Blender to the run's log file
// (no pipe through the app), and standard input is empty. A Blender that
// cannot start ends the run with exit code 257 after "Error in blender-open:",
// a line break, the reason and a trace were written to the log. The end of
// one run touches no other run.
//
// Blender outlives the app: destroying a run (the app quitting) stops
// following it and never stops Blender, so no unsaved work is lost. The log
// therefore lives outside the temporary folder, which the next start empties.

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QProcess;

namespace qh::blender {

inline constexpr int kStartFailureExitCode = 257;

struct BlenderRunOptions {
    QString program;
    QString sceneFile;
    quint16 appPort = 0;
    QString connectionId;
    // Folders::pluginConnectionLogPath(connectionId): created at the start.
    QString logPath;
};

class BlenderRun : public QObject {
    Q_OBJECT
public:
    explicit BlenderRun(BlenderRunOptions options, QObject* parent = nullptr);
    ~BlenderRun() override;

    // Starts Blender and returns at once; ended() follows exactly once, from
    // the event loop (a start failure included).
    void start();
    // Asks this Blender to end (it then goes through ended() like any run).
    void terminate();
    bool running() const;
    const BlenderRunOptions& options() const { return m_options; }

Q_SIGNALS:
    void ended(int exitCode, const QString& logPath);

private:
    void appendToLog(const QByteArray& bytes) const;
    void finish(int exitCode);

    BlenderRunOptions m_options;
    std::unique_ptr<QProcess> m_process;
    bool m_ended = false;
};

// What the end of a run does with its log: code 0 deletes it, and so does
// any code when the run printed nothing (it has no log); any other code keeps
// it at `keptLog` (moved there unless it is already that file) and answers
// that path when the file is there afterwards.
std::optional<QString> settleBlenderRunLog(int exitCode, const QString& tempLog, const QString& keptLog);

// A Blender that outlived the app never has its log settled. At start the
// logs folder is swept: every run log (".txt") last written more than
// `maxAge` ago is removed, except those of the runs named in `known` (the
// runs this app follows). A log that cannot be removed (on Windows, one a
// Blender still holds open) stays. Blocking: call it on a worker. Answers
// how many logs were removed.
inline constexpr std::chrono::hours kStaleRunLogAge{24 * 7};
int removeStaleRunLogs(const std::filesystem::path& logsFolder, std::chrono::hours maxAge,
                       const std::vector<std::filesystem::path>& known);

} // namespace qh::blender

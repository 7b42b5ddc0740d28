// Drives the start-up benchmark: signs the demo creator in once and keeps the
// session where the app keeps it when no credential store answers (the
// owner-only file of its support folder), then starts the app and the bare
// label program in turn, each with QUORVEL_BENCH_MARKS set. Before each start
// it notes the monotonic time, waits for the process's "first_paint" mark and
// ends the process. One unmeasured start of each comes first (the page cache,
// the first refresh of the kept session).
//
// Prints one line per run, "app|label <mark>=<ms after the start> ...".
//
// usage: frame_bench APP LABEL BASE-URL WORK-FOLDER PAIRS

#include "bench_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>

using namespace qh;

namespace {

constexpr int kStartTimeoutMs = 60000;

double monotonicMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::map<std::string, double> readMarks(const QString& file)
{
    std::map<std::string, double> marks;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        return marks;
    }
    for (const QByteArray& line : in.readAll().split('\n')) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        bool ok = false;
        const double ms = parts.size() == 2 ? parts[1].toDouble(&ok) : 0.0;
        if (ok) {
            marks.emplace(parts[0].toStdString(), ms);
        }
    }
    return marks;
}

// One start: the marks relative to the driver's reading just before it.
std::optional<std::map<std::string, double>> runOnce(const QString& program, const QProcessEnvironment& env,
                                                     const QString& marksFile, const QString& logFile)
{
    QFile::remove(marksFile);
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(logFile, QIODevice::Append);
    process.setStandardErrorFile(logFile, QIODevice::Append);
    const double started = monotonicMs();
    process.start(program, {});
    std::map<std::string, double> marks;
    const bool painted = bench::spinUntil(
        [&] {
            if (process.state() == QProcess::NotRunning) {
                return true;
            }
            marks = readMarks(marksFile);
            return marks.count("first_paint") != 0;
        },
        kStartTimeoutMs);
    const bool exitedEarly = process.state() == QProcess::NotRunning;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (!painted || exitedEarly || marks.count("first_paint") == 0) {
        std::fprintf(stderr, "%s did not paint (see %s)\n", qPrintable(program), qPrintable(logFile));
        return std::nullopt;
    }
    for (auto& [name, ms] : marks) {
        ms -= started;
    }
    return marks;
}

void print(const char* side, const std::map<std::string, double>& marks)
{
    std::printf("%s", side);
    for (const auto& [name, ms] : marks) {
        std::printf(" %s=%.3f", name.c_str(), ms);
    }
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: frame_bench APP LABEL BASE-URL WORK-FOLDER PAIRS\n");
        return 2;
    }
    const QString app = args[1];
    const QString label = args[2];
    const QString base = args[3];
    const QString work = QDir(args[4]).absolutePath();
    const int pairs = args[5].toInt();
    if (pairs < 1) {
        std::fprintf(stderr, "PAIRS must be a positive number\n");
        return 2;
    }

    // Both programs get the same fresh home; the app's folders live in it.
    const QString home = work + QStringLiteral("/home");
    const QString data = home + QStringLiteral("/data");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("QUORVEL_SERVICE_URL"), base);
    env.insert(QStringLiteral("FIREBASE_AUTH_EMULATOR_HOST"), QUrl(base).authority());
    // No crash reports, no dialogs; no session bus, so no credential store answers.
    env.insert(QStringLiteral("QUORVEL_CRASH_REPORT_DSN"), QString());
    env.insert(QStringLiteral("QH_NO_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + work + QStringLiteral("/no-bus"));
    const QString marksFile = work + QStringLiteral("/marks.txt");
    env.insert(QStringLiteral("QUORVEL_BENCH_MARKS"), marksFile);

    QNetworkAccessManager nam;
    const bench::SignedIn session = bench::signInSession(nam, base);
    if (session.refreshToken.empty() || session.uid.empty()) {
        std::fprintf(stderr, "the sign-in failed\n");
        return 1;
    }
    if (!bench::keepSession(data + QStringLiteral("/Quorvel Hub/session/sign_in_session.json"), session)) {
        std::fprintf(stderr, "the session cannot be kept\n");
        return 1;
    }

    const QString appLog = work + QStringLiteral("/app.log");
    const QString labelLog = work + QStringLiteral("/label.log");
    if (!runOnce(app, env, marksFile, appLog) || !runOnce(label, env, marksFile, labelLog)) {
        return 1;
    }
    for (int pair = 0; pair < pairs; ++pair) {
        const auto appMarks = runOnce(app, env, marksFile, appLog);
        if (!appMarks) {
            return 1;
        }
        print("app", *appMarks);
        const auto labelMarks = runOnce(label, env, marksFile, labelLog);
        if (!labelMarks) {
            return 1;
        }
        print("label", *labelMarks);
    }
    return 0;
}

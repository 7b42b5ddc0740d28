// quorvel-fake-blender: answers the Blender command lines the app uses and,
// opened on a scene, plays the link add-on over the app's bridge.

#include "blender_commands.h"
#include "check_report.h"
#include "scene_session.h"
#include "security_probe.h"
#include "unix_signals.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

using namespace qh::fakeblender;

constexpr const char* kUsage =
    "usage: blender --version\n"
    "       blender -b --python-expr EXPR [-- ARGS...]\n"
    "       blender SCENE.blend\n"
    "       blender security-probe --port P [--composable-uid U] [--version-uid V] [--save PATH]\n";

// The error line goes to standard error and the log, the usage text to standard error alone. Bad
// arguments give exit code 2, unless the environment forces another.
int usage(CheckReport& report, const QString& why)
{
    report.warn(QStringLiteral("error: ") + why);
    std::fputs(kUsage, stderr);
    return report.finishWith(2);
}

// Reads pairs of flag and value, starts the probe and runs the event loop until it ends. A flag
// given twice keeps its last value.
int securityProbe(CheckReport& report, const QStringList& args)
{
    SecurityProbeOptions options;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& flag = args[i];
        // Tested before the flag is recognised, so an unknown flag at the very end is reported as
        // lacking a value.
        if (i + 1 >= args.size()) {
            return usage(report, QStringLiteral("%1 needs a value").arg(flag));
        }
        const QString value = args[++i];
        if (flag == QLatin1String("--port")) {
            bool ok = false;
            const int port = value.toInt(&ok);
            // 0 is refused here, so after the loop a port of 0 can stand for not given.
            if (!ok || port < 1 || port > 65535) {
                return usage(report, QStringLiteral("--port %1 is no port").arg(value));
            }
            options.port = quint16(port);
        } else if (flag == QLatin1String("--composable-uid")) {
            options.composableUid = value;
        } else if (flag == QLatin1String("--version-uid")) {
            options.versionUid = value;
        } else if (flag == QLatin1String("--save")) {
            options.savePath = value;
        } else {
            return usage(report, QStringLiteral("unknown argument %1").arg(flag));
        }
    }
    if (options.port == 0) {
        return usage(report, QStringLiteral("security-probe needs --port"));
    }
    SecurityProbe probe(report, options);
    probe.start();
    return QCoreApplication::exec();
}

} // namespace

// Picks the mode by the first argument, and the order matters: the known forms come before the
// test for a leading dash, which refuses any other option, and what is left is taken as a scene to
// open.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList all = QCoreApplication::arguments();
    CheckReport report(all);
    const QStringList args = all.mid(1);

    // The whole list is compared, so --version with anything after it falls through to the
    // unknown-argument error.
    if (args == QStringList{QStringLiteral("--version")}) {
        report.setEnding(CheckReport::Ending::none);
        return BlenderCommands::version(report);
    }
    if (args.value(0) == QLatin1String("-b")) {
        // Set before the arguments are checked, so a usage error in this mode also ends with
        // Blender quit.
        report.setEnding(CheckReport::Ending::blenderQuit);
        if (args.value(1) != QLatin1String("--python-expr") || args.size() < 3) {
            return usage(report, QStringLiteral("-b needs --python-expr EXPR"));
        }
        QStringList scriptArguments;
        // For -b --python-expr E -- a b the expression is args[2], the separator is args[3] and
        // the script gets a and b.
        if (args.size() > 3) {
            if (args[3] != QLatin1String("--")) {
                return usage(report, QStringLiteral("unknown argument %1").arg(args[3]));
            }
            scriptArguments = args.mid(4);
        }
        return BlenderCommands::pythonExpression(report, args[2], scriptArguments);
    }
    if (args.value(0) == QLatin1String("security-probe")) {
        return securityProbe(report, args);
    }
    if (args.isEmpty() || args.first().startsWith(u'-')) {
        return usage(report,
                     args.isEmpty() ? QStringLiteral("no arguments")
                                    : QStringLiteral("unknown argument %1").arg(args.first()));
    }
    UnixSignals signals;
    SceneSession session(report, args);
    // Connected before start(), so the session can already receive signals when it begins its
    // work.
    QObject::connect(&signals, &UnixSignals::received, &session, &SceneSession::onSignal);
    session.start();
    return QCoreApplication::exec();
}

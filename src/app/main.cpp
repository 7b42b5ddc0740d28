#include "app/bench_marks.h"
#include "app/desktop_startup.h"
#include "app/startup.h"
#include "bridge/plugin_controller.h"
#include "core/build_info.h"
#include "core/crash_reporter.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/native_crash_handler.h"
#include "media/mpv/mpv_media_library.h"
#include "media/mpv/mpv_player.h"
#include "media/video_controller_manager.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <exception>

QH_LOGGER("main");

namespace {

// Ends the app with `code` from its event loop. Start-up may finish before
// QApplication::exec() runs (no step waits when the options are refused or
// another instance runs), and exec() forgets an exit asked before it.
void exitOnceRunning(int code)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

QCoro::Task<void> start(qh::app::DesktopStartup& steps, QString crashKind)
{
    try {
        const auto outcome =
            co_await qh::app::runMain(steps, qh::auth::FirebaseOptions::fromEnvironment(), qh::core::crashReportDsnSetting());
        if (outcome == qh::app::StartupOutcome::anotherInstanceRuns) {
            exitOnceRunning(0);
        } else if (!crashKind.isEmpty()) {
            // After the app's first turn of the event loop, with the crash reporter running.
            QTimer::singleShot(0, QCoreApplication::instance(), [crashKind] {
                logger.warning("crashing on purpose: " + crashKind.toStdString());
                qh::core::native_crash::crashOnPurpose(crashKind.toStdString());
            });
        }
    } catch (const std::exception& e) {
        // Start-up failed before the crash reporter and the UI existed.
        std::fprintf(stderr, "Quorvel Hub could not start: %s\n", e.what());
        exitOnceRunning(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Everything before this mark is the loader's: the app's libraries and Qt
    // (libmpv loads with the first player).
    qh::app::benchMark("main");
    QApplication app(argc, argv);
    qh::app::benchMark("qt_ready");
    QCoreApplication::setApplicationName(QString::fromUtf8(qh::core::build::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(qh::core::build::kVersion));

    // For tests and scripts: where to write the bridge's port once it listens.
    const QStringList arguments = QCoreApplication::arguments();
    if (const auto at = arguments.indexOf(QStringLiteral("--bridge-port-file")); at >= 0) {
        if (at + 1 >= arguments.size() || arguments[at + 1].isEmpty()) {
            std::fprintf(stderr, "--bridge-port-file needs a file path\n");
            return 2;
        }
        qh::bridge::setBridgePortFile(qh::core::toPath(arguments[at + 1]));
    }
    QString crashKind;
#ifdef QH_TEST_HOOKS
    // For the tests of crash reports: crash once started, the given way.
    if (const auto at = arguments.indexOf(QStringLiteral("--crash-for-test")); at >= 0) {
        static const QStringList kinds{QStringLiteral("segv"), QStringLiteral("abort"), QStringLiteral("terminate")};
        if (at + 1 >= arguments.size() || !kinds.contains(arguments[at + 1])) {
            std::fprintf(stderr, "--crash-for-test needs one of: segv, abort, terminate\n");
            return 2;
        }
        crashKind = arguments[at + 1];
    }
#endif

    // The libmpv players are this executable's alone, so they are filled in here.
    qh::app::Seams seams = qh::app::Seams::desktop();
    seams.videoPlayers = [](qh::core::ProviderContainer& container) {
        container.overrideWith(qh::media::videoPlayerFactoryProvider,
                               [](qh::core::Ref&) { return std::make_unique<qh::media::mpv::MpvPlayerFactory>(); });
    };
    qh::app::DesktopStartup steps({
        .initAuthApp = {},
        .initMediaLibrary = &qh::media::mpv::initMpvMediaLibrary,
        .seams = std::move(seams),
        .lockFile = {},
    });
    auto running = start(steps, crashKind);
    return QApplication::exec();
}

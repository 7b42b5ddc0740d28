#include "app/desktop_startup.h"
#include "app/mpv_media_library.h"
#include "app/startup.h"
#include "core/build_info.h"
#include "core/crash_reporter.h"

#include <QApplication>

#include <cstdio>
#include <exception>

namespace {

QCoro::Task<void> start(qh::app::DesktopStartup& steps)
{
    try {
        const auto outcome =
            co_await qh::app::runMain(steps, qh::auth::FirebaseOptions::fromEnvironment(), qh::core::crashReportDsnSetting());
        if (outcome == qh::app::StartupOutcome::anotherInstanceRuns) {
            QCoreApplication::exit(0);
        }
    } catch (const std::exception& e) {
        // Start-up failed before the crash reporter and the UI existed.
        std::fprintf(stderr, "Quorvel Hub could not start: %s\n", e.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(qh::core::build::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(qh::core::build::kVersion));

    qh::app::DesktopStartup steps({
        .initAuthApp = {},
        .initMediaLibrary = &qh::app::initMpvMediaLibrary,
        .seams = qh::app::Seams::desktop(),
        .lockFile = {},
    });
    auto running = start(steps);
    return QApplication::exec();
}

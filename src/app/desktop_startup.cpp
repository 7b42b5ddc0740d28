/*
 * Carries out the desktop start-up steps and owns what must live as long as the app: the instance
 * lock, the provider container, the account subscription and the root view. Parts that tests or
 * other builds may swap come in through Layers, and an empty layer falls back to a default or is
 * skipped. startCrashReporter() hands the app runner to the event loop, and runApp() builds the
 * container, then the subscription, then the window. The destructor takes these down in reverse.
 */
#include "app/desktop_startup.h"

#include "app/flow_entry.h"
#include "app/root_view.h"
#include "app/services/account_phase.h"
#include "app/services/min_version_wall.h"
#include "app/sse_ui.h"
#include "auth/firebase_options.h"
#include "auth/me_controller.h"
#include "backend/crash/crash_envelope_transport.h"
#include "core/crash_reporter.h"
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/single_instance_lock.h"
#include "core/logger.h"
#include "core/native_crash_handler.h"
#include "ui/theme.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

QH_LOGGER("setup");

namespace qh::app {

DesktopStartup::DesktopStartup(Layers layers) : m_layers(std::move(layers)) {}

DesktopStartup::~DesktopStartup()
{
    // The view and the subscription both use the container, so they go before it. The instance
    // lock is a member released after this body, so it is held until the container is gone.
    m_root.reset();
    m_services.clear();
    m_container.reset();
}

void DesktopStartup::initUiBinding()
{
    // Checked up front because the theme is applied to the application object.
    if (QApplication::instance() == nullptr) {
        throw std::logic_error("the QApplication must exist before start-up");
    }
    ui::theme::apply();
}

void DesktopStartup::initRootLogger()
{
    core::initRootLogger();
    core::routeQtMessages();
}

bool DesktopStartup::acquireSingleInstance()
{
    if (!m_layers.lockFile.empty()) {
        // The lock is held through m_lock for the life of this object; a null result means it was
        // not obtained.
        m_lock = core::SingleInstanceLock::tryAcquire(m_layers.lockFile);
    } else {
        const core::Folders folders(core::Folders::standardRoots());
        m_lock = core::SingleInstanceLock::tryAcquire(folders);
    }
    return m_lock != nullptr;
}

void DesktopStartup::tellAnotherInstanceRuns()
{
    // Being set is enough, even to an empty value. The dialog below blocks until it is dismissed,
    // which would stall an unattended run.
    if (qEnvironmentVariableIsSet("QH_NO_DIALOGS")) {
        return;
    }
    QMessageBox box(QMessageBox::Information, QStringLiteral("Quorvel Hub"),
                    QStringLiteral("Quorvel Hub is already running."), QMessageBox::Ok);
    box.setInformativeText(QStringLiteral("Only one window of the app can be open at a time. "
                                          "Switch to the one that is open."));
    box.exec();
}

// The options are held by reference across the wait, so the caller must keep them alive until the
// task ends.
QCoro::Task<void> DesktopStartup::initAuthApp(const auth::FirebaseOptions& options)
{
    if (m_layers.initAuthApp) {
        co_await m_layers.initAuthApp(options);
    } else {
        co_await checkAuthAppOptions(options);
    }
}

void DesktopStartup::initMediaLibrary()
{
    if (m_layers.initMediaLibrary) {
        m_layers.initMediaLibrary();
    }
}

void DesktopStartup::startCrashReporter(const std::string& dsn, std::function<void()> appRunner)
{
    // No sending thread while reporting is off.
    core::CrashReporter::instance().start(
        dsn, core::Dsn::parse(dsn) ? std::make_shared<backend::crash::CrashEnvelopeTransport>() : nullptr);
    // Native crashes of earlier runs are sent now; this run's are written
    // beside them.
    try {
        // A folder that cannot be resolved or used costs only native crash reporting: the error is
        // logged and the app still starts.
        const core::Folders folders(core::Folders::standardRoots());
        const auto reports = folders.applicationSupportPath() / "crash_reports";
        core::native_crash::deliverPendingReports(reports);
        core::native_crash::install(reports);
    } catch (const core::FileSystemError& e) {
        logger.warning(std::string("native crashes are not reported: ") + e.what());
    }
    // The runner is called once the reporter is ready, not inside this call.
    QTimer::singleShot(0, QApplication::instance(), std::move(appRunner));
}

void DesktopStartup::runApp()
{
    m_container = std::make_unique<core::ProviderContainer>();
    // A missing seam throws here, before any window exists.
    compose(*m_container, m_layers.seams);
    core::ProviderContainer* container = m_container.get();

    // The remote configuration follows the account.
    auto phase = container->read(accountPhaseProvider);
    // Stored as shared_ptr<void>, which still destroys the real type, so the subscription lasts
    // until the destructor clears the list. It also reports the current state on subscribing, so
    // the phase is set before the root view is built.
    m_services.push_back(std::make_shared<core::Watch<auth::MeController>>(container->listen(
        auth::meProvider,
        [phase](const auth::MeState& state) {
            if (state.is<auth::MeAuthenticated>()) {
                phase->set(AccountPhase::authenticated);
            } else if (state.is<auth::MeLoggedOut>()) {
                phase->set(AccountPhase::loggedOut);
            } else {
                phase->set(AccountPhase::other);
            }
        },
        core::Subscribe::withCurrent)));

    m_root = std::make_unique<RootView>(*m_container);
    // Both overlays are in place before the window is first shown, and the flow view takes
    // ownership of them.
    m_root->flowEntry()->setEventChannelWatcher(new SSEUI(*m_container));
    m_root->flowEntry()->setWall(new MinVersionWall(*m_container));
    m_root->show();
}

QCoro::Task<void> checkAuthAppOptions(const auth::FirebaseOptions& options)
{
    validate(options);
    const auto endpoints = auth::FirebaseEndpoints::fromEnvironment();
    logger.fine("authentication app of project " + options.projectId.toStdString() + " at " +
                endpoints.identityToolkit.toStdString());
    // Makes this function a coroutine although it waits for nothing, so a throw from validate()
    // reaches the caller when it awaits the task.
    co_return;
}

} // namespace qh::app

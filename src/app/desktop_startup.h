#pragma once
// The start-up steps of the desktop app: Qt for the UI toolkit, our logger
// and crash reporter, the single-instance lock, and the authentication and
// media layers passed in, so that the process entry point stays small and
// tests can drive the same class with stand-ins.

#include "app/composition_root.h"
#include "app/startup.h"
#include "core/provider.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace qh::core {
class SingleInstanceLock;
}

namespace qh::app {

class RootView;

class DesktopStartup final : public StartupSteps {
public:
    struct Layers {
        // Starts the authentication provider's app; throws when it cannot.
        std::function<QCoro::Task<void>(const auth::FirebaseOptions&)> initAuthApp;
        // The media-playback library's step; throws when it cannot start. The
        // app's only prepares the locale: libmpv loads with the first player.
        std::function<void()> initMediaLibrary;
        // Every seam of the container, installed before the root view reads
        // it (Seams::desktop() in the app; tests replace single pieces).
        Seams seams;
        // Where the single-instance lock lives; the standard folders by default.
        std::filesystem::path lockFile;
    };

    explicit DesktopStartup(Layers layers);
    ~DesktopStartup() override;

    void initUiBinding() override;
    void initRootLogger() override;
    bool acquireSingleInstance() override;
    void tellAnotherInstanceRuns() override;
    QCoro::Task<void> initAuthApp(const auth::FirebaseOptions& options) override;
    void initMediaLibrary() override;
    void startCrashReporter(const std::string& dsn, std::function<void()> appRunner) override;
    void runApp() override;

    core::ProviderContainer* container() const { return m_container.get(); }
    RootView* rootView() const { return m_root.get(); }

private:
    Layers m_layers;
    std::unique_ptr<core::SingleInstanceLock> m_lock;
    std::unique_ptr<core::ProviderContainer> m_container;
    std::vector<std::shared_ptr<void>> m_services; // kept while the app runs
    std::unique_ptr<RootView> m_root; // goes before the container
};

// The authentication layer's start when no provider layer is linked: it
// checks the options and records where sign-in will go.
QCoro::Task<void> checkAuthAppOptions(const auth::FirebaseOptions& options);

} // namespace qh::app

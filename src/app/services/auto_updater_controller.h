#pragma once
// The update check: once per run, 2 s after the main window is first built,
// the JSON appcast of the update feed is compared with the app's build
// number; a newer build hands the XML feed to the updater, which asks the
// user. Every failure ends the check without a word to the user.

#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <memory>

class QNetworkAccessManager;

namespace qh::app {

class AutoUpdaterController {
public:
    // The container must outlive the controller.
    explicit AutoUpdaterController(core::ProviderContainer& container);
    ~AutoUpdaterController();

    // Throws "reasonPhrase=<phrase> body=<body> statusCode=<status>" for an
    // answer other than 200, and the reader's error for a bad appcast.
    QCoro::Task<void> initialize();

private:
    core::ProviderContainer* m_container;
    std::shared_ptr<QNetworkAccessManager> m_network;
    core::AliveToken m_alive;
};

// Kept alive: the main window watches it, so the check starts once per run.
extern const core::Provider<AutoUpdaterController> autoUpdateControllerProvider;

} // namespace qh::app

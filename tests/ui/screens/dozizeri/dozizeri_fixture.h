#pragma once
// The main window against the local service: the app composed from its one
// root, the demo creator's profile loaded over REST and kept current by the
// realtime channel, real holders and cache, and the sign-in played by a
// port whose sign-out does what the auth controller's does.

#include "auth/me_controller.h"
#include "core/clock.h"
#include "core/provider.h"
#include "local_service.h"
#include "support/auth_doubles.h"
#include "support/counting_clock.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/token_sources.h"
#include "ui/screens/dozizeri/dozizeri.h"
#include "ui/screens/sign_in_port.h"

#include <gtest/gtest.h>

#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace qh::test {

class TestSignInPort final : public ui::SignInPort {
public:
    explicit TestSignInPort(std::shared_ptr<auth::MeController> me) : m_me(std::move(me)) {}
    void loginAnonymously(std::chrono::milliseconds) override {}
    void fetchLoginToken(auth::UserRef, std::chrono::milliseconds) override {}
    void fetchAuthToken(auth::UserRef, std::string, std::chrono::milliseconds) override {}
    void loginWithCustomToken(std::string, auth::UserRef, std::chrono::milliseconds) override {}
    // The profile lets go of the account, then the auth state reports it.
    void signOut() override
    {
        ++signOuts;
        m_me->logout();
        setState(auth::AuthState::loggedOut());
    }
    void set(auth::AuthState state) { setState(std::move(state)); }
    int signOuts = 0;

private:
    std::shared_ptr<auth::MeController> m_me;
};

class RecordingNavigator final : public ui::FlowNavigator {
public:
    void enterAuthFlow() override { calls.emplace_back("enterAuthFlow"); }
    void enterDozizeri() override { calls.emplace_back("enterDozizeri"); }
    std::vector<std::string> calls;
};

class DozizeriTest : public ::testing::Test {
protected:
    DozizeriTest();
    void SetUp() override;
    void TearDown() override;

    // The demo creator signed in (profile from the service) and a frame
    // shown in a 1152 x 720 window.
    void signIn();
    ui::Dozizeri& showFrame();
    void closeFrame();

    // Waits (5 s) until the profile holds a network answer that passes `check`.
    bool waitForProfile(const std::function<bool(const model::CreatorFull&)>& check);
    void patchCreator(const core::Json& diff) { service.client().patch("creator", 1, diff); }
    QString screenshot(const QString& name);
    // The holders' load queues have nothing running, waiting or pausing.
    bool loadQueuesIdle();
    // Clicks a widget in the middle, as a user does.
    static void click(QWidget* widget);

    LocalServiceRun service{[] {
        localservice::ServiceOptions options;
        options.heartbeatMs = 600000;
        return options;
    }()};
    TempHome home;
    std::shared_ptr<FixedIdTokenSource> tokens = std::make_shared<FixedIdTokenSource>();
    std::shared_ptr<SettableAuthState> authState = std::make_shared<SettableAuthState>();
    // The app's clock, counting its pending sleeps for the end of a test.
    std::shared_ptr<CountingClock> sleeps = std::make_shared<CountingClock>();
    core::ProviderContainer container;
    std::shared_ptr<auth::MeController> me;
    TestSignInPort* port = nullptr;
    RecordingNavigator navigator;
    std::unique_ptr<QWidget> window;
    ui::Dozizeri* frame = nullptr;
    std::vector<std::shared_ptr<void>> keep;
};

} // namespace qh::test

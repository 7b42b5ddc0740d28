/*
 * Runs the Dev tab in a test window against fake sign-in, profile and package information ports,
 * and checks which of its faces shows: the auth state's name, a spinner, or the panel. The fixture
 * overrides the providers and keeps plain pointers to the fakes; a test opens the tab, then pushes
 * states through those pointers and reads the widgets back. The ID token comes from the local
 * service, and the fake user hands it over at once or only after the shared gate is released.
 * Profile changes and the simulator switch then drive what the panel offers.
 */
#include "auth/me_controller.h"
#include "auth/workspace_selection.h"
#include "fake_ports.h"
#include "settings_fixture.h"
#include "support/account_fakes.h"
#include "support/service_client.h"
#include "ui/screens/settings/dev_tab.h"
#include "ui/widgets/toast_stack.h"

#include <QCoroSignal>
#include <QPushButton>

namespace qh::test {
namespace {

// A Qt signal has no memory: release() resumes only those already waiting, so a later wait needs a
// release of its own.
class TokenGate : public QObject {
    Q_OBJECT
public:
    void release() { Q_EMIT released(); }
Q_SIGNALS:
    void released();
};

// A signed-in user whose ID token arrives when the test says so.
class GatedUser final : public auth::AuthUser {
public:
    // With a null gate, idToken() finishes without suspending; with one, each call waits for the
    // next release.
    GatedUser(std::string token, TokenGate* gate) : m_token(std::move(token)), m_gate(gate) {}
    std::string uid() const override { return "creator-1"; }
    bool isAnonymous() const override { return false; }
    QCoro::Task<std::string> idToken(bool) override
    {
        // Counted before the wait, so a test can see that the token was asked for while the
        // request is still pending.
        ++asked;
        if (m_gate) {
            co_await qCoro(m_gate.data(), &TokenGate::released);
        }
        std::string token = m_token;
        co_return token;
    }
    int asked = 0;

private:
    std::string m_token;
    QPointer<TokenGate> m_gate;
};

// Copies the fake authenticated profile and changes just the flag. The result of as() is
// dereferenced unchecked, so authenticated() has to yield a MeAuthenticated.
auth::MeState creatorProfile(std::shared_ptr<auth::AuthUser> user, bool superCreator)
{
    auth::MeAuthenticated profile = *authenticated(std::move(user)).as<auth::MeAuthenticated>();
    profile.backendData.isSupercreator = superCreator;
    return profile;
}

class DevTabTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The container owns what each factory returns, while the fixture keeps a plain pointer to
        // steer it. These pointers stay null until the factory has run.
        container.overrideWith(ui::signInPortProvider, [this](core::Ref&) {
            auto p = std::make_unique<FakeSignInPort>();
            signIn = p.get();
            return p;
        });
        container.overrideWith(auth::meProvider, [this](core::Ref& ref) {
            auto m = std::make_unique<SettableMe>(ref.container());
            me = m.get();
            return m;
        });
        container.overrideWith(ui::packageInfoPortProvider, [this](core::Ref&) {
            auto p = std::make_unique<SettablePackageInfo>();
            packageInfo = p.get();
            return p;
        });
        // Reading each provider makes its factory run now. Without these reads, packageInfo would
        // still be null at the set() below, and signIn and me when a test first uses them.
        container.read(ui::signInPortProvider);
        container.read(auth::meProvider);
        container.read(ui::packageInfoPortProvider);
        packageInfo->set(packageLoaded("1.4.2", "120"));
        token = service.client().creatorIdToken();
        ASSERT_FALSE(token.empty());
    }
    void TearDown() override
    {
        // A token request still suspended on the gate is resumed while the tab exists, before the
        // tab and then the base fixture are taken down.
        gate.release();
        delete tab;
        UiTest::TearDown();
    }

    // The tab fills the window but is lowered beneath its siblings, so toasts stay on top of it in
    // the screenshots.
    ui::DevTab* openTab()
    {
        tab = new ui::DevTab(container, &window);
        tab->setGeometry(window.rect());
        tab->lower();
        tab->show();
        return tab;
    }
    // Signs the creator in; `superCreator` is the profile's own flag.
    std::shared_ptr<GatedUser> signInCreator(bool superCreator, bool gated = false)
    {
        auto user = std::make_shared<GatedUser>(token, gated ? &gate : nullptr);
        // The profile goes in before the sign-in state, so whatever reacts to the logged-in state
        // already finds the matching profile.
        me->set(creatorProfile(user, superCreator));
        signIn->set(auth::AuthStateLoggedIn{user});
        return user;
    }
    // Even an ungated token comes through a coroutine, so this runs the event loop for up to five
    // seconds rather than checking once.
    bool showsPanel()
    {
        return QTest::qWaitFor([this] { return tab->showing() == ui::DevTab::Showing::panel; }, 5000);
    }
    // Finds the button by its accessible name even when hidden; a null result means it was never
    // built.
    QPushButton* copyButton() { return findNamed<QPushButton>(tab, QStringLiteral("Copy Token")); }
    QAbstractButton* simulatorSwitch()
    {
        return findNamed<QAbstractButton>(tab, QStringLiteral("Similate non-super_creator"));
    }

    LocalServiceRun service;
    std::string token;
    TokenGate gate;
    // These point at objects the container owns; the fixture must not delete them.
    FakeSignInPort* signIn = nullptr;
    SettableMe* me = nullptr;
    SettablePackageInfo* packageInfo = nullptr;
    ui::DevTab* tab = nullptr;
};

TEST_F(DevTabTest, BeforeTheSignInEndsOnlyTheStateNameShows)
{
    const auto anon = anonymousUser();
    const struct {
        auth::AuthState state;
        const char* name;
    } cases[] = {
        {auth::AuthState::uninitialized(), "uninitialized"},
        {auth::AuthStateLoggingInAnonymous{}, "loggingInAnonymous"},
        {auth::AuthStateLoggedInAnonymous{anon}, "loggedInAnonymous"},
        {auth::AuthStateFetchingLoginToken{anon, std::nullopt}, "fetchingLoginToken"},
        {auth::AuthStateWaitingForVerification{anon, "login-token", "login-uid", std::nullopt},
         "waitingForVerification"},
        {auth::AuthStateFetchingAuthToken{anon, "login-uid", std::nullopt}, "fetchingAuthToken"},
        {auth::AuthStateLoggingIn{anon, "custom-token", std::nullopt}, "loggingInWithCustomToken"},
        {auth::AuthState::loggedOut(), "loggedOut"},
    };
    openTab();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signIn->set(c.state);
        // No wait stands between set() and the checks: the tab has to follow the state
        // synchronously.
        EXPECT_EQ(tab->showing(), ui::DevTab::Showing::stateName);
        EXPECT_TRUE(showsText(tab, QString::fromUtf8(c.name)));
        // The result is dereferenced without a null check, so the button must exist, hidden, even
        // while only the state's name shows.
        EXPECT_EQ(copyButton()->isVisible(), false);
    }
    // The loop ends on loggedOut, so the state wanted for the picture is set again.
    signIn->set(auth::AuthStateWaitingForVerification{anon, "login-token", "login-uid", std::nullopt});
    shot(window, QStringLiteral("dev_tab_waiting_for_verification"));
}

TEST_F(DevTabTest, ASpinnerUntilTheTokenIsThereThenThePanel)
{
    openTab();
    auto user = signInCreator(true, /*gated=*/true);
    EXPECT_EQ(tab->showing(), ui::DevTab::Showing::spinner);
    EXPECT_EQ(user->asked, 1);
    shot(window, QStringLiteral("dev_tab_spinner"));

    gate.release();
    ASSERT_TRUE(showsPanel());
    EXPECT_TRUE(showsText(tab, QStringLiteral("Hub Version : ")));
    EXPECT_TRUE(showsText(tab, QStringLiteral("1.4.2 (120)")));
    EXPECT_TRUE(showsText(tab, QStringLiteral("Similate non-super_creator : ")));
    ASSERT_NE(copyButton(), nullptr);
    EXPECT_TRUE(copyButton()->isVisible());
    shot(window, QStringLiteral("dev_tab_panel"));

    // Shown again after being hidden: the token is asked for afresh.
    tab->hide();
    tab->show();
    EXPECT_EQ(tab->showing(), ui::DevTab::Showing::spinner);
    EXPECT_EQ(user->asked, 2);
    // The earlier release was spent on the first request; the second one waits for this emission.
    gate.release();
    EXPECT_TRUE(showsPanel());

    // A sign-out turns the page back to the state's name.
    signIn->set(auth::AuthState::loggedOut());
    EXPECT_EQ(tab->showing(), ui::DevTab::Showing::stateName);
    EXPECT_TRUE(showsText(tab, QStringLiteral("loggedOut")));
}

TEST_F(DevTabTest, CopyTokenPutsTheTokenOnTheClipboardAndSaysSo)
{
    openTab();
    signInCreator(true);
    ASSERT_TRUE(showsPanel());
    copyButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clipboard->writes.empty(); }, 2000));
    // Comparing the whole list also fails if one click writes twice.
    EXPECT_EQ(clipboard->writes, std::vector<QString>{QString::fromStdString(token)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !toasts().toasts().empty(); }, 2000));
    EXPECT_TRUE(showsText(toasts().toasts().front(), QStringLiteral("Token Copied to Clipboard")));
    QTest::qWait(600); // the toast's entrance
    shot(window, QStringLiteral("dev_tab_token_copied"));
}

TEST_F(DevTabTest, TheSwitchFlipsTheFlagAndStaysSwitchable)
{
    openTab();
    signInCreator(true);
    ASSERT_TRUE(showsPanel());
    auto flag = container.read(auth::superCreatorProvider);
    auto simulator = container.read(auth::nonSuperCreatorSimulatorProvider);
    // This is the effective flag: true here from the profile, and false below once the simulator
    // is on, though the profile does not change.
    EXPECT_TRUE(flag->state());

    QTest::mouseClick(simulatorSwitch(), Qt::LeftButton);
    EXPECT_TRUE(simulator->state());
    EXPECT_FALSE(flag->state());
    // The profile itself is still a super-creator: the panel keeps its copy
    // button and the switch, so the simulation can be ended here.
    EXPECT_TRUE(copyButton()->isVisible());
    EXPECT_TRUE(simulatorSwitch()->isChecked());
    QTest::qWait(100);
    shot(window, QStringLiteral("dev_tab_simulating"));

    QTest::mouseClick(simulatorSwitch(), Qt::LeftButton);
    EXPECT_FALSE(simulator->state());
    EXPECT_TRUE(flag->state());

    // The switch follows the value when something else sets it.
    simulator->set(true);
    EXPECT_TRUE(simulatorSwitch()->isChecked());
}

TEST_F(DevTabTest, CopyTokenOnlyWhileTheProfileIsASuperCreator)
{
    openTab();
    signInCreator(false);
    ASSERT_TRUE(showsPanel());
    // The panel itself does not depend on the flag; only the copy button does.
    EXPECT_FALSE(copyButton()->isVisible());
    shot(window, QStringLiteral("dev_tab_not_super_creator"));

    // A refresh that makes the profile a super-creator brings the button.
    const auth::UserRef user = me->state().as<auth::MeAuthenticated>()->firebaseUser;
    // The same user is passed again and the sign-in state is left alone, so the profile's flag is
    // the only thing that can move the button.
    me->set(creatorProfile(user, true));
    EXPECT_TRUE(copyButton()->isVisible());
    // And one that ends it takes the button away before it can be pressed.
    me->set(creatorProfile(user, false));
    EXPECT_FALSE(copyButton()->isVisible());
    EXPECT_TRUE(clipboard->writes.empty());
}

} // namespace
} // namespace qh::test

#include "dev_tab_test.moc"

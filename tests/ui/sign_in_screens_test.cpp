/*
 * Feeds authentication states through fake ports to the sign-in page and the landing page, and
 * checks what they show, which retry a tap makes and which window they ask for. A state set on the
 * fake sign-in port reaches a page through the provider container they share. The navigator
 * records its calls by name and opens nothing, so a test can compare the whole list. The checks
 * read the page right after the state is set, without waiting, except where the QR block has to
 * reveal itself.
 */
#include "ui/fake_ports.h"
#include "ui/screenshot.h"

#include "support/run_task.h"
#include "ui/screens/landing_page.h"
#include "ui/screens/qr_code_login_page.h"
#include "ui/theme.h"
#include "ui/widgets/error_box.h"
#include "ui/widgets/loading_indicator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <string>

namespace {

using namespace qh;
using qh::test::FakePorts;
using qh::test::RecordingNavigator;

class SignInScreens : public ::testing::Test {
protected:
    void SetUp() override { ui::theme::apply(); }

    // The order of these members matters: the ports are built on the container, so it has to be
    // constructed before them and destroyed after them.
    core::ProviderContainer container;
    FakePorts ports{container};
    RecordingNavigator navigator;
};

auth::UserRef anon = test::anonymousUser();

// One row of the state table. A filled errorTitle selects the error box, otherwise qr selects the
// QR block, and a row with neither expects the spinner.
struct ContentCase {
    std::string name;
    auth::AuthState state;
    // Empty for the spinner and for the QR block.
    QString errorTitle;
    QString errorMessage;
    bool qr = false;
    // The call a tap on the error box makes.
    std::string retry;
    // What the retry must pass on from the failed state, such as "lt-1" for fetchAuthToken. It is
    // empty for calls that take nothing from the state but the user.
    std::string retryArgument;
};

// The steps that can fail come in pairs: without an error the row expects the spinner, with one it
// expects the error box. The QR code is the exception, since an expired token carries an error and
// still expects the block.
std::vector<ContentCase> contentCases()
{
    using LTE = auth::LoginTokenError;
    return {
        {"anonymous_loading", auth::AuthStateLoggingInAnonymous{}, {}, {}, false, {}, {}},
        {"anonymous_failed", auth::AuthStateLoggingInAnonymous{auth::AuthError::firebaseError("Auth error: 17020")},
         QStringLiteral("Failed to sign in anonymously"), QStringLiteral("Auth error: 17020"), false,
         "loginAnonymously", {}},
        {"signed_in_anonymously", auth::AuthStateLoggedInAnonymous{anon}, {}, {}, false, {}, {}},
        {"login_token_loading", auth::AuthStateFetchingLoginToken{anon, std::nullopt}, {}, {}, false, {}, {}},
        {"login_token_failed",
         auth::AuthStateFetchingLoginToken{
             anon, LTE::failedToFetchLoginToken("An error occured during when fetching login token: 42")},
         QStringLiteral("Failed to fetch login token"),
         QStringLiteral("An error occured during when fetching login token: 42"), false, "fetchLoginToken", {}},
        {"qr_code", auth::AuthStateWaitingForVerification{anon, "qlogin:token-1", "lt-1", std::nullopt}, {}, {}, true,
         {}, {}},
        {"qr_code_expired", auth::AuthStateWaitingForVerification{anon, "qlogin:token-1", "lt-1", LTE::tokenExpired()},
         {}, {}, true, {}, {}},
        {"auth_token_loading", auth::AuthStateFetchingAuthToken{anon, "lt-1", std::nullopt}, {}, {}, false, {}, {}},
        {"auth_token_failed",
         auth::AuthStateFetchingAuthToken{anon, "lt-1", auth::AuthTokenError::failedToFetchAuthToken("no token")},
         QStringLiteral("Failed to fetch auth token"), QStringLiteral("no token"), false, "fetchAuthToken", "lt-1"},
        {"custom_token_loading", auth::AuthStateLoggingIn{anon, "custom-1", std::nullopt}, {}, {}, false, {}, {}},
        {"custom_token_failed",
         auth::AuthStateLoggingIn{anon, "custom-1", auth::AuthError::unknownError("Exception: boom")},
         QStringLiteral("Failed to sign in with custom token"), QStringLiteral("Exception: boom"), false,
         "loginWithCustomToken", "custom-1"},
        {"signed_out", auth::AuthState::loggedOut(), {}, {}, false, {}, {}},
    };
}

TEST_F(SignInScreens, EachAuthStateShowsItsContentAndItsRetry)
{
    // One page lives through all the rows, so each row also checks that the content of the row
    // before it has been replaced.
    ui::QrCodeLoginPage page(container, navigator);
    page.resize(478, 296);
    page.show();
    for (const auto& c : contentCases()) {
        SCOPED_TRACE(c.name);
        // Cleared before the state is set, so the count of one after the click also proves that
        // the page made no call of its own when the state arrived.
        ports.signIn->calls.clear();
        ports.signIn->set(c.state);
        // Read again for every state, because a change can rebuild the content and leave an older
        // pointer dangling.
        QWidget* content = page.content();
        ASSERT_NE(content, nullptr);
        auto* box = qobject_cast<ui::ErrorBox*>(content);
        auto* qr = qobject_cast<ui::QrBlock*>(content);
        if (!c.errorTitle.isEmpty()) {
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->title(), c.errorTitle);
            // The box adds its hint to the message, so "no token" is shown as "no token", an empty
            // line and "Tap to retry".
            EXPECT_EQ(box->messageText(), c.errorMessage + QStringLiteral("\n\nTap to retry"));
            box->click();
            ASSERT_EQ(ports.signIn->calls.size(), 1u);
            const auto& call = ports.signIn->calls.front();
            EXPECT_EQ(call.what, c.retry);
            EXPECT_EQ(call.argument, c.retryArgument);
            EXPECT_EQ(call.uiDelay, std::chrono::milliseconds(500));
            // The anonymous sign-in is the step that produces the user, so its state has none to
            // hand to the retry.
            if (c.retry != "loginAnonymously") {
                EXPECT_EQ(call.user, anon);
            }
        } else if (c.qr) {
            ASSERT_NE(qr, nullptr);
            EXPECT_EQ(qr->width(), ui::QrBlock::kWidth);
        } else {
            EXPECT_NE(qobject_cast<ui::LoadingIndicator*>(content), nullptr);
        }
        // Nothing but a sign-in moves the flow from this page.
        EXPECT_TRUE(navigator.calls.empty());
        // The block hides its code for the first second. Without this wait the screenshot would
        // show the spinner in its place.
        if (c.qr) {
            ASSERT_TRUE(test::waitUntil([&] { return qr->revealed(); }, std::chrono::seconds(3)));
        }
        QApplication::processEvents();
        test::saveScreenshot(page, QStringLiteral("sign_in_") + QString::fromStdString(c.name));
        // The title stands in for the hidden title bar whatever the state.
        auto* title = page.findChild<QLabel*>(QStringLiteral("title"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QStringLiteral("Quorvel"));
    }
}

TEST_F(SignInScreens, TheQrBlockShowsOnlyTheSpinnerForItsFirstSecondAfterEveryRebuild)
{
    ui::QrCodeLoginPage page(container, navigator);
    page.show();
    ports.signIn->set(auth::AuthStateWaitingForVerification{anon, "qlogin:t", "lt", std::nullopt});
    auto* first = qobject_cast<ui::QrBlock*>(page.content());
    ASSERT_NE(first, nullptr);
    // Checked before any event runs, so the reveal cannot have happened yet.
    EXPECT_FALSE(first->revealed());
    ASSERT_TRUE(test::waitUntil([&] { return first->revealed(); }, std::chrono::seconds(3)));

    // The expired token keeps the same code, but the block is built anew
    // and hides again for a second.
    ports.signIn->set(
        auth::AuthStateWaitingForVerification{anon, "qlogin:t", "lt", auth::LoginTokenError::tokenExpired()});
    auto* second = qobject_cast<ui::QrBlock*>(page.content());
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->revealed());
    auto* caption = second->findChild<QLabel*>(QStringLiteral("caption"));
    ASSERT_NE(caption, nullptr);
    // The caption stays the same for an expired token: the block gives no sign of the expiry in
    // it.
    EXPECT_EQ(caption->text(), QStringLiteral("Scan the QR code with the Quorvel app to sign in."));
}

TEST_F(SignInScreens, TheSignInPageOpensTheMainWindowOnceSignedIn)
{
    // The page is never shown here, so the navigation must not depend on it being visible.
    ui::QrCodeLoginPage page(container, navigator);
    ports.signIn->set(auth::AuthStateFetchingAuthToken{anon, "lt", std::nullopt});
    EXPECT_TRUE(navigator.calls.empty());
    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    // Compares the whole list, so a second enterDozizeri or a call left by the earlier state would
    // fail as well.
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterDozizeri"});
    EXPECT_NE(qobject_cast<ui::LoadingIndicator*>(page.content()), nullptr);
}

TEST_F(SignInScreens, TheLandingPageSendsEachSettledStateToItsWindow)
{
    const struct {
        const char* name;
        auth::AuthState state;
        std::vector<std::string> calls;
    } cases[] = {
        {"uninitialized again", auth::AuthState::uninitialized(), {"enterAuthFlow"}},
        {"signed out", auth::AuthState::loggedOut(), {"enterAuthFlow"}},
        {"anonymous", auth::AuthStateLoggedInAnonymous{anon}, {"enterAuthFlow"}},
        {"signed in", auth::AuthStateLoggedIn{test::fullUser()}, {"enterDozizeri"}},
        {"still signing in", auth::AuthStateLoggingInAnonymous{}, {}},
        {"asking for a token", auth::AuthStateFetchingLoginToken{anon, std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a container, ports and a navigator of its own, so no state or call
        // carries over from the case before.
        core::ProviderContainer local;
        FakePorts fakes(local);
        RecordingNavigator nav;
        ui::LandingPage landing(local, nav);
        // The initial uninitialized state is no answer yet.
        EXPECT_TRUE(nav.calls.empty());
        // Move off uninitialized first, so that going back to it is a change.
        fakes.signIn->set(auth::AuthStateLoggingInAnonymous{auth::AuthError::unknownError("x")});
        // Drops whatever the first move caused, so the list below belongs to c.state alone. The
        // error in that move also makes it differ from the plain AuthStateLoggingInAnonymous in
        // the table, so that row is a change too.
        nav.calls.clear();
        fakes.signIn->set(c.state);
        EXPECT_EQ(nav.calls, c.calls);
    }
}

TEST_F(SignInScreens, TheLandingPageActsOnAStateThatSettledBeforeItWasBuilt)
{
    // Set before the page exists, so no change arrives later: the page has to read the current
    // state while it is being built.
    ports.signIn->set(auth::AuthStateLoggedIn{test::fullUser()});
    ui::LandingPage landing(container, navigator);
    EXPECT_EQ(navigator.calls, std::vector<std::string>{"enterDozizeri"});
    landing.resize(478, 296);
    landing.show();
    QApplication::processEvents();
    test::saveScreenshot(landing, QStringLiteral("landing"));
}

} // namespace

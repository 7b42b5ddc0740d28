// The whole QR-code sign-in against the local service: the provider over the
// auth emulator, the GraphQL login-token operations and the verification
// stream, with the phone app played by the confirm-login hook.

#include "auth/auth_controller.h"
#include "auth/firebase_auth.h"
#include "auth/session_store.h"
#include "auth/sign_in.h"
#include "auth/verification_sse_state_controller.h"
#include "auth/workspace_state_controller.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/rest/service_endpoint.h"
#include "core/files/folders_provider.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "entity/session_scope.h"

#include "local_service.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QElapsedTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace qh::auth {
namespace {

using backend::graphql::AuthStateKind;
using core::Json;
using namespace std::chrono_literals;

// Runs the sign-in as often as a test needs over one service and one home. What outlives a stopRun
// is the session file and the service's own records, so a second startRun behaves like a restart
// of the app.
class SignInFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both variables are set before a test makes its first container, so that what the
        // container creates finds the local service.
        qputenv("QUORVEL_SERVICE_URL", service.baseUrl().toUtf8());
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", QByteArray("127.0.0.1:") + QByteArray::number(service.service().port()));
    }
    void TearDown() override
    {
        // The run ends while the variables still point at the local service.
        stopRun();
        qunsetenv("QUORVEL_SERVICE_URL");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }

    // One run of the app: a container over the same folders and session file.
    void startRun()
    {
        // The recorded kinds belong to one run, so a test can compare the list from its first
        // entry. An earlier run has to be ended with stopRun first, since auth and channel still
        // belong to its container.
        states.clear();
        container = std::make_unique<core::ProviderContainer>();
        test::useFolders(*container, home);
        // Each container gets a new store object over the same path, so a session passes from one
        // run to the next through the file alone.
        container->overrideWith(sessionStoreProvider, [this](core::Ref&) -> std::unique_ptr<SessionStore> {
            return std::make_unique<OwnerOnlyFileSessionStore>(sessionFile());
        });
        installSignIn(*container);
        entity::SessionScope scope;
        scope.addFamily(workspaceStateControllerProvider);
        test::useSessionScope(*container, std::move(scope));
        // Listening with the current value records the state found at the start as well, which is
        // why the expected lists begin with uninitialized.
        auth = container->listen(
            authControllerProvider, [this](const AuthState& s) { states.push_back(s.kind()); },
            core::Subscribe::withCurrent);
        // The root view keeps the channel for the whole run.
        channel = container->watch(verificationSseStateProvider);
    }
    void stopRun()
    {
        // The watches are let go before the container they came from. Events still queued by the
        // run are then handled here, not in the middle of the next one.
        channel.reset();
        auth.reset();
        container.reset();
        QCoreApplication::processEvents();
    }

    // The session subfolder does not exist in a fresh home. The store makes it on the first save,
    // and a test that writes the file itself has to create it.
    std::filesystem::path sessionFile() const { return home.path() / "session" / "session.json"; }
    const AuthState& state() const { return auth->state(); }
    bool waitFor(AuthStateKind kind, std::chrono::milliseconds limit = 10s)
    {
        // This looks at the present state and not at a change, so a kind that is already reached
        // counts at once. The check of auth keeps the condition false when no run is active.
        return test::waitUntil([&] { return auth && state().kind() == kind; }, limit);
    }
    void hook(const char* name, Json body = Json::object()) { service.client().hook(name, body); }
    std::vector<std::string> operationsSent()
    {
        // The log covers the service's requests of every kind. Entries with no operation name, or
        // an empty one, are left out, so what remains are the named GraphQL operations in the
        // order of the log.
        const Json log = service.client().requests();
        std::vector<std::string> ops;
        for (const auto& r : log) {
            if (r.contains("operation") && r["operation"].is_string() && !r["operation"].get<std::string>().empty()) {
                ops.push_back(r["operation"].get<std::string>());
            }
        }
        return ops;
    }
    // Valid just while the state is waitingForVerification, because the result of as is used
    // without a null check. Tests wait for that kind first.
    std::string waitingToken() const { return state().as<AuthStateWaitingForVerification>()->loginToken; }
    // Waits for the verification stream to be connected, so that the push reaches it.
    bool channelConnected()
    {
        return test::waitUntil([&] { return channel && channel->state().is<backend::events::SSEStateConnected>(); },
                               10s);
    }

    // Members are destroyed in reverse order: the watches go before the container, and the
    // container before the service and the home it uses.
    test::TempHome home;
    test::LocalServiceRun service;
    std::unique_ptr<core::ProviderContainer> container;
    core::Watch<AuthController> auth;
    core::Watch<VerificationSSEStateController> channel;
    std::vector<AuthStateKind> states;
};

TEST_F(SignInFlow, WalksTheWholeSequenceThenRestoresTheUserThenSignsOut)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    // Kept as a copy, to be compared after the sign-out with the token of the later wait.
    const std::string firstToken = waitingToken();
    EXPECT_FALSE(firstToken.empty());
    ASSERT_TRUE(channelConnected());
    hook("confirm-login", Json{{"token", firstToken}, {"verified", true}});
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn));

    const std::vector<AuthStateKind> expected = {
        AuthStateKind::uninitialized,     AuthStateKind::loggedOut,
        AuthStateKind::loggingInAnonymous, AuthStateKind::loggedInAnonymous,
        AuthStateKind::fetchingLoginToken, AuthStateKind::waitingForVerification,
        AuthStateKind::fetchingAuthToken,  AuthStateKind::loggingInWithCustomToken,
        AuthStateKind::loggedIn};
    // The whole list is compared, so a skipped, repeated or reordered step fails even when the
    // flow ends signed in.
    EXPECT_EQ(states, expected);
    const UserRef user = state().user();
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->isAnonymous());
    // The REST clients get the signed-in user's token.
    auto rest = container->read(backend::idTokenSourceProvider);
    // The token is asked for through the provider the REST clients use, which shows that they
    // follow the sign-in without being told of it.
    auto token = test::runTask(rest->idToken(), 10s);
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->empty());
    // The kept session is owner-only and holds no ID token, only the refresh token.
    ASSERT_TRUE(std::filesystem::exists(sessionFile()));
    EXPECT_EQ(std::filesystem::status(sessionFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A new run starts signed in, without a new QR code.
    stopRun();
    // Taken between the runs. An equal count after the restart proves that no login token was
    // requested, because that would have added a CreateLoginToken entry.
    const auto sentBefore = operationsSent().size();
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn));
    EXPECT_EQ(states, (std::vector<AuthStateKind>{AuthStateKind::uninitialized, AuthStateKind::loggedIn}));
    EXPECT_EQ(state().user()->uid(), user->uid());
    EXPECT_EQ(operationsSent().size(), sentBefore);

    // Sign-out: anonymous again and a fresh login token.
    states.clear();
    // The list was cleared just before, so its first entry is the state the sign-out itself
    // caused.
    test::runTask(auth->signOut(), 10s);
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    EXPECT_EQ(states.front(), AuthStateKind::loggedOut);
    EXPECT_NE(waitingToken(), firstToken);
    EXPECT_TRUE(state().user()->isAnonymous());
}

TEST_F(SignInFlow, AnotherTokensConfirmationNeverArrivesAndAnExpiryKeepsTheCode)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    // A copy, since the state is replaced when the expiry arrives and the old values are compared
    // with the new ones.
    const auto waiting = *state().as<AuthStateWaitingForVerification>();
    ASSERT_TRUE(channelConnected());

    // Another app's login token, confirmed: the stream's filter names ours,
    // so the service never sends that confirmation here.
    const Json other = service.client().send(QStringLiteral("/graphql"),
                                             {{"operationName", "CreateLoginToken"},
                                              {"query", "mutation CreateLoginToken { x }"},
                                              {"variables", Json::object()}},
                                             "POST",
                                             QByteArray::fromStdString(service.client().anonymousIdToken()));
    const std::string otherToken = other["data"]["createLoginToken"].value("token", std::string());
    // A missing token reads as an empty string and stops the test here, with the answer printed.
    // Otherwise the confirmation below would name no token and the test would prove nothing.
    ASSERT_FALSE(otherToken.empty()) << other.dump();
    ASSERT_NE(otherToken, waiting.loginToken);
    hook("confirm-login", Json{{"token", otherToken}, {"verified", true}});
    // The stream delivers in order: an expiry of our own token after it proves it was seen.
    hook("confirm-login", Json{{"token", waiting.loginToken}, {"verified", false}});
    // The kind stays waitingForVerification through the expiry, so waitFor would return at once.
    // The error is what marks the change.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* w = state().as<AuthStateWaitingForVerification>();
        return w && w->error;
    }));
    const auto* expired = state().as<AuthStateWaitingForVerification>();
    EXPECT_EQ(expired->error->message(), "Token verification expired");
    EXPECT_EQ(expired->loginToken, waiting.loginToken);
    EXPECT_EQ(expired->loginTokenUid, waiting.loginTokenUid);
    // The foreign confirmation was sent first. Had it been delivered, the controller would have
    // entered fetchingAuthToken before the expiry was seen.
    EXPECT_EQ(std::count(states.begin(), states.end(), AuthStateKind::fetchingAuthToken), 0);

    // The channel subscribes again for the same token; a confirmation then proceeds.
    ASSERT_TRUE(channelConnected());
    // This has to wait for the new connection, as a push sent between two subscriptions might
    // reach nobody.
    hook("confirm-login", Json{{"token", waiting.loginToken}, {"verified", true}});
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn));
}

TEST_F(SignInFlow, FailedStepsShowTheirTextsAndRetry)
{
    struct Case {
        const char* name;
        const char* rule;
        AuthStateKind failedIn;
        std::string text;
    };
    // The expected texts follow from the answers. In the first case the error message is itself a
    // JSON record, and its code 42 ends the text. The 503 has no record, so the text ends without
    // a number. In the last, the part before the colon, OPERATION_NOT_ALLOWED, becomes
    // operation-not-allowed.
    const std::vector<Case> cases = {
        {"login token with the service's record",
         R"({"path": "/graphql", "operation": "CreateLoginToken", "status": 200, "content_type": "application/json",
             "body": {"data": null, "errors": [{"message": "{\"message\":\"no tokens\",\"code\":42}"}]}})",
         AuthStateKind::fetchingLoginToken, "An error occured during when fetching login token: 42"},
        {"login token without a record", R"({"path": "/graphql", "operation": "CreateLoginToken", "status": 503})",
         AuthStateKind::fetchingLoginToken, "An error occured during when fetching login token"},
        {"anonymous sign-in refused",
         R"({"path": "/identitytoolkit.googleapis.com/v1/accounts:signUp", "status": 400,
             "body": {"error": {"code": 400, "message": "OPERATION_NOT_ALLOWED : anonymous users are disabled"}}})",
         AuthStateKind::loggingInAnonymous, "Auth error: operation-not-allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hook("reset");
        // The rule must be in place before the run starts, because the run makes these requests by
        // itself and nothing in the test would hold them back.
        hook("fail-next", Json::parse(c.rule));
        startRun();
        // Each step is first entered without an error, so the kind alone would match too early.
        // The text is compared as well, and a state without an error gives an empty string, which
        // matches no case.
        ASSERT_TRUE(test::waitUntil([&] {
            return state().kind() == c.failedIn
                   && state().maybeMap<std::string>(
                       [](const AuthStateFetchingLoginToken& s) { return s.error ? s.error->message() : ""; },
                       [](const AuthStateLoggingInAnonymous& s) { return s.error ? s.error->message() : ""; })
                          == c.text;
        }));
        // The screen's retry: the step without error first, then the answer.
        if (c.failedIn == AuthStateKind::fetchingLoginToken) {
            auto* s = state().as<AuthStateFetchingLoginToken>();
            // The step is started without being awaited, so the next line sees the state it sets
            // before it first suspends. Awaiting it would show just the outcome, and the check
            // that the error is cleared would be lost.
            core::spawn(auth->fetchLoginToken(s->firebaseAnonymousUser, AuthController::kRetryUiDelay), "retry",
                        core::Logger("test"));
            EXPECT_FALSE(state().as<AuthStateFetchingLoginToken>()->error);
        } else {
            core::spawn(auth->loginAnonyously(AuthController::kRetryUiDelay), "retry", core::Logger("test"));
            EXPECT_FALSE(state().as<AuthStateLoggingInAnonymous>()->error);
        }
        // The rule applied to one request only, so the retry goes through and the flow carries on
        // to the wait by itself.
        EXPECT_TRUE(waitFor(AuthStateKind::waitingForVerification));
        stopRun();
        // The anonymous sign-in is kept in this file too. Left in place, it would be restored by
        // the next case, which would then never reach the anonymous sign-in it wants to see fail.
        std::filesystem::remove(sessionFile());
    }
}

TEST_F(SignInFlow, ARejectedCustomTokenKeepsItForTheRetry)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    ASSERT_TRUE(channelConnected());
    // The refusal is set up before the confirmation, since the confirmation starts the exchange
    // and the custom-token sign-in without any further call from the test.
    hook("fail-next",
         Json{{"path", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken"},
              {"status", 400},
              {"body", {{"error", {{"code", 400}, {"message", "INVALID_CUSTOM_TOKEN"}}}}}});
    hook("confirm-login", Json{{"token", waitingToken()}, {"verified", true}});
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* s = state().as<AuthStateLoggingIn>();
        return s && s->error;
    }));
    // Copied, because the retry replaces the state while its token and user are still needed.
    const auto failed = *state().as<AuthStateLoggingIn>();
    EXPECT_EQ(failed.error->message(), "Auth error: invalid-custom-token");
    EXPECT_FALSE(failed.customToken.empty());
    // The custom token is a credential, so the state's text, which may end up in a log, must not
    // contain it.
    EXPECT_EQ(state().toString().find(failed.customToken), std::string::npos);

    // The retry uses the kept token directly. No second confirmation is sent, so reaching loggedIn
    // shows that the failed state held all that was needed.
    test::runTask(auth->loginWithCustomToken(failed.customToken, failed.firebaseAnonymousUser, AuthController::kRetryUiDelay),
                  10s);
    EXPECT_TRUE(waitFor(AuthStateKind::loggedIn));
}

TEST_F(SignInFlow, AnAnswerOvertakenByANewerStepIsDropped)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    const UserRef user = state().user();
    // With a count of 1 just the first of the two requests below is held, for 800 ms, and the
    // second can overtake it.
    hook("hold-next", Json{{"path", "/graphql"}, {"ms", 800}, {"count", 1}});
    // The first request is held; the retry right after it answers first.
    core::spawn(auth->fetchLoginToken(user), "first", core::Logger("test"));
    core::spawn(auth->fetchLoginToken(user), "second", core::Logger("test"));
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    const std::string second = waitingToken();
    QElapsedTimer t;
    t.start();
    // Waits 1200 ms of real time, longer than the 800 ms hold, so the late answer has arrived by
    // the time the token is compared. The result of the wait does not matter.
    test::waitUntil([&] { return t.elapsed() > 1200; }, 3s);
    EXPECT_EQ(waitingToken(), second);
    // One wait comes from the start of the run and one from the second request. If the held answer
    // were applied as well, there would be three.
    EXPECT_EQ(std::count(states.begin(), states.end(), AuthStateKind::waitingForVerification), 2);
}

TEST_F(SignInFlow, AKeptSessionIsSignedInBeforeItsRefreshAnswers)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    ASSERT_TRUE(channelConnected());
    hook("confirm-login", Json{{"token", waitingToken()}, {"verified", true}});
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn));
    const std::string uid = state().user()->uid();
    stopRun();

    // The next run's refresh is held well beyond the moment the state settles.
    hook("hold-next", Json{{"path", "/securetoken.googleapis.com/v1/token"}, {"ms", 3000}, {"count", 1}});
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn, 2500ms));
    EXPECT_EQ(states, (std::vector<AuthStateKind>{AuthStateKind::uninitialized, AuthStateKind::loggedIn}));
    EXPECT_EQ(state().user()->uid(), uid);
    // The refresh is on its way and has not answered: a token asked for now
    // waits for that same answer.
    bool answered = false;
    std::string token;
    // The coroutine reads its captures through this closure object after it resumes, so the
    // closure needs a name and must live until the answer is in. A temporary lambda would be gone
    // by then.
    auto ask = [&]() -> QCoro::Task<void> {
        token = co_await state().user()->idToken();
        answered = true;
    };
    auto asking = ask();
    QCoreApplication::processEvents();
    // The events have been processed once and the refresh is still held, so a token here could
    // only be one that did not wait for it.
    EXPECT_FALSE(answered);
    ASSERT_TRUE(test::waitUntil([&] { return answered; }, 10s));
    EXPECT_FALSE(token.empty());
    const Json log = service.client().requests();
    const auto refreshes = std::count_if(log.begin(), log.end(), [](const Json& r) {
        return r["path"] == "/securetoken.googleapis.com/v1/token";
    });
    // The log spans both runs, yet it holds one refresh: the restored user's own. The token
    // request joined it instead of sending another.
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(state().kind(), AuthStateKind::loggedIn);
}

TEST_F(SignInFlow, AKeptSessionTheServiceNoLongerKnowsStartsAFreshSignIn)
{
    // An output stream does not create missing folders, and no run has made this one yet.
    std::filesystem::create_directories(sessionFile().parent_path());
    std::ofstream(sessionFile()) << R"({"uid":"creator-gone","refresh_token":"rt-unknown","anonymous":false})";
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    // The kept user is shown at once; the refused refresh behind it signs out.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states[1], AuthStateKind::loggedIn);
    EXPECT_EQ(states[2], AuthStateKind::loggedOut);
    // The refused session is forgotten; the file now keeps the new anonymous one.
    std::ifstream kept(sessionFile());
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("rt-unknown"), std::string::npos);
}

TEST_F(SignInFlow, SignOutWinsOverASignInStillOnItsWay)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    ASSERT_TRUE(channelConnected());
    // The hold leaves 600 ms in which the custom-token sign-in is under way, so the sign-out below
    // falls between its request and its answer.
    hook("hold-next",
         Json{{"path", "/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken"}, {"ms", 600}, {"count", 1}});
    hook("confirm-login", Json{{"token", waitingToken()}, {"verified", true}});
    ASSERT_TRUE(waitFor(AuthStateKind::loggingInWithCustomToken));
    test::runTask(auth->signOut(), 10s);
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    // The held answer comes back after the sign-out and changes nothing.
    QElapsedTimer t;
    t.start();
    // 1000 ms is longer than the 600 ms hold, so the late answer has had time to do harm before
    // the state is checked.
    test::waitUntil([&] { return t.elapsed() > 1000; }, 3s);
    EXPECT_EQ(state().kind(), AuthStateKind::waitingForVerification);
    EXPECT_TRUE(state().user()->isAnonymous());
    // The state alone could hide a short sign-in that was undone again. The list would still show
    // it.
    EXPECT_EQ(std::count(states.begin(), states.end(), AuthStateKind::loggedIn), 0);
    // Nor was it kept for the next run.
    stopRun();
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    // Had the late answer written the creator's session to the file, this run would have restored
    // it and recorded loggedIn.
    EXPECT_EQ(std::count(states.begin(), states.end(), AuthStateKind::loggedIn), 0);
}

TEST_F(SignInFlow, AVerificationOutsideTheWaitIsUnhandled)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification));
    // The auth-token request is held for 300 ms, which keeps the state at fetchingAuthToken while
    // the second call is made.
    hook("hold-next", Json{{"path", "/graphql"}, {"ms", 300}, {"count", 1}});
    // Called directly, past the stream, so the service knows of no confirmation. The state changes
    // within the call, which is why the kind can be checked without waiting.
    auth->onLoginTokenUpdate(true);
    ASSERT_EQ(state().kind(), AuthStateKind::fetchingAuthToken);
    // The exception text is built from this state, and the refused call must leave the state as it
    // was.
    const AuthState before = state();
    try {
        auth->onLoginTokenUpdate(true);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "unhandled " + before.toString());
    }
    EXPECT_EQ(state(), before);

    // The token was never confirmed: the service refuses the exchange with its code.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* s = state().as<AuthStateFetchingAuthToken>();
        return s && s->error;
    }));
    // The number at the end comes from the service's refusal, once the held request has been
    // answered.
    EXPECT_EQ(state().as<AuthStateFetchingAuthToken>()->error->message(),
              "An error occured during when fetching auth token: 40101");
}

} // namespace
} // namespace qh::auth

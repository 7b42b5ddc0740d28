// The whole QR-code sign-in with Firebase's own Auth emulator answering every
// auth call and the local service everything else: anonymous sign-up on the
// emulator, the login token from the service, the phone's confirmation, the
// custom token from the service signed in on the emulator, the profile, a
// restart that resumes the kept session, and sign-out.
//
// The emulator is firebase-tools as scripts/install-deps.sh installs it.
// Without Node.js the test is skipped and says so; in CI (CI set) a missing
// emulator is a failure, since CI installs it.

#include "auth/auth_controller.h"
#include "auth/firebase_auth.h"
#include "auth/me_controller.h"
#include "auth/session_store.h"
#include "auth/sign_in.h"
#include "auth/verification_sse_state_controller.h"
#include "auth/workspace_state_controller.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/json.h"
#include "entity/session_scope.h"

#include "local_service.h"
#include "support/run_task.h"
#include "support/test_container.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <csignal>
#include <memory>
#include <set>

#include <sys/types.h>
#include <unistd.h>

namespace qh::auth {
namespace {

using backend::graphql::AuthStateKind;
using core::Json;
using namespace std::chrono_literals;

// The arguments are taken by value so that they live in the coroutine's frame and stay valid
// across the co_await. The HTTP status is not looked at: an empty answer gives a null Json, and a
// body that does not parse gives a discarded one instead of an exception.
QCoro::Task<Json> call(QString url, QByteArray verb, Json body)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    // The reply is declared after the manager, so it is destroyed first and detaches itself from
    // that parent. A default Json body dumps as "null", which is what the GET in servicePaths
    // sends.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, verb, QByteArray::fromStdString(body.dump())));
    co_await qCoro(reply.get()).waitForFinished();
    const QByteArray bytes = reply->readAll();
    co_return bytes.isEmpty() ? Json() : Json::parse(bytes.toStdString(), nullptr, false);
}

bool processGone(pid_t pid)
{
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. A process that
    // has exited but is not yet reaped still counts as present.
    return ::kill(pid, 0) != 0;
}

// The emulator and the local service last for one test, while startRun and stopRun build and drop
// the app's container inside it. What the app wrote under the home folder is therefore still there
// for a second run.
class FirebaseEmulatorSignIn : public ::testing::Test {
protected:
    // A failed assertion or a skip returns from here early, and GoogleTest still calls TearDown.
    // The members must therefore be valid to tear down at every step.
    void SetUp() override
    {
        QProcess start;
        start.start(QStringLiteral(QH_FIREBASE_EMULATOR_SCRIPT),
                    {core::toQString(home.path() / "emulator"), QStringLiteral("demo-quorvel")});
        ASSERT_TRUE(start.waitForFinished(120000)) << "the emulator's start script did not end";
        const QString out = QString::fromUtf8(start.readAllStandardOutput()).trimmed();
        const QString err = QString::fromUtf8(start.readAllStandardError()).trimmed();
        // Exit code 3 ends in a skip, or in a failure when CI is set and the error text mentions
        // firebase-tools. With CI set and another reason in the text, it is still a skip.
        if (start.exitCode() == 3) {
            if (!qEnvironmentVariableIsEmpty("CI") && err.contains(QStringLiteral("firebase-tools"))) {
                FAIL() << "CI must run the Auth emulator test: " << err.toStdString();
            }
            GTEST_SKIP() << "Firebase Auth emulator test skipped: " << err.toStdString();
        }
        ASSERT_EQ(start.exitCode(), 0) << err.toStdString();
        const QStringList ready = out.split(QLatin1Char(' '));
        ASSERT_EQ(ready.size(), 3) << out.toStdString();
        emulatorHost = QStringLiteral("127.0.0.1:") + ready[1];
        emulatorPid = ready[2].toInt();

        localservice::ServiceOptions options;
        options.authEmulator = emulatorHost;
        service = std::make_unique<localservice::LocalService>(options);
        service->start(0);
        // Both variables must be set before startRun builds a container. They apply to the whole
        // process, so TearDown unsets them for the tests that follow.
        qputenv("QUORVEL_SERVICE_URL", service->baseUrl().toUtf8());
        qputenv("FIREBASE_AUTH_EMULATOR_HOST", emulatorHost.toUtf8());
    }
    void TearDown() override
    {
        // The app goes first, while the service and the emulator can still answer it.
        stopRun();
        qunsetenv("QUORVEL_SERVICE_URL");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
        // The pid stays 0 when no emulator was started, and kill with pid 0 would signal the
        // test's own process group.
        if (emulatorPid > 0) {
            ::kill(emulatorPid, SIGTERM);
            if (!test::waitUntil([&] { return processGone(emulatorPid); }, 15s)) {
                ::kill(emulatorPid, SIGKILL);
            }
        }
    }

    void startRun()
    {
        // The restart check compares the whole list, so each run has to begin with an empty one.
        states.clear();
        container = std::make_unique<core::ProviderContainer>();
        test::useFolders(*container, home);
        // The session file lies in the fixture's home, not in the container, so the next run's
        // store opens the same file.
        container->overrideWith(sessionStoreProvider, [this](core::Ref&) -> std::unique_ptr<SessionStore> {
            return std::make_unique<OwnerOnlyFileSessionStore>(home.path() / "session" / "session.json");
        });
        installSignIn(*container);
        entity::SessionScope scope;
        scope.addFamily(workspaceStateControllerProvider);
        test::useSessionScope(*container, std::move(scope));
        me = container->watch(meProvider);
        // withCurrent also reports the state held at subscription, which is why a run's list
        // begins with uninitialized.
        auth = container->listen(
            authControllerProvider, [this](const AuthState& s) { states.push_back(s.kind()); },
            core::Subscribe::withCurrent);
        channel = container->watch(verificationSseStateProvider);
    }
    void stopRun()
    {
        // The watches are released before the container they came from. A second call finds
        // everything empty, as when TearDown follows a test that never started a run.
        channel.reset();
        auth.reset();
        me.reset();
        container.reset();
        QCoreApplication::processEvents();
    }

    const AuthState& state() const { return auth->state(); }
    // This looks at the present state only, so a state that is quickly left can be missed; the
    // states list keeps those.
    bool waitFor(AuthStateKind kind) { return test::waitUntil([&] { return auth && state().kind() == kind; }, 20s); }
    bool profileLoaded()
    {
        // A profile from the cache is not enough: the wait goes on until the one with isCache
        // false replaces it.
        return test::waitUntil(
            [&] {
                const auto* a = me->state().as<MeAuthenticated>();
                return a && !a->isCache;
            },
            20s);
    }
    bool channelConnected()
    {
        return test::waitUntil([&] { return channel && channel->state().is<backend::events::SSEStateConnected>(); },
                               20s);
    }
    Json hook(const char* name, Json body = Json::object())
    {
        return test::runTask(
            call(service->baseUrl() + QStringLiteral("/_test/") + QString::fromUtf8(name), "POST", std::move(body)), 10s);
    }
    // The paths the local service was asked for.
    std::set<std::string> servicePaths()
    {
        const Json log = test::runTask(call(service->baseUrl() + QStringLiteral("/_test/requests"), "GET", Json()), 10s);
        std::set<std::string> paths;
        for (const auto& r : log) {
            paths.insert(r["path"].get<std::string>());
        }
        return paths;
    }

    // Members are destroyed in reverse order, so the watches go before the container, the
    // container before the service, and the home folder last.
    test::TempHome home;
    QString emulatorHost;
    pid_t emulatorPid = 0;
    std::unique_ptr<localservice::LocalService> service;
    std::unique_ptr<core::ProviderContainer> container;
    core::Watch<MeController> me;
    core::Watch<AuthController> auth;
    core::Watch<VerificationSSEStateController> channel;
    std::vector<AuthStateKind> states;
};

TEST_F(FirebaseEmulatorSignIn, QrCodeSignInResumeAndSignOut)
{
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification)) << state().toString();
    const UserRef anonymous = state().user();
    ASSERT_TRUE(anonymous && anonymous->isAnonymous());
    // The copy serves twice: it names the login to confirm, and the last check compares the new
    // token with it.
    const std::string loginToken = state().as<AuthStateWaitingForVerification>()->loginToken;
    ASSERT_TRUE(channelConnected());
    hook("confirm-login", Json{{"token", loginToken}, {"verified", true}});
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn)) << state().toString();

    const UserRef creator = state().user();
    EXPECT_FALSE(creator->isAnonymous());
    // The emulator's user of the service's custom token: the demo creator.
    EXPECT_EQ(creator->uid(), "firebase-demo-creator");
    ASSERT_TRUE(profileLoaded()) << me->state().toString();
    EXPECT_EQ(me->state().as<MeAuthenticated>()->backendData.username, "demo");

    // Every auth call went to the emulator, none to the stand-in.
    for (const auto& path : servicePaths()) {
        EXPECT_EQ(path.find("googleapis.com"), std::string::npos) << path;
    }

    // A restart resumes the kept session: the emulator refreshes it.
    stopRun();
    startRun();
    ASSERT_TRUE(waitFor(AuthStateKind::loggedIn)) << state().toString();
    // The exact list shows that no waitingForVerification came in between, so the resumed run
    // never asked for a new QR code.
    EXPECT_EQ(states, (std::vector<AuthStateKind>{AuthStateKind::uninitialized, AuthStateKind::loggedIn}));
    EXPECT_EQ(state().user()->uid(), "firebase-demo-creator");
    ASSERT_TRUE(profileLoaded()) << me->state().toString();
    const std::string token = test::runTask(state().user()->idToken(), 20s);
    // A JWT is header.payload.signature, so with an empty signature the text ends at the second
    // dot, as in "aaa.bbb.".
    EXPECT_EQ(token.back(), '.'); // the emulator's tokens are unsigned

    // Sign-out: a fresh anonymous user of the emulator and a new QR code.
    states.clear();
    test::runTask(auth->signOut(), 20s);
    ASSERT_TRUE(waitFor(AuthStateKind::waitingForVerification)) << state().toString();
    // loggedOut is only passed through on the way to the new QR code, so it is read from the
    // recorded states, not from the present one.
    EXPECT_EQ(states.front(), AuthStateKind::loggedOut);
    EXPECT_TRUE(state().user()->isAnonymous());
    EXPECT_NE(state().user()->uid(), anonymous->uid());
    EXPECT_NE(state().as<AuthStateWaitingForVerification>()->loginToken, loginToken);
}

} // namespace
} // namespace qh::auth

// The verification channel against a raw event server, on a clock that
// moves only when the test says, with the provider and the login-token
// operations played by fakes.

#include "auth/auth_controller.h"
#include "auth/firebase_auth.h"
#include "auth/login_token_repository.h"
#include "auth/verification_sse_state_controller.h"
#include "core/clock.h"
#include "core/json.h"

#include "support/fake_event_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrlQuery>

#include <memory>

namespace qh::auth {
namespace {

namespace events = backend::events;
namespace graphql = backend::graphql;
using core::Json;
using namespace std::chrono_literals;

// A user whose ID token is derived from its uid, for example id-token-of-anon-1. The argument of
// idToken is ignored, so each request gives the same text.
class FakeUser final : public AuthUser {
public:
    FakeUser(std::string uid, bool anonymous) : m_uid(std::move(uid)), m_anonymous(anonymous) {}
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return m_anonymous; }
    QCoro::Task<std::string> idToken(bool) override { co_return std::string("id-token-of-") + m_uid; }

private:
    std::string m_uid;
    bool m_anonymous;
};

class FakeAuth final : public FirebaseAuth {
public:
    // A user is published from the start, so the controller finds an anonymous user and can go
    // straight on to the login token.
    FakeAuth() { publishUser(std::make_shared<FakeUser>("anon-1", true)); }
    QCoro::Task<void> signInAnonymously() override
    {
        publishUser(std::make_shared<FakeUser>("anon-2", true));
        co_return;
    }
    QCoro::Task<void> signInWithCustomToken(std::string customToken) override
    {
        // The token is accepted whatever it is, and the creator is published before the task ends,
        // so listeners learn of the user through the provider and not from the task's result.
        customTokens.push_back(customToken);
        publishUser(std::make_shared<FakeUser>("creator-1", false));
        co_return;
    }
    QCoro::Task<void> signOut() override
    {
        publishUser(nullptr);
        co_return;
    }
    std::vector<std::string> customTokens;
};

// Answers both login-token operations at once with fixed data, so the wait is always for uid lt-1.
// The colon and the ampersand in the token are there to test how the channel escapes it in a URL.
class FakeLoginTokens final : public LoginTokenRepository {
public:
    QCoro::Task<graphql::OperationResponse> createLoginToken() override
    {
        graphql::OperationResponse r;
        r.dataSource = graphql::DataSource::network;
        r.data = Json::parse(R"({"__typename": "Mutation", "createLoginToken": {"__typename": "LoginToken",
            "uid": "lt-1", "verified": false, "token": "qlogin:tok&1", "created_at": "2026-01-01T00:00:00Z",
            "updated_at": null}})");
        co_return r;
    }
    QCoro::Task<graphql::OperationResponse> generateAuthToken(std::string uid) override
    {
        // The uid is recorded before the answer, so a test can tell which token was exchanged and
        // also that none was.
        exchanged.push_back(uid);
        graphql::OperationResponse r;
        r.dataSource = graphql::DataSource::network;
        r.data = Json::parse(R"({"__typename": "Mutation", "generateAuthToken": {"__typename": "AuthTokenResponse",
            "custom_firebase_token": "custom-1"}})");
        co_return r;
    }
    std::vector<std::string> exchanged;
};

// Brings the real controller and channel to their wait before each test, with one unanswered
// connection at the event server. Time for the channel moves through the manual clock, while the
// network and the waits of the tests run in real time.
class VerificationChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the container makes the channel, so that its first connection already goes to
        // the fake server.
        qputenv("QUORVEL_REALTIME_URL", server.baseUrl().toUtf8());
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            auto c = std::make_unique<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
            // The container owns the clock and the test keeps a plain pointer to move it. It stays
            // null until the provider is first read, which is why TearDown checks it. The pointer
            // to the fake repository below is obtained in the same way.
            clock = c.get();
            return c;
        });
        container.overrideWith(firebaseAuthProvider, [](core::Ref&) -> std::unique_ptr<FirebaseAuth> {
            return std::make_unique<FakeAuth>();
        });
        container.overrideWith(loginTokenRepositoryProvider, [this](core::Ref&) -> std::unique_ptr<LoginTokenRepository> {
            auto r = std::make_unique<FakeLoginTokens>();
            tokens = r.get();
            return r;
        });
        auth = container.watch(authControllerProvider);
        channel = container.watch(verificationSseStateProvider);
        ASSERT_TRUE(test::waitUntil([&] { return auth->state().is<AuthStateWaitingForVerification>(); }, 5s));
        // The channel of the wait has asked; every test counts from here.
        ASSERT_TRUE(connections(1));
    }
    void TearDown() override
    {
        // The watches go first, so that the waits ended by the clock below do not act for a
        // channel still in use. An hour is far beyond the waits the tests meet.
        channel.reset();
        auth.reset();
        // Waits still pending on the clock end now, in the disposed holders.
        if (clock != nullptr) {
            clock->advance(std::chrono::hours(1));
        }
        qunsetenv("QUORVEL_REALTIME_URL");
    }

    // Counts the requests since the server started, including the one from SetUp, and is met by
    // more than n as well. Where an extra connection would be wrong, the tests compare the size
    // exactly.
    bool connections(std::size_t n) { return test::waitUntil([&] { return server.heads.size() >= n; }, 5s); }
    // Lets real time pass without moving the fake clock. A check that something did not happen
    // needs this, since a wrong request would otherwise still be on its way when the count is
    // read.
    void settle(int ms = 60)
    {
        QElapsedTimer t;
        t.start();
        test::waitUntil([&] { return t.elapsed() > ms; }, 2s);
    }
    // Null in any state other than an error. It points into the current state, so it is fetched
    // anew for each use.
    const events::SSEStateError* error() const { return channel->state().as<events::SSEStateError>(); }
    bool waitForError(bool max)
    {
        // The flag tells an error that will be retried (false) from the final one after the last
        // attempt (true).
        return test::waitUntil([&] { return error() && error()->maxAttemptsReached == max; }, 5s);
    }
    // Sends the headers, one connection event and a blank line, after which the tests expect the
    // channel to be connected and its silence to be timed. It is static so that handlers can call
    // it without holding the fixture.
    static void heartbeatStream(QTcpSocket* socket)
    {
        test::FakeEventServer::openStream(socket);
        socket->write("event: rig.connection.create\ndata: {\"type\":\"rig.connection.create\",\"data\":"
                      "{\"connection_token\":\"c\"},\"id\":\"1\",\"source\":\"s\",\"specversion\":\"1.0\",\"time\":\"t\"}\n\n");
        socket->write("\n");
        socket->flush();
    }

    // Declared before the container, so the server is still there while the container and its
    // connections are taken down.
    test::FakeEventServer server;
    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    FakeLoginTokens* tokens = nullptr;
    core::Watch<AuthController> auth;
    core::Watch<VerificationSSEStateController> channel;
};

TEST_F(VerificationChannel, SubscribesForTheTokenWithoutCredentialsInTheHeaders)
{
    ASSERT_TRUE(connections(1));
    const QByteArray head = server.heads[0];
    // The request line has the form "GET target HTTP/1.1". Skipping four characters drops the
    // method and its space, and the length is reduced by the same four.
    const QByteArray target = head.mid(4, head.indexOf(" HTTP/1.1") - 4);
    const QUrl url(server.baseUrl() + QString::fromUtf8(target));
    EXPECT_EQ(url.path(), QStringLiteral("/_rig/v1/connection/sse"));
    // Decoding gives back the exact JSON only if the ampersand in the token was escaped. A bare
    // one would end the parameter in the middle of qlogin:tok&1.
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("subscriptions"), QUrl::FullyDecoded).toStdString(),
              R"([{"eventType":"login-token-update","oneOf":[{"correlation_id":"lt-1","login_token":"qlogin:tok&1"}]}])");
    // Header names do not depend on case, so the head is lowered before the search.
    EXPECT_FALSE(head.toLower().contains("authorization"));
    EXPECT_TRUE(head.toLower().contains("accept: text/event-stream"));
    // No handler is set and nothing was answered, so the request alone must not count as
    // connected.
    EXPECT_TRUE(channel->state().is<events::SSEStateConnecting>());
}

TEST_F(VerificationChannel, BacksOffOnFailuresThenGivesUp)
{
    for (int status : {500, 401}) {
        SCOPED_TRACE(status);
        server.handler = [status](QTcpSocket* s, const QByteArray&) { test::FakeEventServer::answerStatus(s, status); };
        container.invalidate(verificationSseStateProvider); // a fresh controller, counter at 0
        // The number of connections once the new controller has made its first. In the first round
        // SetUp left one, so this is 2. Five retries bring it to 7, and the second round starts
        // from 8.
        const std::size_t first = server.heads.size() + 1;
        ASSERT_TRUE(connections(first));
        for (int attempt = 1; attempt <= 5; ++attempt) {
            SCOPED_TRACE(attempt);
            ASSERT_TRUE(waitForError(false));
            // The failure is counted before the wait begins, so the first error already shows 1.
            ASSERT_EQ(channel->retryCount(), attempt);
            // The wait doubles with each attempt: 100 << 1 is 200 ms, then 400, 800, 1600 and 3200
            // ms.
            const auto wait = std::chrono::milliseconds(100 << attempt);
            // Stops one millisecond short, where no retry may have been made. The single
            // millisecond added further down must then be enough to cause it, which pins the wait
            // from both sides.
            clock->advance(wait - 1ms);
            settle();
            EXPECT_EQ(server.heads.size(), first + attempt - 1) << "retried before its wait was over";
            clock->advance(1ms);
            ASSERT_TRUE(connections(first + attempt));
        }
        // The first try and five retries have failed, and this sixth failure is final.
        ASSERT_TRUE(waitForError(true));
        EXPECT_EQ(error()->message, "Failed to connect to Quorvel");
        // Longer than the longest wait of 3200 ms, so a retry still planned would show up in the
        // count.
        clock->advance(60s);
        settle();
        EXPECT_EQ(server.heads.size(), first + 5);
        EXPECT_TRUE(auth->state().is<AuthStateWaitingForVerification>()); // the QR code stays
    }
}

TEST_F(VerificationChannel, AHeartbeatResetsTheCountAndItsLossReconnects)
{
    ASSERT_TRUE(connections(1)); // the first one was not answered yet; cut it
    int n = 0;
    // The request from SetUp arrived before this handler was set and is not counted here. So n is
    // 1 for the retry, which gets a live stream, and each later request is refused.
    server.handler = [&n](QTcpSocket* s, const QByteArray&) {
        ++n;
        if (n == 1) {
            heartbeatStream(s);
        } else {
            test::FakeEventServer::answerStatus(s, 500);
        }
    };
    test::FakeEventServer::answerStatus(server.sockets[0], 500);
    ASSERT_TRUE(waitForError(false));
    // The first wait, 100 << 1 ms, after the cut connection raised the count to 1.
    clock->advance(200ms);
    ASSERT_TRUE(connections(2));
    ASSERT_TRUE(test::waitUntil([&] { return channel->state().is<events::SSEStateConnected>(); }, 5s));
    EXPECT_EQ(channel->retryCount(), 0);

    // Thirty silent seconds after the heartbeat: a fresh connection for the same token.
    const auto* before = channel.get();
    // 29 seconds are within the limit and must change nothing. The one second added below
    // completes the thirty.
    clock->advance(29s);
    settle();
    EXPECT_EQ(server.heads.size(), 2u);
    clock->advance(1s);
    ASSERT_TRUE(connections(3));
    // The loss of the heartbeat replaces the controller instead of reconnecting within it, and the
    // watch follows to the new one.
    EXPECT_NE(channel.get(), before);
    EXPECT_EQ(channel->loginTokenUid(), "lt-1");
    // Both sides are cut at the space after the target, so method and full URL, with the
    // subscription in it, have to be the same while other headers may differ.
    EXPECT_EQ(server.heads[2].left(server.heads[2].indexOf(' ', 4)), server.heads[0].left(server.heads[0].indexOf(' ', 4)));

    // The new controller starts again from the first wait.
    ASSERT_TRUE(waitForError(false));
    // The replacement's request was refused with 500. A count of 1 shows that it began at zero.
    EXPECT_EQ(channel->retryCount(), 1);
    clock->advance(200ms);
    EXPECT_TRUE(connections(4));
}

TEST_F(VerificationChannel, ACutStreamIsRetriedAndNoWatchdogRunsBeforeAHeartbeat)
{
    ASSERT_TRUE(connections(1));
    test::FakeEventServer::openStream(server.sockets[0]);
    // Waits until the headers have left the server's buffer, so the clock moves on an opened
    // stream and not on one still being written.
    ASSERT_TRUE(test::waitUntil([&] { return server.sockets[0]->bytesToWrite() == 0; }, 5s));
    clock->advance(60s); // silent, but no heartbeat came: no watchdog
    settle();
    EXPECT_EQ(server.heads.size(), 1u);
    // The server closes the stream without an error status, and this must be handled as a failure
    // with the usual first wait of 200 ms.
    server.sockets[0]->disconnectFromHost();
    ASSERT_TRUE(waitForError(false));
    clock->advance(200ms);
    EXPECT_TRUE(connections(2));
}

TEST_F(VerificationChannel, RoutesEventsAndHandsOnlyTheVerifiedFlagToTheController)
{
    server.handler = [](QTcpSocket* s, const QByteArray&) { heartbeatStream(s); };
    // The connection from SetUp was made before the handler existed and stays unanswered, so a new
    // controller is needed to get a stream.
    container.invalidate(verificationSseStateProvider);
    ASSERT_TRUE(test::waitUntil([&] { return channel->state().is<events::SSEStateConnected>(); }, 5s));
    auto frame = [](const char* json) { return QByteArray("event: e\ndata: ") + json + "\n\n"; };
    // A whole envelope of the login-token kind around `data`.
    auto update = [&frame](const char* data) {
        return frame((std::string(R"({"type":"login-token-update","id":"1","source":"s","specversion":"1.0","data":)")
                      + data + "}")
                         .c_str());
    };
    server.sendToAll(
        frame(R"({"type":"rig.subscriptions_set","data":[],"id":"1","source":"s","specversion":"1.0","time":"t"})"));
    server.sendToAll(frame("not json"));
    server.sendToAll(frame(R"({"type":"no-such-event"})"));
    server.sendToAll(frame(R"({"type":"take-full-update"})"));
    // The right kind of event, but without the verified flag, so it must not be read as a
    // confirmation or as an expiry.
    server.sendToAll(update(R"({"correlation_id":"lt-1","uid":"lt-1"})"));
    // A well-formed event of a kind this channel does not handle.
    server.sendToAll(frame(
        R"({"type":"creator-delta-update","id":"1","source":"s","specversion":"1.0","data":{"owner_id":1,"result_diff":{}}})"));
    // The frames are sent one after another on the stream, so a single longer pause covers them
    // all.
    settle(200);
    // None of these moved anything, and the connection is still open.
    EXPECT_TRUE(channel->state().is<events::SSEStateConnected>());
    EXPECT_TRUE(auth->state().is<AuthStateWaitingForVerification>());
    // No exchange was started either, which the controller's state alone might not show if it had
    // already returned to the wait.
    EXPECT_TRUE(tokens->exchanged.empty());
    // A guarded pointer, as the server may delete the socket once the channel closes it. It then
    // reads as null, which the last check accepts as closed.
    const QPointer<QTcpSocket> stream = server.sockets.back();

    // The stream's filter names the token, so the update is ours whatever
    // its uid and correlation id say (here the creator's uid).
    server.sendToAll(update(R"({"correlation_id":"corr-7","uid":"creator-1","verified":true})"));
    ASSERT_TRUE(test::waitUntil([&] { return auth->state().is<AuthStateLoggedIn>(); }, 5s));
    // The exchange uses lt-1, the uid of the token being waited for, and not creator-1 or corr-7
    // from the event.
    EXPECT_EQ(tokens->exchanged, std::vector<std::string>{"lt-1"});
    // Out of the wait, the channel is idle and its stream is closed.
    EXPECT_TRUE(channel->state().is<events::SSEStateUninitialized>());
    EXPECT_TRUE(channel->loginToken().empty());
    EXPECT_TRUE(test::waitUntil([&] { return !stream || stream->state() != QAbstractSocket::ConnectedState; }, 5s));
}

} // namespace
} // namespace qh::auth

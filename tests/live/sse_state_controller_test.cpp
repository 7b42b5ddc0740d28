// The realtime channel against a raw event server, on a clock that moves
// only when the test says, with the profile and the owners played by the
// test (live_test_support.h).

#include "live/sse_state_controller.h"

#include "auth/workspace_selection.h"
#include "backend/events/sse_event.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "core/crash_reporter.h"
#include "core/json.h"

#include "live/live_test_support.h"
#include "support/fake_event_server.h"
#include "support/log_capture.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QUrlQuery>

#include <fstream>
#include <sstream>

namespace qh::live {
namespace {

namespace events = backend::events;
using core::Json;
using namespace std::chrono_literals;

// Parsing and dumping again puts the fixture on one line. A line break inside the JSON would end
// the "data:" field of the frame it is put into.
std::string fixtureText(const std::string& type)
{
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/events/" + type + ".json");
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str()).dump();
}

// The blank line at the end is what completes an event for the reader. The data must be a single
// line. The default name "e" matches no kind, which is fine because the payload's own type decides
// where an event goes.
QByteArray frame(const std::string& data, const std::string& event = "e")
{
    return QByteArray::fromStdString("event: " + event + "\ndata: " + data + "\n\n");
}

class RealtimeChannel : public ::testing::Test {
public:
    void SetUp() override
    {
        // Set before the channel is first watched at the end of SetUp, so that the controller
        // finds the test server from its first attempt.
        qputenv("QUORVEL_REALTIME_URL", server.baseUrl().toUtf8());
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            auto c = std::make_unique<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual);
            clock = c.get();
            return c;
        });
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<test::SettableMe>(ref.container());
        });
        container.overrideWith(eventDispatchProvider, [this](core::Ref&) -> std::unique_ptr<EventDispatch> {
            auto d = std::make_unique<test::RecordingDispatch>();
            dispatch = d.get();
            return d;
        });
        // These reads run the factories and fill clock and dispatch. The cast below holds because
        // the override for the profile builds a SettableMe.
        container.read(core::clockProvider);
        container.read(eventDispatchProvider);
        me = std::static_pointer_cast<test::SettableMe>(container.read(auth::meProvider));
        channel = container.watch(sseStateProvider);
    }
    void TearDown() override
    {
        // The watch goes first. With the controller still held, the jump of an hour would run its
        // back-off or watchdog and open another connection during teardown.
        channel.reset();
        // Waits still pending on the clock end now, in the disposed holders.
        if (clock != nullptr) {
            clock->advance(std::chrono::hours(1));
        }
        qunsetenv("QUORVEL_REALTIME_URL");
    }

    void signIn() { me->set(test::authenticated(user)); }
    // Counts the requests received since the test began, closed ones included, so a test waits for
    // the running total: the second connection is connections(2).
    bool connections(std::size_t n)
    {
        return test::waitUntil([&] { return server.heads.size() >= n; }, 5s);
    }
    // The controller's own attempts. The server can see one more request per
    // attempt: when a stream is cut before Qt has read any of its answer, Qt
    // sends the GET again by itself.
    std::size_t attempts() const { return logs.count(core::LogLevel::finer, "starting sse subscription serverUrl="); }
    bool waitForAttempts(std::size_t n)
    {
        return test::waitUntil([&] { return attempts() >= n; }, 5s);
    }
    // For checks that something does not happen: real time passes, so that an unwanted request or
    // state change can show up before the test looks. The manual clock does not move.
    void settle(int ms = 60)
    {
        QElapsedTimer t;
        t.start();
        test::waitUntil([&] { return t.elapsed() > ms; }, 2s);
    }
    // Null in any other state, so the pointer has to be tested before a field is read, as
    // waitForError does.
    const events::SSEStateError* error() const { return channel->state().as<events::SSEStateError>(); }
    // Tells the two kinds of error apart: false while a retry is still to come, true once the
    // controller has given up.
    bool waitForError(bool max)
    {
        return test::waitUntil([&] { return error() && error()->maxAttemptsReached == max; }, 5s);
    }
    template <class S>
    bool waitFor()
    {
        return test::waitUntil([&] { return channel->state().is<S>(); }, 5s);
    }
    // The decoded "subscriptions" of the n-th request.
    Json subscriptionsOf(std::size_t n) const
    {
        // n counts from zero and must have arrived already, so connections(n + 1) comes first.
        const QByteArray head = server.heads.at(n);
        // The request line is "GET <target> HTTP/1.1". Skipping the four characters of "GET " and
        // stopping at " HTTP/1.1" leaves path and query: with the marker at index 30, 26
        // characters from index 4.
        const QByteArray target = head.mid(4, head.indexOf(" HTTP/1.1") - 4);
        const QUrl url(server.baseUrl() + QString::fromUtf8(target));
        EXPECT_EQ(url.path(), QStringLiteral("/_rig/v1/connection/sse"));
        // The JSON travels percent-encoded in the query and has to be fully decoded before it can
        // be parsed.
        return Json::parse(
            QUrlQuery(url).queryItemValue(QStringLiteral("subscriptions"), QUrl::FullyDecoded).toStdString());
    }
    static void heartbeatStream(QTcpSocket* socket, bool chunked = false)
    {
        test::FakeEventServer::openStream(socket, chunked);
        // The extra newline after the finished frame serves as the heartbeat. The
        // cleanEndBeforeHeartbeat answer further down sends the same frame without it, and there
        // the end of the stream counts as a failure.
        const QByteArray bytes = frame(fixtureText("rig.connection.create"), "rig.connection.create") + "\n";
        if (chunked) {
            test::FakeEventServer::sendChunk(socket, bytes);
        } else {
            socket->write(bytes);
            socket->flush();
        }
    }
    // Both halves matter after a failed attempt: the state can turn to connected on the first
    // event, but the count returns to zero with the heartbeat.
    bool connectedWithHeartbeat()
    {
        return test::waitUntil(
            [&] { return channel->state().is<events::SSEStateConnected>() && channel->retryCount() == 0; }, 5s);
    }

    // Members are destroyed in reverse order, so the log capture and the server outlast the
    // container and whatever it still holds.
    test::LogCapture logs{core::LogLevel::all};
    test::FakeEventServer server;
    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    test::RecordingDispatch* dispatch = nullptr;
    std::shared_ptr<test::SettableMe> me;
    std::shared_ptr<test::TokenUser> user = std::make_shared<test::TokenUser>("firebase-9");
    core::Watch<SSEStateController> channel;
};

TEST_F(RealtimeChannel, StaysIdleUntilTheProfileIsAuthenticated)
{
    // Gives a connection made too early the time to reach the server; without it the checks below
    // would pass before anything could have happened.
    settle();
    EXPECT_TRUE(channel->state().is<events::SSEStateUninitialized>());
    EXPECT_TRUE(server.heads.empty());
    signIn();
    ASSERT_TRUE(connections(1));
    // Nobody answers the request, so the state cannot move past connecting.
    EXPECT_TRUE(channel->state().is<events::SSEStateConnecting>());
    // The profile again (cache, then network): no second connection.
    me->set(test::authenticated(user, 9, "creator-uid-9", true));
    settle();
    EXPECT_EQ(server.heads.size(), 1u);
}

TEST_F(RealtimeChannel, SubscribesToThirteenKindsWithAndWithoutAWorkspace)
{
    signIn();
    ASSERT_TRUE(connections(1));
    const std::string corr = backend::runCorrelationId().toStdString();
    ASSERT_EQ(*container.read(sseCorrelationIdProvider), corr);
    const std::string c = R"({"correlation_id":")" + corr + R"("})";
    const std::string o = R"({"owner_id":9})";
    // Builds the whole list for one workspace choice. w is either empty or a further filter with
    // its leading comma. With w empty, ow is {"owner_id":9}; with workspace 77 it becomes
    // {"owner_id":9},{"workspace_id":77}. Full updates are also matched by correlation id, deltas
    // are not. The balance, jobs and creator entries stay the same whichever workspace is
    // selected.
    auto expected = [&](const std::string& w) {
        const std::string ow = o + w;
        const std::string cow = c + "," + o + w;
        return "["
               R"({"eventType":"render-token-balance-update","oneOf":[{"correlation_id":"creator-uid-9","authorization":")"
               + test::kIdToken
               + R"("}]},)"
                 R"({"eventType":"jobs-full-update","oneOf":[)"
               + c + "," + o + "]}," + R"({"eventType":"composable-delta-update","oneOf":[)" + ow + "]},"
               + R"({"eventType":"composable-full-update","oneOf":[)" + cow + "]},"
               + R"({"eventType":"composable-version-delta-update","oneOf":[)" + ow + "]},"
               + R"({"eventType":"composable-version-full-update","oneOf":[)" + cow + "]},"
               + R"({"eventType":"render-full-update","oneOf":[)" + cow + "]},"
               + R"({"eventType":"render-delta-update","oneOf":[)" + ow + "]},"
               + R"({"eventType":"take-full-update","oneOf":[)" + cow + "]},"
               + R"({"eventType":"take-delta-update","oneOf":[)" + ow + "]},"
               + R"({"eventType":"creator-delta-update","oneOf":[)" + o + "]},"
               + R"({"eventType":"workspace-full-update","oneOf":[)" + cow + "]},"
               + R"({"eventType":"workspace-delta-update","oneOf":[)" + ow + "]}]";
    };
    // Compared as text, so the order of the kinds and of the keys inside a filter counts too, not
    // just their content.
    EXPECT_EQ(subscriptionsOf(0).dump(), expected(""));

    // Exactly our two headers, and no credential outside the filter.
    const QByteArray head = server.heads[0].toLower();
    EXPECT_TRUE(head.contains("\r\naccept: text/event-stream\r\n"));
    EXPECT_TRUE(head.contains("\r\ncache-control: no-cache\r\n"));
    // The filter in the query also contains this word, but there a quote stands between it and the
    // colon, so a match here could only come from a header.
    EXPECT_FALSE(head.contains("authorization:"));
    EXPECT_FALSE(head.contains("cookie:"));

    // Selecting a workspace replaces the controller, which subscribes anew.
    const auto* first = channel.get();
    model::WorkspaceBase workspace;
    workspace.id = 77;
    container.read(auth::workspaceSelectorProvider)->select(workspace);
    ASSERT_TRUE(connections(2));
    // The watch follows the provider: after the switch channel yields the new controller. Waiting
    // for the second request first makes sure it has been built.
    EXPECT_NE(channel.get(), first);
    EXPECT_EQ(channel->workspaceId(), 77);
    EXPECT_EQ(subscriptionsOf(1).dump(), expected(R"(,{"workspace_id":77})"));

    container.read(auth::workspaceSelectorProvider)->select(std::nullopt);
    ASSERT_TRUE(connections(3));
    EXPECT_EQ(subscriptionsOf(2).dump(), expected(""));
    EXPECT_EQ(user->asked, 3); // a fresh token for every connection

    // The token and the query reach no log line and no state text.
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find(test::kIdToken), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("subscriptions="), std::string::npos) << r.message;
    }
    EXPECT_EQ(
        logs.count(core::LogLevel::finer, "starting sse subscription serverUrl=" + server.baseUrl().toStdString()), 3u);
}

// One way for the server to fail a connection. The name becomes the end of the test's name, where
// GoogleTest accepts letters, digits and underscores.
struct FailureCase {
    const char* name;
    std::function<void(QTcpSocket*)> answer;
};

class RealtimeChannelFailures : public RealtimeChannel, public ::testing::WithParamInterface<FailureCase> {};

// One first attempt and five retries make six. The waits between them are 200, 400, 800, 1600 and
// 3200 ms, and the sixth failure is final. Each answer in the suite below has to lead through
// exactly this sequence, whether the server refused the stream or broke it off.
TEST_P(RealtimeChannelFailures, BackOffDoublesFiveTimesThenGivesUp)
{
    server.handler = [](QTcpSocket* s, const QByteArray&) { GetParam().answer(s); };
    signIn();
    ASSERT_TRUE(connections(1));
    for (int attempt = 1; attempt <= 5; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(waitForError(false));
        ASSERT_EQ(channel->retryCount(), attempt);
        // 100 << 1 is 200 ms for the first wait, 100 << 5 is 3200 ms for the last.
        const auto wait = std::chrono::milliseconds(100 << attempt);
        // Stops one millisecond short, for the first wait at 199 ms, to show that the retry does
        // not come early; the single millisecond further down then has to release it.
        clock->advance(wait - 1ms);
        settle();
        EXPECT_EQ(attempts(), static_cast<std::size_t>(attempt)) << "retried before its wait was over";
        clock->advance(1ms);
        // The controller's own log is waited for first: a request that Qt repeated by itself could
        // satisfy the server's count before the retry has begun.
        ASSERT_TRUE(waitForAttempts(attempt + 1));
        ASSERT_TRUE(connections(attempt + 1));
        EXPECT_EQ(logs.count(core::LogLevel::info,
                             "Attempt (" + std::to_string(attempt) + "/5) failed. Retrying in "
                                 + std::to_string(wait.count()) + " ms. error="),
                  1u);
    }
    ASSERT_TRUE(waitForError(true));
    EXPECT_EQ(error()->message, "Failed to connect to Quorvel");
    EXPECT_EQ(channel->state().toString(),
              "SSEState.error(message: Failed to connect to Quorvel, maxAttemptsReached: true)");
    EXPECT_EQ(logs.count(core::LogLevel::info, "Max attempts reached (5). error="), 1u);
    // One line for each of the six attempts, the final one included.
    EXPECT_EQ(logs.count(core::LogLevel::severe, "failed to connect to SSE "), 6u);
    // Far beyond the longest wait of 3.2 s, so a seventh attempt still scheduled would show.
    clock->advance(60s);
    settle();
    EXPECT_EQ(attempts(), 6u);

    // Only a new controller starts over (the reconnect dialog invalidates it).
    container.invalidate(sseStateProvider);
    // The log count runs on over both controllers, which makes the new one's first attempt number
    // seven; its own retry count starts from the beginning.
    ASSERT_TRUE(waitForAttempts(7));
    ASSERT_TRUE(waitForError(false));
    EXPECT_EQ(channel->retryCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RealtimeChannelFailures,
    ::testing::Values(FailureCase{"status500", [](QTcpSocket* s) { test::FakeEventServer::answerStatus(s, 500); }},
                      FailureCase{"status401", [](QTcpSocket* s) { test::FakeEventServer::answerStatus(s, 401); }},
                      // Broken off inside a chunked body, after the connection event.
                      FailureCase{"cut",
                                  [](QTcpSocket* s) {
                                      test::FakeEventServer::openStream(s, true);
                                      test::FakeEventServer::sendChunk(
                                          s, frame(fixtureText("rig.connection.create"), "rig.connection.create"));
                                      // The chunk header ff announces 255 bytes, but seven follow
                                      // before the connection closes. The body is therefore
                                      // incomplete, which the client can tell from a regular end.
                                      s->write("ff\r\npartial");
                                      s->flush();
                                      s->disconnectFromHost();
                                  }},
                      // Ended cleanly before any heartbeat came.
                      FailureCase{"cleanEndBeforeHeartbeat",
                                  [](QTcpSocket* s) {
                                      test::FakeEventServer::openStream(s);
                                      // The frame goes out without the extra newline of
                                      // heartbeatStream; that missing heartbeat is what makes a
                                      // regular end count as a failure.
                                      s->write(frame(fixtureText("rig.connection.create"), "rig.connection.create"));
                                      s->flush();
                                      s->disconnectFromHost();
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Fetching the token is part of the attempt: when it fails no request goes out, but the error, the
// count and the first wait of 200 ms are those of a refused stream.
TEST_F(RealtimeChannel, NoIdTokenCountsAsAFailedAttempt)
{
    user->fail = true;
    signIn();
    ASSERT_TRUE(waitForError(false));
    EXPECT_EQ(channel->retryCount(), 1);
    EXPECT_TRUE(server.heads.empty());
    EXPECT_EQ(logs.count(core::LogLevel::severe, "failed to connect to SSE no ID token"), 1u);
    user->fail = false;
    clock->advance(200ms);
    ASSERT_TRUE(connections(1));
    EXPECT_EQ(subscriptionsOf(0).size(), 13u);
}

TEST_F(RealtimeChannel, AHeartbeatResetsTheCountAndItsLossReplacesTheController)
{
    int n = 0;
    // Three connections, three answers: the first is refused to bring the count to one, the second
    // gets a heartbeat that sets it back, and the third is opened by the replacement and left
    // silent.
    server.handler = [&n](QTcpSocket* s, const QByteArray&) {
        if (++n == 2) {
            heartbeatStream(s);
        } else if (n == 1) {
            test::FakeEventServer::answerStatus(s, 500);
        } else {
            test::FakeEventServer::openStream(s); // open, silent
        }
    };
    signIn();
    ASSERT_TRUE(waitForError(false));
    clock->advance(200ms);
    ASSERT_TRUE(connections(2));
    ASSERT_TRUE(connectedWithHeartbeat());

    const auto* before = channel.get();
    // The watchdog's limit is 30 s from the heartbeat. The clock has stood still since then, so 29
    // s must do nothing and one more second must end it.
    clock->advance(29s);
    settle();
    EXPECT_EQ(server.heads.size(), 2u);
    clock->advance(1s);
    ASSERT_TRUE(connections(3));
    // A lost heartbeat is not handled as a retry: the whole controller is replaced, and its count
    // and state with it.
    EXPECT_NE(channel.get(), before);
    EXPECT_EQ(logs.count(core::LogLevel::warning, "heart beat missing"), 1u);
    EXPECT_EQ(user->asked, 3); // the new controller asked for a new token

    // A connection that never sends a heartbeat is never timed out.
    ASSERT_TRUE(test::waitUntil([&] { return server.sockets[2]->bytesToWrite() == 0; }, 5s));
    // Four times the watchdog's limit. The watchdog starts with the first heartbeat, so there is
    // nothing here that could expire.
    clock->advance(120s);
    settle();
    EXPECT_EQ(server.heads.size(), 3u);
    // An opened stream alone is not yet connected; no event has come over it.
    EXPECT_TRUE(channel->state().is<events::SSEStateConnecting>());
}

// The counterpart to cleanEndBeforeHeartbeat: once a heartbeat has been seen, a regular end of the
// stream raises no error and starts no back-off. The state stays connected until the 30 s run out,
// and the watchdog then brings the new connection.
TEST_F(RealtimeChannel, ACleanEndAfterAHeartbeatIsLeftToTheWatchdog)
{
    server.handler = [](QTcpSocket* s, const QByteArray&) { heartbeatStream(s); };
    signIn();
    ASSERT_TRUE(connectedWithHeartbeat());
    server.sockets[0]->disconnectFromHost();
    settle(150);
    EXPECT_TRUE(channel->state().is<events::SSEStateConnected>());
    EXPECT_EQ(logs.count(core::LogLevel::severe, "failed to connect to SSE"), 0u);
    clock->advance(30s);
    ASSERT_TRUE(connections(2));
}

// disconnect() closes the stream and changes the state but leaves the watchdog armed, so the
// channel comes back by itself after 30 s. Code that wants it to stay down needs more than this
// call; signing out is what ends the watchdog too, as the next test shows.
TEST_F(RealtimeChannel, DisconnectKeepsTheWatchdogRunning)
{
    server.handler = [](QTcpSocket* s, const QByteArray&) { heartbeatStream(s); };
    signIn();
    ASSERT_TRUE(connectedWithHeartbeat());
    channel->disconnect();
    EXPECT_TRUE(channel->state().is<events::SSEStateNotConnected>());
    // The socket may already be deleted when it is looked at; a null entry counts as closed.
    EXPECT_TRUE(test::waitUntil(
        [&] { return !server.sockets[0] || server.sockets[0]->state() != QAbstractSocket::ConnectedState; }, 5s));
    clock->advance(30s);
    ASSERT_TRUE(connections(2));
    EXPECT_TRUE(connectedWithHeartbeat());
}

TEST_F(RealtimeChannel, SignOutLeavesAnIdleController)
{
    using Reach = std::function<bool(RealtimeChannel&)>;
    // Each entry brings a freshly signed-in channel to one state by answering its request by hand.
    // The states differ in what is left to clean up: an open request, an armed watchdog, a pending
    // back-off, or, for notConnected, a watchdog with no stream.
    const std::pair<const char*, Reach> states[] = {
        {"connecting", [](RealtimeChannel& t) { return t.waitFor<events::SSEStateConnecting>(); }},
        {"connected",
         [](RealtimeChannel& t) {
             heartbeatStream(t.server.sockets.back());
             return t.connectedWithHeartbeat();
         }},
        {"error",
         [](RealtimeChannel& t) {
             test::FakeEventServer::answerStatus(t.server.sockets.back(), 500);
             return t.waitForError(false);
         }},
        {"notConnected",
         [](RealtimeChannel& t) {
             heartbeatStream(t.server.sockets.back());
             if (!t.connectedWithHeartbeat()) {
                 return false;
             }
             t.channel->disconnect();
             return true;
         }},
    };
    for (const auto& [name, reach] : states) {
        SCOPED_TRACE(name);
        // All rounds share one server, so its count runs on and each round measures from where it
        // began.
        const std::size_t before = server.heads.size();
        signIn();
        ASSERT_TRUE(connections(before + 1));
        ASSERT_TRUE(reach(*this));
        // The socket can be deleted while the test waits for it to close; QPointer then turns null
        // instead of dangling.
        const QPointer<QTcpSocket> stream = server.sockets.back();
        const auto* old = channel.get();
        me->set(test::loggedOut());
        EXPECT_NE(channel.get(), old);
        EXPECT_TRUE(channel->state().is<events::SSEStateUninitialized>());
        EXPECT_TRUE(test::waitUntil([&] { return !stream || stream->state() != QAbstractSocket::ConnectedState; }, 5s));
        // Long enough for both the 30 s watchdog and the first back-off of 200 ms, so either one
        // surviving the sign-out would open another connection.
        clock->advance(60s); // no back-off, no watchdog of the old one
        settle();
        EXPECT_EQ(server.heads.size(), before + 1);
        EXPECT_TRUE(channel->state().is<events::SSEStateUninitialized>());

        // Signed out while idle: nothing changes.
        const auto* idle = channel.get();
        me->set(test::loggedOut());
        // Had the second sign-out built a new controller, the address would differ.
        EXPECT_EQ(channel.get(), idle);
    }
}

TEST_F(RealtimeChannel, ABackOffEndingAfterDisposalDoesNothing)
{
    server.handler = [](QTcpSocket* s, const QByteArray&) { test::FakeEventServer::answerStatus(s, 500); };
    signIn();
    ASSERT_TRUE(waitForError(false));
    // The error state means that a 200 ms wait is pending. Releasing the only watch now disposes
    // the controller while that wait is still running, and the jump below ends it with nobody left
    // to retry.
    channel.reset(); // nothing watches it any more
    clock->advance(10s);
    settle();
    EXPECT_EQ(server.heads.size(), 1u);
}

// Keeps events in memory instead of sending them, so that the test can count what was reported.
struct RecordingTransport : core::CrashTransport {
    std::vector<core::CrashEvent> events;
    void send(const core::Dsn&, const core::CrashEvent& e) override { events.push_back(e); }
};

TEST_F(RealtimeChannel, HandsEveryKindToItsOwnerInOrderAndSurvivesBadEvents)
{
    // Held here as well as handed to the reporter, so the recorded events stay readable after the
    // reporter has been started anew below.
    auto transport = std::make_shared<RecordingTransport>();
    core::CrashReporter::instance().start("https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/2",
                                          transport);
    // The stream is opened chunked because the events follow later through sendChunk; the framing
    // announced at the start holds for the whole body.
    server.handler = [](QTcpSocket* s, const QByteArray&) { heartbeatStream(s, true); };
    signIn();
    ASSERT_TRUE(connectedWithHeartbeat());
    // Fifteen kinds, thirteen of them with an owner. The first two, rig.subscriptions_set and
    // login-token-update, have to be accepted without an error and without a call, so expected
    // begins with the balance.
    const char* const kinds[] = {"rig.subscriptions_set",
                                 "login-token-update",
                                 "render-token-balance-update",
                                 "creator-delta-update",
                                 "composable-full-update",
                                 "composable-delta-update",
                                 "composable-version-full-update",
                                 "composable-version-delta-update",
                                 "take-full-update",
                                 "take-delta-update",
                                 "render-full-update",
                                 "render-delta-update",
                                 "jobs-full-update",
                                 "workspace-full-update",
                                 "workspace-delta-update"};
    QByteArray bytes;
    for (const char* kind : kinds) {
        bytes += frame(fixtureText(kind), kind);
        // Bad input between the good: each is reported, the next one goes on.
        bytes += frame("not json");
        bytes += frame(R"({"type":"Take-Full-Update"})");
        bytes += frame("[1,2]");
    }
    // Two updates of one take, in order; the frame's name is only logged.
    Json second = Json::parse(fixtureText("take-delta-update"));
    second["data"]["result_diff"] = Json{{"name", "second"}};
    bytes += frame(second.dump(), "anything");
    // The right type with a required field missing: it adds one failure and no call, so expected
    // has no entry for it.
    Json incomplete = Json::parse(fixtureText("take-delta-update"));
    incomplete["data"].erase("result_diff");
    bytes += frame(incomplete.dump(), "take-delta-update");
    // A good event at the very end serves as a marker: once its call has arrived, the bad ones
    // before it have been dealt with and their log lines can be counted.
    bytes += frame(fixtureText("jobs-full-update"), "jobs-full-update");
    test::FakeEventServer::sendChunk(server.sockets[0], bytes);

    // Most ids are taken from the fixtures, so a changed id there needs no change here. The
    // balance, the creator and the number of jobs are written out and must be kept in step with
    // the files.
    const auto take = Json::parse(fixtureText("take-full-update"))["data"]["take"]["id"].get<std::int64_t>();
    const auto delta = Json::parse(fixtureText("take-delta-update"))["data"]["take_id"].get<std::int64_t>();
    const auto ws = Json::parse(fixtureText("workspace-full-update"))["data"]["workspace"]["id"].get<std::int64_t>();
    const std::vector<std::string> expected = {
        "balance:1250",
        "creator:9",
        "composable-full:" + Json::parse(fixtureText("composable-full-update"))["data"]["composable"]["id"].dump(),
        "composable-delta:" + Json::parse(fixtureText("composable-delta-update"))["data"]["composable_id"].dump(),
        "version-full:"
            + Json::parse(fixtureText("composable-version-full-update"))["data"]["composable_version"]["id"].dump(),
        "version-delta:"
            + Json::parse(fixtureText("composable-version-delta-update"))["data"]["composable_version_id"].dump(),
        "take-full:" + std::to_string(take),
        "take-delta:" + std::to_string(delta),
        "render-full:" + Json::parse(fixtureText("render-full-update"))["data"]["render"]["id"].dump(),
        "render-delta:" + Json::parse(fixtureText("render-delta-update"))["data"]["render_id"].dump(),
        "jobs:3",
        "workspace-full:" + std::to_string(ws),
        "workspace-delta:" + Json::parse(fixtureText("workspace-delta-update"))["data"]["workspace_id"].dump(),
        "take-delta:" + std::to_string(delta),
        "jobs:3",
    };
    // Fifteen calls: thirteen kinds with an owner, then the second take delta and the closing jobs
    // update.
    ASSERT_TRUE(test::waitUntil([&] { return dispatch->calls.size() >= expected.size(); }, 5s));
    EXPECT_EQ(dispatch->calls, expected);
    ASSERT_EQ(dispatch->takeDiffs.size(), 2u);
    // The first diff is the fixture's own; this one shows that the later update of the same take
    // came second and was not merged with it.
    EXPECT_EQ(dispatch->takeDiffs[1], (Json{{"name", "second"}}));
    // Three bad frames after each of fifteen kinds and the incomplete delta make 3 * 15 + 1 = 46.
    EXPECT_EQ(logs.count(core::LogLevel::severe, "an incoming event failed: "), 3 * std::size(kinds) + 1);
    EXPECT_EQ(logs.count(core::LogLevel::severe, R"(an incoming event failed: Invalid union type "Take-Full-Update"!)"),
              std::size(kinds));
    // Counted by the frame's name: the fixture and the incomplete delta carry it, while the second
    // update was sent as "anything". The spelling in the text has to match the logged one.
    EXPECT_EQ(logs.count(core::LogLevel::finer, "receieved event=take-delta-update"), 2u);
    // Each bad event went to the crash reporter.
    core::CrashReporter::instance().start("", nullptr);
    // The context picks out the reports made for incoming events, so a report from elsewhere would
    // not disturb the count.
    EXPECT_EQ(std::count_if(transport->events.begin(),
                            transport->events.end(),
                            [](const core::CrashEvent& e) { return e.context == "realtime event"; }),
              static_cast<std::ptrdiff_t>(3 * std::size(kinds) + 1));
    // The fixtures' signed URLs and the ID token reach no log line.
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("Signature="), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find(test::kIdToken), std::string::npos) << r.message;
    }
    // The stream stayed up through all of it.
    EXPECT_TRUE(channel->state().is<events::SSEStateConnected>());
    // One request in all: none of the 46 failures made the controller reconnect.
    EXPECT_EQ(server.heads.size(), 1u);
}

} // namespace
} // namespace qh::live

/*
 * Checks the server-sent event code from the inside out: raw bytes through the frame parser, then
 * text forms and back-off waits, then the client over a socket to a local server. Parser tests
 * compare the returned messages with a table. Most client tests set the server's handler, attach a
 * Recorder to a new client, subscribe, and wait until a condition holds or time runs out. Their
 * checks come after that wait, since the signals reach the Recorder while it runs.
 */
#include "backend/events/sse_client.h"
#include "backend/events/sse_frame_parser.h"
#include "backend/events/sse_state.h"

#include "support/fake_event_server.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

namespace qh::backend::events {
namespace {

using namespace std::chrono_literals;

// ---- framing ----------------------------------------------------------------------

struct FramingCase {
    const char* name;
    QByteArray body;
    std::vector<SseMessage> expected;
};

std::vector<SseMessage> feedWhole(const QByteArray& body)
{
    SseFrameParser parser;
    return parser.feed(body);
}

// One byte per call puts a chunk boundary at every position, including between CR and LF and
// inside the byte-order mark. The messages of all calls are joined in order, so the result
// compares directly with feedWhole.
std::vector<SseMessage> feedBytewise(const QByteArray& body)
{
    SseFrameParser parser;
    std::vector<SseMessage> out;
    for (char c : body) {
        for (auto& m : parser.feed(QByteArray(1, c))) {
            out.push_back(std::move(m));
        }
    }
    return out;
}

TEST(SseFrameParser, FramesTheBodyWhateverTheChunking)
{
    // Each expected entry is {event, data}. A blank line ends a frame, and each data line adds its
    // text plus a newline, so "data: a\ndata: b\n\n" gives "a\nb\n". A frame without fields still
    // yields {"", ""}, which makes heartbeats visible as messages. Without its blank line a frame
    // yields nothing.
    const std::vector<FramingCase> cases = {
        {"event and data", "event: e\ndata: {\"a\":1}\n\n", {{"e", "{\"a\":1}\n"}}},
        {"heartbeat without fields", "\n", {{"", ""}}},
        {"heartbeat with a comment only", ": ping\n\n", {{"", ""}}},
        {"data without event", "data: x\n\n", {{"", "x\n"}}},
        {"several data lines", "data: a\ndata: b\n\n", {{"", "a\nb\n"}}},
        {"CRLF line ends", "event: e\r\ndata: x\r\n\r\n", {{"e", "x\n"}}},
        {"CR line ends", "event: e\rdata: x\r\r", {{"e", "x\n"}}},
        {"only one space is stripped", "data:  two\n\n", {{"", " two\n"}}},
        {"no space after the colon", "data:x\n\n", {{"", "x\n"}}},
        {"id, retry and unknown fields add nothing", "id: 7\nretry: 10\nfoo: bar\ndata: x\n\n", {{"", "x\n"}}},
        {"a field without colon", "data\n\n", {{"", "\n"}}},
        {"name and data start empty again", "event: a\ndata: 1\n\ndata: 2\n\n", {{"a", "1\n"}, {"", "2\n"}}},
        {"an unfinished frame is held back", "event: a\ndata: 1\n", {}},
        {"a byte-order mark before the first line", "\xEF\xBB\xBF" "event: e\n\n", {{"e", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feedWhole(c.body), c.expected);
        // Here the CR and LF of one line end arrive in separate calls. Were they taken as two line
        // ends, "event: e\r\n" would already close the frame and give {"e", ""} before the data
        // line came.
        EXPECT_EQ(feedBytewise(c.body), c.expected);
    }
}

TEST(SseFrameParser, RefusesALineOrFrameBeyondTheLimit)
{
    SseFrameParser endless(64);
    EXPECT_THROW(endless.feed(QByteArray(65, 'x')), SseFramingError);

    SseFrameParser manyLines(64);
    QByteArray body;
    for (int i = 0; i < 10; ++i) {
        // Each line is 16 bytes and within the limit, but adds 11 bytes of data (ten digits and a
        // newline). No blank line ends the frame, so it would reach 110 bytes: the limit must hold
        // for the frame as well.
        body += "data: 0123456789\n";
    }
    EXPECT_THROW(manyLines.feed(body), SseFramingError);
}

TEST(SseState, TextFormsAndSubscriptionJson)
{
    EXPECT_EQ(SSEState{SSEStateConnecting{}}.toString(), "SSEState.connecting()");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
    // the preprocessor respects parentheses, not braces.
    EXPECT_EQ((SSEState{SSEStateError{kFailedToConnectMessage, true}}.toString()),
              "SSEState.error(message: Failed to connect to Quorvel, maxAttemptsReached: true)");
    core::Json filter = core::Json::object();
    filter["correlation_id"] = "lt-1";
    filter["login_token"] = "tok";
    EXPECT_EQ(subscriptionsText({RigSubscription{"login-token-update", {filter}}}),
              R"([{"eventType":"login-token-update","oneOf":[{"correlation_id":"lt-1","login_token":"tok"}]}])");
    const std::vector<int> waits = {backoffMilliseconds(1), backoffMilliseconds(2), backoffMilliseconds(3),
                                    backoffMilliseconds(4), backoffMilliseconds(5)};
    // Attempts count from 1 and each wait doubles the one before: attempt 5 gives 200 * 2^4 = 3200
    // ms.
    EXPECT_EQ(waits, (std::vector<int>{200, 400, 800, 1600, 3200}));
}

// ---- the client against a raw server -------------------------------------------------

struct Recorder {
    std::vector<SseMessage> messages;
    std::vector<SseError> errors;
    int ended = 0;

    // The lambdas hold this pointer, so a Recorder must stay at one address while the client can
    // emit. Attach it before subscribe, or early signals may be missed.
    explicit Recorder(SseClient& client)
    {
        QObject::connect(&client, &SseClient::message, [this](const SseMessage& m) { messages.push_back(m); });
        QObject::connect(&client, &SseClient::failed, [this](const SseError& e) { errors.push_back(e); });
        QObject::connect(&client, &SseClient::ended, [this] { ++ended; });
    }
    bool done() const { return ended > 0 || !errors.empty(); }
};

QUrl streamUrl(const test::FakeEventServer& server)
{
    return QUrl(server.baseUrl() + QStringLiteral("/_rig/v1/connection/sse?subscriptions=%5B%5D"));
}

TEST(SseClient, DeliversFramesSendsTheHeadersAndReportsTheEnd)
{
    test::FakeEventServer server;
    server.handler = [](QTcpSocket* socket, const QByteArray&) {
        test::FakeEventServer::openStream(socket);
        socket->write("event: rig.connection.create\ndata: {\"type\":\"rig.connection.create\"}\n\n");
        socket->write("\n"); // heartbeat
        socket->write("event: split\nda");
        // Flushing sends "da" off before "ta: tail" is written, so the field name can reach the
        // client in two reads. If the network joins them, the expected messages are the same.
        socket->flush();
        socket->write("ta: tail\n\n");
        socket->flush();
        socket->disconnectFromHost();
    };
    SseClient client;
    Recorder rec(client);
    client.subscribe(streamUrl(server), {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}});
    ASSERT_TRUE(test::waitUntil([&] { return rec.done(); }, 5s));

    EXPECT_EQ(rec.ended, 1);
    EXPECT_TRUE(rec.errors.empty());
    const std::vector<SseMessage> expected = {
        {"rig.connection.create", "{\"type\":\"rig.connection.create\"}\n"}, {"", ""}, {"split", "tail\n"}};
    EXPECT_EQ(rec.messages, expected);
    ASSERT_EQ(server.heads.size(), 1u);
    // Header names ignore case, so the head is lowered before the search. That also turns %5B%5D
    // into %5b%5d, and its presence shows the query was sent still encoded.
    const QByteArray head = server.heads[0].toLower();
    EXPECT_TRUE(head.startsWith("get /_rig/v1/connection/sse?subscriptions=%5b%5d "));
    EXPECT_TRUE(head.contains("accept: text/event-stream\r\n"));
    EXPECT_TRUE(head.contains("cache-control: no-cache\r\n"));
    EXPECT_FALSE(client.isOpen());
}

TEST(SseClient, ReportsAStatusOtherThan200)
{
    // 204 is a success code in HTTP, yet it must be reported as a failure too: a stream needs
    // exactly 200.
    for (int status : {401, 500, 204}) {
        SCOPED_TRACE(status);
        test::FakeEventServer server;
        server.handler = [status](QTcpSocket* socket, const QByteArray&) {
            test::FakeEventServer::answerStatus(socket, status);
        };
        SseClient client;
        Recorder rec(client);
        client.subscribe(streamUrl(server), {});
        ASSERT_TRUE(test::waitUntil([&] { return rec.done(); }, 5s));
        ASSERT_EQ(rec.errors.size(), 1u);
        EXPECT_EQ(rec.errors[0].kind, SseError::Kind::status);
        EXPECT_EQ(rec.errors[0].httpStatus, status);
        EXPECT_EQ(rec.ended, 0);
        EXPECT_TRUE(rec.messages.empty());
    }
}

TEST(SseClient, ABodyCutOffMidStreamIsAFailureWithoutTheUrl)
{
    test::FakeEventServer server;
    server.handler = [](QTcpSocket* socket, const QByteArray&) {
        test::FakeEventServer::openStream(socket, /*chunked=*/true);
        test::FakeEventServer::sendChunk(socket, "\n");
        socket->disconnectFromHost(); // before the last chunk
    };
    SseClient client;
    Recorder rec(client);
    const QUrl url(server.baseUrl() + QStringLiteral("/_rig/v1/connection/sse?subscriptions=secret-token"));
    client.subscribe(url, {});
    ASSERT_TRUE(test::waitUntil([&] { return rec.done(); }, 5s));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].kind, SseError::Kind::network);
    // Neither the query nor the host may appear in the text form, because a subscription URL can
    // carry tokens.
    EXPECT_EQ(rec.errors[0].toString().find("secret-token"), std::string::npos);
    EXPECT_EQ(rec.errors[0].toString().find("127.0.0.1"), std::string::npos);
    EXPECT_EQ(rec.messages.size(), 1u);
}

// How a body ends decides between a clean end and a break: the last chunk
// or the announced length is an end, a close before either is a break.
TEST(SseClient, TheBodysOwnFramingTellsItsEndFromABreak)
{
    struct Case {
        const char* name;
        QByteArray head;
        std::vector<QByteArray> pieces; // written one after the other, then the close
        bool ended;
        std::size_t messages;
    };
    const QByteArray chunked =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray frame = "event: a\ndata: 1\n\n";
    const QByteArray sized = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
                             + QByteArray::number(frame.size()) + "\r\n\r\n";
    // Builds one HTTP chunk: the size in hex, an optional extension, CRLF, the data, CRLF. The 18
    // bytes of frame give the size line "12".
    auto chunk = [](const QByteArray& data, const QByteArray& extension = {}) {
        return QByteArray::number(data.size(), 16) + extension + "\r\n" + data + "\r\n";
    };
    // The server closes after every case, so the close alone tells the client nothing.
    // chunk(frame).left(8) is "12\r\n" plus "even", which breaks off inside a line. frame.left(9)
    // is the full line "event: a\n" but only 9 of the 18 announced bytes, and no blank line, so no
    // message comes of it either.
    const std::vector<Case> cases = {
        {"chunks ended by the last one", chunked, {chunk(frame), "0\r\n\r\n"}, true, 1},
        {"chunks ended with trailers", chunked, {chunk("\n") + "0\r\nX-Trailer: 1\r\n\r\n"}, true, 1},
        {"a chunk size with an extension", chunked, {chunk(frame, ";x=1") + "0\r\n\r\n"}, true, 1},
        {"chunks cut before the last one", chunked, {chunk("\n")}, false, 1},
        {"chunks cut inside a chunk", chunked, {chunk(frame).left(8)}, false, 0},
        {"a length reached", sized, {frame}, true, 1},
        {"a length cut short", sized, {frame.left(9)}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeEventServer server;
        server.handler = [&c](QTcpSocket* socket, const QByteArray&) {
            socket->write(c.head);
            for (const QByteArray& piece : c.pieces) {
                socket->write(piece);
                socket->flush();
            }
            socket->disconnectFromHost();
        };
        SseClient client;
        Recorder rec(client);
        client.subscribe(streamUrl(server), {});
        ASSERT_TRUE(test::waitUntil([&] { return rec.done(); }, 5s));
        EXPECT_EQ(rec.ended, c.ended ? 1 : 0);
        EXPECT_EQ(rec.errors.size(), c.ended ? 0u : 1u);
        if (!rec.errors.empty()) {
            EXPECT_EQ(rec.errors[0].kind, SseError::Kind::network);
        }
        EXPECT_EQ(rec.messages.size(), c.messages);
    }
}

TEST(SseClient, TimesOutOnlyWhileWaitingForTheResponseToBegin)
{
    test::FakeEventServer silent; // accepts and never answers
    SseClient waiting;
    waiting.setStartTimeout(150ms);
    Recorder rec(waiting);
    waiting.subscribe(streamUrl(silent), {});
    ASSERT_TRUE(test::waitUntil([&] { return rec.done(); }, 5s));
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors[0].kind, SseError::Kind::startTimeout);

    // A stream that has begun may stay quiet for longer than the start time-out.
    test::FakeEventServer quiet;
    quiet.handler = [](QTcpSocket* socket, const QByteArray&) { test::FakeEventServer::openStream(socket); };
    SseClient open;
    open.setStartTimeout(150ms);
    Recorder later(open);
    open.subscribe(streamUrl(quiet), {});
    ASSERT_TRUE(test::waitUntil([&] { return open.isConnected(); }, 5s));
    QElapsedTimer t;
    t.start();
    // Used as a pause, so the result is ignored. 400 ms is well past the 150 ms limit, so a start
    // timer still running after the response began would have fired by now.
    test::waitUntil([&] { return t.elapsed() > 400; }, 2s);
    EXPECT_TRUE(later.errors.empty());
    quiet.sendToAll("event: late\ndata: 1\n\n");
    ASSERT_TRUE(test::waitUntil([&] { return !later.messages.empty(); }, 5s));
    EXPECT_EQ(later.messages[0].event, "late");
    EXPECT_TRUE(later.errors.empty());
}

TEST(SseClient, UnsubscribeStopsDeliveryAndReportsNothing)
{
    test::FakeEventServer server;
    server.handler = [](QTcpSocket* socket, const QByteArray&) { test::FakeEventServer::openStream(socket); };
    SseClient client;
    Recorder rec(client);
    client.subscribe(streamUrl(server), {});
    ASSERT_TRUE(test::waitUntil([&] { return client.isConnected(); }, 5s));
    client.unsubscribe();
    server.sendToAll("event: after\ndata: 1\n\n");
    QElapsedTimer t;
    t.start();
    // Nothing is expected to happen, so the test waits 200 ms to give a wrongly delivered frame
    // time to show.
    test::waitUntil([&] { return t.elapsed() > 200; }, 2s);
    EXPECT_TRUE(rec.messages.empty());
    EXPECT_FALSE(rec.done());
    // The server sees the connection go.
    EXPECT_TRUE(test::waitUntil(
        [&] { return !server.sockets[0] || server.sockets[0]->state() != QAbstractSocket::ConnectedState; }, 5s));
}

TEST(SseClient, AnOwnerThatDropsTheClientInsideAMessageIsSafe)
{
    test::FakeEventServer server;
    server.handler = [](QTcpSocket* socket, const QByteArray&) {
        test::FakeEventServer::openStream(socket);
        // Both frames go out in one write, so one read can hold them both. The slot unsubscribes
        // during the first, and the second must then not be delivered although its bytes may
        // already be there.
        socket->write("event: a\ndata: 1\n\nevent: b\ndata: 2\n\n");
        socket->flush();
    };
    auto* client = new SseClient();
    int seen = 0;
    QObject::connect(client, &SseClient::message, [&](const SseMessage&) {
        ++seen;
        client->unsubscribe();
        client->deleteLater();
    });
    // QPointer becomes null when the object is destroyed, which lets the wait below see the
    // deferred deletion without touching the raw pointer.
    QPointer<SseClient> guard(client);
    client->subscribe(streamUrl(server), {});
    ASSERT_TRUE(test::waitUntil([&] { return guard.isNull(); }, 5s));
    EXPECT_EQ(seen, 1);
}

} // namespace
} // namespace qh::backend::events

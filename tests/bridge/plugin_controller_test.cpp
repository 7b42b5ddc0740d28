// The bridge's state holder over real loopback sockets: its port, the
// health check, the malformed requests, the connection bookkeeping, the
// sweep, the replies of every request and the pushes.

#include "bridge_golden.h"
#include "bridge_test_support.h"
#include "support/run_task.h"

#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/settings/local_settings_controller.h"
#include "core/settings/package_info.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// A compiler without __has_feature leaves this undefined, and the check further down then reads
// the unknown name as 0 and takes the malloc branch.
#define QH_UNDER_ASAN 1
#endif
#endif
#if QH_UNDER_ASAN
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif
#include <mutex>
#include <tuple>

namespace qh::bridge::test {
namespace {

using namespace std::chrono_literals;
using protocol::ComposableInfoResult;
using sync::ComposableVersionState;

const std::string kUid = "comp-uid-1";
// The add-on names the composable by kUid, while connections and pushes go by this id, so 41 is
// the number to look for in the states and logs below.
const CachedComposable kDemo{41, "Demo Scene"};

// Counts the writes of the port, so a kept port is seen not to be rewritten.
class CountingPreferences final : public core::PreferencesStore {
public:
    // Reads and text writes pass straight through; integer writes are the ones counted, since the
    // port is stored as an integer.
    std::optional<std::string> getString(std::string_view key) const override { return inner.getString(key); }
    std::optional<std::int64_t> getInt(std::string_view key) const override { return inner.getInt(key); }
    void setString(std::string_view key, std::string value) override { inner.setString(key, std::move(value)); }
    void setInt(std::string_view key, std::int64_t value) override
    {
        ++intWrites;
        inner.setInt(key, value);
    }
    void remove(std::string_view key) override { inner.remove(key); }
    // Tests seed a stored port directly through this, so that their own write does not add to the
    // count.
    core::InMemoryPreferences inner;
    int intWrites = 0;
};

// Starts a controller on a given store and waits until it listens. Two calls with the same store,
// one after the other, act as two runs of the app. The result of the wait is not checked here, so
// a caller has to look at portOf, which gives -1 after a failed start.
std::unique_ptr<PluginController> startOn(const std::shared_ptr<core::PreferencesStore>& store,
                                          PluginControllerOptions options = {})
{
    auto c = std::make_unique<PluginController>(std::make_shared<core::PreferencesSource>(store),
                                                std::make_shared<core::SystemClock>(),
                                                std::make_shared<StubRequestHandlers>(),
                                                std::move(options));
    spinUntil([&] { return c->state().initialised() != nullptr; });
    return c;
}

// The container owns its instance; the test keeps the stub to configure it.
class ForwardingHandlers final : public PluginRequestHandlers {
public:
    // The provider's factory has to return a unique_ptr, which the container then owns, so the
    // stub cannot be handed over itself. Every call goes on to the shared stub, and what a test
    // changes on it later still takes effect.
    explicit ForwardingHandlers(std::shared_ptr<StubRequestHandlers> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<std::optional<CachedComposable>> cachedComposableByUid(std::string uid) override
    {
        return m_inner->cachedComposableByUid(std::move(uid));
    }
    QCoro::Task<std::optional<CachedComposable>> cachedComposableById(std::int64_t id) override
    {
        return m_inner->cachedComposableById(id);
    }
    QCoro::Task<protocol::ComposableInfoResult> composableInfo(CachedComposable c) override
    {
        return m_inner->composableInfo(std::move(c));
    }
    QCoro::Task<void> saveComposable(CachedComposable c, protocol::ComposableSaveRequest r) override
    {
        return m_inner->saveComposable(std::move(c), std::move(r));
    }
    QCoro::Task<std::vector<protocol::JdiTake>> downloadedTakes(CachedComposable c,
                                                                protocol::TakeFeedRequest r) override
    {
        return m_inner->downloadedTakes(std::move(c), std::move(r));
    }

private:
    std::shared_ptr<StubRequestHandlers> m_inner;
};

std::int64_t portOf(const PluginController& c)
{
    // No real port is negative, so -1 stands apart from every port a test can compare it with.
    return c.state().initialised() ? c.state().initialised()->appPort : -1;
}

// Collects the log records of one test.
class LogCapture {
public:
    // The handler keeps a pointer to this object, so the object has to stay in place. Each line is
    // stored as level and message, for example "SEVERE app server could not bind ...", and
    // searches must include the level.
    LogCapture()
    {
        m_id = core::logging::addRootHandler([this](const core::LogRecord& r) {
            // Records may be logged from another thread than the one that searches them, so both
            // sides take the lock.
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::string(core::levelName(r.level)) + " " + r.message);
        });
    }
    // Unregistering happens in the destructor's body, before the members are destroyed, so a later
    // record finds no handler pointing at a dead list.
    ~LogCapture() { core::logging::removeRootHandler(m_id); }
    // Matches the beginning of a line, so the changing end of a message, such as a port number,
    // can be left out.
    bool has(const std::string& start) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& l : m_lines) {
            if (l.starts_with(start)) {
                return true;
            }
        }
        return false;
    }

private:
    std::uint64_t m_id = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

TEST(PluginControllerPort, ChoosesStoresAndKeepsItsPort)
{
    auto store = std::make_shared<CountingPreferences>();
    std::int64_t first = 0;
    {
        auto c = startOn(store);
        first = portOf(*c);
        // A chosen port is 9000 plus an offset from 0 to 999.
        ASSERT_GE(first, 9000);
        ASSERT_LE(first, 9999);
        EXPECT_EQ(store->getInt(core::prefkeys::kAppPort), first);
        EXPECT_EQ(c->state(), PluginState(PluginState::Initialised{std::nullopt, first, {}}));
    }
    // Read after the first controller has left its block. Its port is free again by then, which
    // the second start needs in order to keep it.
    const int writes = store->intWrites;
    {
        auto c = startOn(store);
        EXPECT_EQ(portOf(*c), first);
        EXPECT_EQ(store->intWrites, writes) << "a kept port is not written again";
    }
}

TEST(PluginControllerPort, AStoredPortThatIsTakenIsReplacedByARandomOne)
{
    QTcpServer taken;
    // Port 0 lets the system pick a free one. The server stays open for the whole test, so the
    // stored port cannot be bound.
    ASSERT_TRUE(taken.listen(QHostAddress(QHostAddress::LocalHost), 0));
    auto store = std::make_shared<CountingPreferences>();
    store->inner.setInt(core::prefkeys::kAppPort, taken.serverPort());
    auto c = startOn(store);
    ASSERT_NE(portOf(*c), -1);
    EXPECT_NE(portOf(*c), taken.serverPort());
    EXPECT_GE(portOf(*c), 9000);
    // The replacement is stored too, so the next start would begin with a port that worked.
    EXPECT_EQ(store->getInt(core::prefkeys::kAppPort), portOf(*c));
}

TEST(PluginControllerPort, AStoredValueNoPortCanHoldIsReplacedNotCut)
{
    // 74536 cut to 16 bits would be 9000; it must be chosen anew instead.
    {
        // The probe lives in a block of its own, so that port 9777 is released again before the
        // controller tries it.
        QTcpServer probe;
        if (!probe.listen(QHostAddress(QHostAddress::LocalHost), 9777)) {
            GTEST_SKIP() << "port 9777 is taken on this machine";
        }
    }
    // 74536 is 65536 + 9000, so its lower 16 bits are exactly the first port of the range and a
    // cut value would look valid. -1 would become 65535 in the same way.
    for (const std::int64_t stored : {std::int64_t{74536}, std::int64_t{-1}}) {
        SCOPED_TRACE(stored);
        auto store = std::make_shared<CountingPreferences>();
        store->inner.setInt(core::prefkeys::kAppPort, stored);
        PluginControllerOptions options;
        // The first offset gives 9000 + 777 = 9777. Should the controller ask again, it gets 102,
        // then 103 and so on, so a result of 9777 shows that the first new choice was used.
        options.randomPortOffset = [n = 0]() mutable { return n++ == 0 ? 777 : 100 + n; };
        auto c = startOn(store, options);
        EXPECT_EQ(portOf(*c), 9777);
        EXPECT_EQ(store->getInt(core::prefkeys::kAppPort), 9777);
    }
}

TEST(PluginControllerPort, ARealBindThatFailsAfterTheTestBindTriesAnotherPort)
{
    LogCapture log;
    auto store = std::make_shared<CountingPreferences>();
    // Declared ahead of the controller because the hook below holds references to these locals.
    // Locals go in reverse order, so the controller is destroyed first.
    std::vector<std::unique_ptr<QTcpServer>> thieves;
    int offsets = 0;
    PluginControllerOptions options;
    // Two ports are taken between their test bind and the real bind.
    options.afterTestBind = [&](quint16 port) {
        // The hook runs between the two binds. Listening on the same port at that moment makes the
        // real bind fail, and the server is kept so that the port stays taken.
        if (thieves.size() < 2) {
            auto s = std::make_unique<QTcpServer>();
            s->listen(QHostAddress(QHostAddress::LocalHost), port);
            thieves.push_back(std::move(s));
        }
    };
    // Gives 311, 348, 385 and so on, which means ports 9311, 9348 and 9385. The first two are
    // taken by the hook, so the third attempt is the first that can succeed. Distinct offsets keep
    // an attempt from landing on a stolen port again.
    options.randomPortOffset = [&] { return (offsets++ * 37 + 311) % 1000; };
    auto c = startOn(store, options);
    ASSERT_EQ(thieves.size(), 2u);
    ASSERT_NE(portOf(*c), -1) << "the bridge stays reachable";
    EXPECT_NE(portOf(*c), thieves[0]->serverPort());
    EXPECT_NE(portOf(*c), thieves[1]->serverPort());
    EXPECT_TRUE(log.has("SEVERE app server could not bind 127.0.0.1:"));
    // A request over a real socket shows that the reported port is the one being served, not just
    // the one in the state.
    EXPECT_EQ(postOnce(static_cast<quint16>(portOf(*c)), "/health", {}).body, "QUORVEL_IS_ALIVE");
}

TEST(PluginControllerPort, GivesUpAfterTwentyMoreBindFailures)
{
    std::vector<std::unique_ptr<QTcpServer>> thieves;
    PluginControllerOptions options;
    // This time every port that passes its test bind is taken, so no real bind can succeed.
    options.afterTestBind = [&](quint16 port) {
        auto s = std::make_unique<QTcpServer>();
        s->listen(QHostAddress(QHostAddress::LocalHost), port);
        thieves.push_back(std::move(s));
    };
    // Built by hand because startOn waits for the initialised state, which does not come in this
    // test.
    auto c = std::make_unique<PluginController>(
        std::make_shared<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>()),
        std::make_shared<core::SystemClock>(),
        std::make_shared<StubRequestHandlers>(),
        options);
    // One first attempt and twenty more make 21 test binds, each of which adds one server to the
    // list.
    spinUntil([&] { return thieves.size() >= 21; });
    // Turns the event loop for another 100 ms, so that a 22nd attempt would have time to show up
    // in the count.
    spinUntil([] { return false; }, 100);
    EXPECT_EQ(thieves.size(), 21u);
    EXPECT_EQ(c->state(), PluginState(PluginState::Uninitialised{}));
}

TEST(PluginControllerPort, TheProviderWritesThePortFileOnceItListens)
{
    QTemporaryDir dir;
    const auto file = core::toPath(dir.filePath(QStringLiteral("bridge.port")));
    core::ProviderContainer container;
    container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
        return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
    });
    container.overrideWith(pluginRequestHandlersProvider, [](core::Ref&) -> std::unique_ptr<PluginRequestHandlers> {
        return std::make_unique<UncachedRequestHandlers>();
    });
    // The path is a setting of the whole process. The controller takes it over while it is created
    // by read, so it can be cleared right afterwards, before the port is even known, and does not
    // leak into other tests.
    setBridgePortFile(file);
    auto controller = container.read(pluginControllerProvider);
    setBridgePortFile({});
    ASSERT_TRUE(spinUntil([&] { return controller->state().initialised() != nullptr; }));
    QFile written(core::toQString(file));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file holds the port's digits and one line end, nothing else.
    EXPECT_EQ(written.readAll(), QByteArray::number(portOf(*controller)) + "\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("bridge.port")})
        << "no temporary file is left beside it";
}

class PluginControllerHttp : public ::testing::Test {
protected:
    PluginControllerHttp()
    {
        bridge.handlers->cached[kUid] = kDemo;
        // The fields that the golden information reply is written for; the tests compare whole
        // replies, so both have to change together.
        bridge.handlers->info = {"", 3, "2026-03-04T05:06:07.678Z", false, "Default", std::nullopt};
    }
    quint16 port() const { return bridge.port(); }
    // Returns the golden reply as the text the bridge should send, with the placeholders given in
    // ids filled in. Comparing texts, not parsed values, also fixes the order of the keys.
    QByteArray golden(const char* file, std::map<std::string, std::string> ids = {})
    {
        return QByteArray::fromStdString(test::golden(file, ids).dump());
    }
    // Built through the protocol's own types, so the request has the form the bridge parses. The
    // uid can be replaced to name a composable that is not cached.
    QByteArray connectionRequest(const std::string& id, std::int64_t pluginPort = 49152, const std::string& uid = kUid)
    {
        const protocol::InboundHandler message{protocol::InboundHandler::Connection{
            {protocol::InboundConnectionJdi::ConnectionRequestEvent{{{}, uid, id, pluginPort}}}}};
        return QByteArray::fromStdString(message.toJson().dump());
    }
    QByteArray heartbeat(const std::string& id)
    {
        return QByteArray::fromStdString(test::goldenText("requests/heartbeat_request.json", {{"@connection_id", id}}));
    }

    BridgeUnderTest bridge;
};

TEST_F(PluginControllerHttp, HealthAnswersAnyMethodAndQuery)
{
    ASSERT_NE(port(), 0);
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port()) + "\r\n";
    // GET, a query, a POST whose body is not JSON and DELETE all get the same answer: for this
    // path neither the method nor the body is looked at.
    for (const QByteArray& request : {QByteArray("GET /health HTTP/1.1\r\n" + host + "\r\n"),
                                      QByteArray("GET /health?x=1&y HTTP/1.1\r\n" + host + "\r\n"),
                                      post(port(), "/health", "not json"),
                                      QByteArray("DELETE /health HTTP/1.1\r\n" + host + "\r\n")}) {
        SCOPED_TRACE(request.left(30).toStdString());
        // Each request gets its own connection, so a reply cannot be mistaken for the one before
        // it.
        RawClient client(port());
        const auto r = client.exchange(request);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-type"), "text/plain");
        EXPECT_EQ(r.body, "QUORVEL_IS_ALIVE");
    }
}

TEST_F(PluginControllerHttp, AMalformedRequestGets501AndChangesNothing)
{
    // The rows fail at successively later points: no JSON at all, JSON of the wrong shape, a known
    // message with a missing or wrongly typed field, and finally a correct request that names an
    // uncached composable. All of them end in the same 501.
    const std::vector<std::pair<const char*, QByteArray>> rows{
        {"empty body", ""},
        {"bad JSON", "{"},
        {"an array", "[]"},
        {"a family in another case", R"({"jdi_key":"connectionjdi","event":{}})"},
        {"no event", R"({"jdi_key":"ConnectionJdi"})"},
        {"heartbeat without id", R"({"jdi_key":"ConnectionJdi","event":{"key":"heartbeat_request","data":{}}})"},
        {"a text plugin port",
         R"({"jdi_key":"ConnectionJdi","event":{"key":"connection_request","data":{"software_platform":{},"composable_uid":"comp-uid-1","connection_id":"c","plugin_port":"49152"}}})"},
        {"not UTF-8", "{\"jdi_key\":\"\xff\xfe\"}"},
        {"a connection for an uncached composable", connectionRequest("c-new", 49152, "not-cached-uid")},
    };
    for (const auto& [name, body] : rows) {
        SCOPED_TRACE(name);
        // The path is arbitrary, because apart from the health check the body decides what a
        // request is.
        const auto r = postOnce(port(), "/any", body);
        EXPECT_EQ(r.status, 501);
        EXPECT_EQ(r.header("content-type"), "text/plain");
        EXPECT_EQ(r.body, "Unknown error occured during handling of the request");
    }
    const auto slash = postOnce(port(), "/health/", "");
    EXPECT_EQ(slash.status, 501) << "only /health itself is the health check";
    // Two of the rows carry a connection id, and a refused request must not leave an entry behind.
    EXPECT_TRUE(bridge.connections().empty());
}

TEST_F(PluginControllerHttp, UnhandledKindsAndUnknownHeartbeatsGetPlainTexts)
{
    // A message that can be parsed but has no handler is not malformed: it gets 200 and a text
    // naming it, where a broken one gets 501.
    auto r = postOnce(port(), "/", R"({"jdi_key":"dummy","event":5})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_EQ(r.body, "unhandled message type InboundHandler.dummy()");

    r = postOnce(
        port(),
        "/",
        R"({"jdi_key":"TakeJdi","event":{"key":"dummy_request","data":{"composable_uid":"u","composable_version_uid":"v","blend_file_path":"p"}}})");
    EXPECT_EQ(r.body,
              "unhandled message type InboundHandler.take(event: InboundTakeJdi.dummyRequest(requestData: "
              "TakeFeedRequest(composableUid: u, composableVersionUid: v, blendFilePath: p)))");

    // A heartbeat does not create a connection. The answer is a plain text with status 200, so an
    // add-on has to tell it from the JSON reply to see that it must connect again.
    r = postOnce(port(), "/any/path?x=1", heartbeat("c-1"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/plain");
    // "unknown connection, try reconnecting" is 36 characters long.
    EXPECT_EQ(r.header("content-length"), "36");
    EXPECT_EQ(r.body, "unknown connection, try reconnecting");
}

TEST_F(PluginControllerHttp, AConnectionIsAcceptedHeartbeatsAndKeepsItsComposable)
{
    RawClient client(port());
    auto r = client.exchange(post(port(), "/", connectionRequest("own-id-1")));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    const auto& package = core::packageInfo();
    auto expectedJson = test::golden("connection_response.json", {{"@connection_id", "own-id-1"}});
    // The version changes with each build, so it is put in from the package's data in the form
    // "version (build number)" instead of being kept in the golden file.
    expectedJson["event"]["data"]["hub_version"] = package.version + " (" + package.buildNumber + ")";
    const std::string expected = expectedJson.dump();
    EXPECT_EQ(r.body.toStdString(), expected);
    EXPECT_EQ(r.header("content-length"), std::to_string(expected.size()));
    ASSERT_EQ(bridge.connections().size(), 1u);
    EXPECT_EQ(bridge.connections()[0], PluginConnection(PluginConnection::Connected{{}, "own-id-1", kDemo.id, 49152}));

    // Keep-alive: the heartbeat goes over the same connection.
    r = client.exchange(post(port(), "/", heartbeat("own-id-1")));
    // Sent through the client that made the connection request, so this also shows that the bridge
    // keeps the socket open after a reply.
    EXPECT_EQ(r.body, golden("heartbeat_response.json"));

    // Again, naming another composable: the port changes, the composable stays.
    bridge.handlers->cached["other"] = {77, "Other"};
    r = client.exchange(post(port(), "/", connectionRequest("own-id-1", 50000, "other")));
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(bridge.connections().size(), 1u);
    // A known id updates its entry in place: the list still has one element, the port goes from
    // 49152 to 50000 and the composable stays 41, not 77.
    EXPECT_EQ(bridge.connections()[0], PluginConnection(PluginConnection::Connected{{}, "own-id-1", kDemo.id, 50000}));
}

// Trailer fields are read and dropped; a chunk-size or trailer line that
// never ends is refused once it is longer than any client sends, so it
// cannot grow what the bridge holds.
TEST_F(PluginControllerHttp, AChunkedBodyIsReadWholeAndItsFramingLinesAreBounded)
{
    const QByteArray body = heartbeat("c-9");
    // Chunk sizes are written in hexadecimal, so the first ten bytes are announced as "a". The
    // second size carries an extension, which the bridge has to skip. The body is split inside the
    // JSON, so it can be parsed only once both parts are joined.
    const QByteArray chunks = "POST / HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port())
                              + "\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(10, 16) + "\r\n"
                              + body.left(10) + "\r\n" + QByteArray::number(body.size() - 10, 16) + ";ext=1\r\n"
                              + body.mid(10) + "\r\n";
    // 64 KiB without a line end. The letter a is also a hexadecimal digit, so as a chunk size the
    // line stays well formed to its last byte and it is the length that has to stop it.
    const QByteArray endless(64 * 1024, 'a');
    const std::vector<std::tuple<const char*, QByteArray, int>> rows{
        {"no trailer", chunks + "0\r\n\r\n", 200},
        {"two trailer fields", chunks + "0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", 200},
        {"a trailer line that never ends", chunks + "0\r\nX-Sum: " + endless, 400},
        {"a chunk-size line that never ends", chunks + "1" + endless, 400},
    };
    for (const auto& [name, request, status] : rows) {
        SCOPED_TRACE(name);
        RawClient client(port());
        const auto r = client.exchange(request);
        ASSERT_TRUE(r.complete);
        EXPECT_EQ(r.status, status);
        if (status == 200) {
            // This answer can come only from a heartbeat that was read completely, which shows
            // that the chunks were put together correctly.
            EXPECT_EQ(r.body, "unknown connection, try reconnecting");
        } else {
            EXPECT_EQ(r.header("connection"), "close");
            // After a framing error it is unknown where the next request would begin, so the
            // bridge cannot go on with the same connection.
            EXPECT_TRUE(client.closedByPeer(10000));
        }
    }
}

// A body over the limit, announced or chunked, always gets its 403: when the
// client is still sending as the bridge refuses, and when it has sent all and
// ended its side before the bridge has read the head (its end then comes
// right after the request, before the reply is out).
TEST_F(PluginControllerHttp, ARefusedLargeBodyAlwaysGetsItsForbiddenReply)
{
    const QByteArray head = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\n";
    // The size is known from the head, so the bridge can refuse before any of the body has
    // arrived.
    auto announced = [&](qsizetype size) {
        return head + "Content-Length: " + QByteArray::number(size) + "\r\n\r\n" + QByteArray(size, ' ');
    };
    // Here the total is not announced, and the limit can be noticed only while the chunks come in.
    // Each chunk carries up to 64 KiB; the last one takes what is left.
    auto chunked = [&](qsizetype size) {
        QByteArray out = head + "Transfer-Encoding: chunked\r\n\r\n";
        constexpr qsizetype kChunk = 64 * 1024;
        for (qsizetype at = 0; at < size; at += kChunk) {
            const qsizetype n = std::min(kChunk, size - at);
            out += QByteArray::number(n, 16) + "\r\n" + QByteArray(n, ' ') + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    // One byte more than allowed, the smallest body that has to be refused.
    constexpr qsizetype kJustOver = LoopbackHttpServer::kMaxBodyBytes + 1;
    // Eight times the limit, so that much of the body is still on its way when the refusal is
    // decided.
    constexpr qsizetype kLarge = 8 * LoopbackHttpServer::kMaxBodyBytes;
    const std::vector<std::tuple<const char*, QByteArray, bool>> rows{
        {"announced, just over, still sending", announced(kJustOver), false},
        {"announced, just over, side ended", announced(kJustOver), true},
        {"announced, large, still sending", announced(kLarge), false},
        {"announced, large, side ended", announced(kLarge), true},
        {"chunked, just over, still sending", chunked(kJustOver), false},
        {"chunked, just over, side ended", chunked(kJustOver), true},
        {"chunked, large, still sending", chunked(kLarge), false},
        {"chunked, large, side ended", chunked(kLarge), true},
    };
    // Whether the reply or the end of the request comes first depends on timing, so every row is
    // run four times.
    for (int round = 0; round < 4; ++round) {
        for (const auto& [name, request, endsSide] : rows) {
            SCOPED_TRACE(std::string(name) + ", round " + std::to_string(round));
            RawClient client(port());
            client.socket()->write(request);
            if (endsSide) {
                // Ends only the sending side; the client can still read, and the reply has to
                // reach it.
                ASSERT_TRUE(client.endSending());
            }
            const auto r = client.next(30000);
            ASSERT_TRUE(r.complete);
            EXPECT_EQ(r.status, 403);
            EXPECT_EQ(r.header("content-type"), "text/plain");
            EXPECT_EQ(r.body, "Forbidden");
            EXPECT_EQ(r.header("connection"), "close");
        }
    }
    // The bridge serves on after every refusal.
    EXPECT_EQ(postOnce(port(), "/", heartbeat("c-after")).body, "unknown connection, try reconnecting");
}

TEST_F(PluginControllerHttp, InformationSaveAndFeedAnswerWithTheirReplies)
{
    // Fills in every placeholder the three request files may contain. With the default uid the
    // composable is cached, with "nope" it is not.
    auto request = [&](const char* file, std::string uid = kUid) {
        return QByteArray::fromStdString(test::goldenText(
            file, {{"@composable_uid", uid}, {"@version_uid", "v-1"}, {"@blend_file_path", "/s/scene.blend"}}));
    };
    // Uncached: the three failure replies.
    EXPECT_EQ(postOnce(port(), "/", request("requests/composable_info_request.json", "nope")).body,
              golden("composable_info_response_not_found.json"));
    EXPECT_EQ(postOnce(port(), "/", request("requests/composable_save_request.json", "nope")).body,
              golden("composable_save_response_refused.json"));
    EXPECT_EQ(postOnce(port(), "/", request("requests/take_feed_request.json", "nope")).body,
              golden("take_feed_response_not_found.json", {{"@composable_uid", "nope"}}));

    // Cached, without a connection.
    EXPECT_EQ(postOnce(port(), "/", request("requests/composable_info_request.json")).body,
              golden("composable_info_response.json"));
    EXPECT_EQ(postOnce(port(), "/", request("requests/composable_save_request.json")).body,
              golden("composable_save_response_accepted.json"));
    // The count is 1 after two save requests: the one for the uncached composable was refused
    // before it reached the handler.
    EXPECT_EQ(bridge.handlers->saves, 1);

    // A failure's text form reaches the add-on, "Exception:" read as "Error:";
    // a REST failure's is the service's own reason, not the HTTP status text.
    const struct {
        // Each row sets either a general failure or a REST failure and leaves the other empty, so
        // the text shown has one possible source.
        const char* what;
        std::optional<std::string> failure;
        std::optional<backend::ApiException> apiFailure;
        const char* shown;
    } infoFailures[] = {
        {"a plain failure",
         "Exception: composable version not found",
         std::nullopt,
         "Error: composable version not found"},
        {"a message alone", "composable version not found", std::nullopt, "Error: composable version not found"},
        {"the service's reason",
         std::nullopt,
         backend::ApiException("Not Found", 404, core::Json{{"message", "Version is archived"}, {"code", 4711}}),
         "Version is archived (4711)"},
        {"a reason naming an exception",
         std::nullopt,
         backend::ApiException("Bad Request", 400, core::Json{{"message", "Exception: no scene"}, {"code", 12}}),
         "Error: no scene (12)"},
        {"no reason of the service",
         std::nullopt,
         backend::ApiException("Service Unavailable", 503),
         "Service Unavailable"},
    };
    for (const auto& c : infoFailures) {
        SCOPED_TRACE(c.what);
        // Both fields are written in every round, so the failure of an earlier row cannot remain
        // and decide the reply of a later one.
        bridge.handlers->infoFailure = c.failure;
        bridge.handlers->infoApiFailure = c.apiFailure;
        const auto reply = core::Json::parse(
            postOnce(port(), "/", request("requests/composable_info_request.json")).body.toStdString());
        EXPECT_EQ(reply["event"]["data"]["error_message"], c.shown);
    }
    // Cleared before the plain failure is set, because the last row left a REST failure in place.
    bridge.handlers->infoApiFailure.reset();
    bridge.handlers->infoFailure = "Exception: composable version not found";
    EXPECT_EQ(
        postOnce(port(), "/", request("requests/composable_info_request.json")).body,
        R"({"event":{"data":{"error_message":"Error: composable version not found"},"key":"composable_info_response"},"jdi_key":"ComposableJdi"})");
    // Unlike an information failure, the reason for a failed save is not passed on: the reply is
    // the same as for an uncached composable.
    bridge.handlers->saveFailure = "composable version is currently building";
    EXPECT_EQ(postOnce(port(), "/", request("requests/composable_save_request.json")).body,
              golden("composable_save_response_refused.json"));

    // The feed: ascending sequence numbers, and the two guards' texts.
    protocol::JdiTake a;
    a.uid = "seven";
    a.sequenceNumber = 7;
    protocol::JdiTake b;
    b.uid = "three";
    b.sequenceNumber = 3;
    // Given as 7 and then 3, so the expected order of 3 and 7 has to come from the controller's
    // sorting and not from the handler.
    bridge.handlers->takes = {a, b};
    const auto feed = core::Json::parse(
        postOnce(port(), "/", request("requests/take_feed_request.json")).body.toStdString());
    ASSERT_EQ(feed["event"]["data"]["takes"].size(), 2u);
    EXPECT_EQ(feed["event"]["data"]["takes"][0]["uid"], "three");
    EXPECT_EQ(feed["event"]["data"]["takes"][1]["uid"], "seven");

    // The handler's text is internal and must not appear in the reply, which names only the
    // composable's uid.
    bridge.handlers->takesFailure = "unhandled AssetUnpackerState.unpacking()";
    EXPECT_EQ(
        postOnce(port(), "/", request("requests/take_feed_request.json")).body,
        R"({"event":{"data":{"takes":[],"downloading":false,"error_message":"Unable to fetch takes for composable comp-uid-1"},"key":"take_feed_response"},"jdi_key":"TakeJdi"})");
    // The composable is found at first and the failure comes later, while its takes are fetched.
    // The add-on still gets the reply for a composable that was not found.
    bridge.handlers->takesComposableFailure = true;
    EXPECT_EQ(postOnce(port(), "/", request("requests/take_feed_request.json")).body,
              golden("take_feed_response_not_found.json", {{"@composable_uid", kUid}}));
}

// The heap this process holds now. Under the address sanitizer freed blocks
// wait in its quarantine (hundreds of MiB), so the resident size says little
// there; the allocator's own count of live blocks is read instead.
qint64 heapInUse()
{
#if QH_UNDER_ASAN
    // Counts the whole process, the test's own buffers included, so only differences between two
    // readings mean anything.
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    // uordblks is the number of bytes in blocks that are allocated now; memory the allocator keeps
    // for reuse is not part of it.
    return static_cast<qint64>(mallinfo2().uordblks);
#endif
}

TEST_F(PluginControllerHttp, PipelinedRequestsAreServedOneAfterAnotherInOrder)
{
    // Far more than a nested serve of each could stand.
    const QByteArray health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\n\r\n";
    constexpr int kCount = 20000;
    QByteArray pipelined;
    for (int i = 0; i < kCount; ++i) {
        pipelined += health;
    }
    // The last request asks for something else, so its answer marks the end: a lost, doubled or
    // swapped reply before it would break the sequence.
    pipelined += post(port(), "/", heartbeat("nobody"));
    RawClient client(port());
    // Everything is written before the first reply is read, so the requests pile up at the bridge
    // instead of arriving one by one.
    client.socket()->write(pipelined);
    for (int i = 0; i < kCount; ++i) {
        const auto r = client.next();
        // Fatal on purpose of the loop: after one missing reply the remaining thousands would fail
        // as well.
        ASSERT_TRUE(r.complete) << "reply " << i;
        ASSERT_EQ(r.body, "QUORVEL_IS_ALIVE") << "reply " << i;
    }
    EXPECT_EQ(client.next().body, "unknown connection, try reconnecting");
}

TEST_F(PluginControllerHttp, AClientThatPipelinesWithoutReadingIsCutOffAndOthersAreStillServed)
{
    // Taken after the bridge has started, so its normal needs are not counted as part of the
    // flood.
    const qint64 before = heapInUse();
    // A reading of 0 would mean the allocator gives no figures, and the limits below would then
    // hold without proving anything.
    ASSERT_GT(before, 0);
    // Runs as a process of its own, so the 100 MiB it builds up are not part of this process's
    // heap.
    QProcess flood;
    // Another process pipelines 100 MB of GET /health and never reads a
    // reply; it prints how many bytes the system took before the bridge
    // closed the connection.
    flood.start(QStringLiteral("python3"),
                {QStringLiteral(QH_HEALTH_FLOOD), QString::number(port()), QString::number(100 * 1024 * 1024)});
    qint64 peak = before;
    // Waiting also turns the event loop in which the bridge serves, and each turn takes another
    // reading, so the highest value during the flood is caught and not just the last one.
    ASSERT_TRUE(spinUntil(
        [&] {
            peak = std::max(peak, heapInUse());
            return flood.state() == QProcess::NotRunning;
        },
        120000));
    ASSERT_EQ(flood.exitCode(), 0) << flood.readAllStandardError().toStdString();
    const qint64 sent = flood.readAllStandardOutput().trimmed().toLongLong();
    // The script was told to send 104857600 bytes. A smaller number means the connection was
    // closed before all of it was taken.
    EXPECT_LT(sent, 100 * 1024 * 1024) << "the connection was never closed";
    // What the bridge still holds of the flood, and what it held at most: a
    // few MiB of replies never read (it is closed past 4 MiB) and a bounded
    // read-ahead.
    EXPECT_LT(heapInUse() - before, 8 * 1024 * 1024) << "heap before: " << before;
    // The peak may be higher than what remains, since unread replies and requests read ahead exist
    // at the same time while the flood lasts.
    EXPECT_LT(peak - before, 24 * 1024 * 1024) << "heap before: " << before;

    RawClient other(port());
    // The answer has to come within one second: having dealt with the flood must not leave the
    // bridge busy.
    const auto r = other.exchange(post(port(), "/", heartbeat("nobody")), 1000);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.body, "unknown connection, try reconnecting");
}

TEST(PluginControllerBounds, AtTheConnectionCapTheConnectionWithoutProgressTheLongestMakesRoom)
{
    PluginControllerOptions options;
    // A cap of three keeps the order of eviction easy to follow.
    options.serverLimits.maxConnections = 3;
    BridgeUnderTest bridge(std::make_shared<core::SystemClock>(), std::move(options));
    const quint16 port = bridge.port();
    const QByteArray health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n\r\n";

    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<RawClient>(port));
        // One complete exchange each ensures that every connection is accepted and served, in the
        // order 0, 1, 2, before the next one opens.
        ASSERT_TRUE(open.back()->exchange(health).complete);
    }
    // The first has had no request the longest once the second asks again.
    ASSERT_TRUE(open[1]->exchange(health).complete);
    RawClient fourth(port);
    // After the second one's new request the order from longest waiting to latest is 0, 2, 1, so
    // connection 0 has to go.
    EXPECT_TRUE(open[0]->closedByPeer());
    const auto r = fourth.exchange(health, 1000);
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.body, "QUORVEL_IS_ALIVE");
    // The other two must still answer, which shows that exactly one connection was given up for
    // the newcomer.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(open[i]->exchange(health).complete) << "connection " << i;
    }
}

// One local process holds every connection with a request it sends a header
// byte at a time, every few seconds: each newcomer still gets in, in place of
// the connection that has had no whole request read for the longest, so an
// add-on's own connection and a new one of its are both answered. The
// seconds are the server's clock, moved by the test, so how fast this machine
// turns the event loop decides nothing.
TEST(PluginControllerBounds, ConnectionsHeldHalfReadAtTheCapNeverLockAnAddOnOut)
{
    // Shared with the clock function because the options are moved into the bridge, while the test
    // goes on changing the time.
    auto progressTime = std::make_shared<std::chrono::steady_clock::time_point>();
    PluginControllerOptions options;
    options.serverLimits.clock = [progressTime] { return *progressTime; };
    // The default cap is used, read from the options so that the test follows it when it changes.
    const int cap = options.serverLimits.maxConnections;
    // No heartbeat expires while the test runs, however long it takes.
    BridgeUnderTest bridge(std::make_shared<core::FakeClock>(core::Instant{}, core::FakeClock::Mode::manual),
                           std::move(options));
    bridge.handlers->cached[kUid] = kDemo;
    const quint16 port = bridge.port();
    const QByteArray portText = QByteArray::number(port);
    const QByteArray health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\n\r\n";
    const protocol::InboundHandler connection{protocol::InboundHandler::Connection{
        {protocol::InboundConnectionJdi::ConnectionRequestEvent{{{}, kUid, "add-on", 49152}}}}};
    const QByteArray heartbeat = post(
        port,
        "/",
        QByteArray::fromStdString(test::goldenText("requests/heartbeat_request.json", {{"@connection_id", "add-on"}})));
    const QByteArray answered = QByteArray::fromStdString(test::golden("heartbeat_response.json").dump());

    RawClient addOn(port);
    ASSERT_EQ(addOn.exchange(post(port, "/", QByteArray::fromStdString(connection.toJson().dump()))).status, 200);
    // The rest of the cap: each served once (so it is certainly accepted),
    // then holding a request whose head never ends.
    std::vector<std::unique_ptr<RawClient>> holders;
    // Starts at 1 because the add-on already has one of the places, so cap - 1 holders fill the
    // rest exactly.
    for (int i = 1; i < cap; ++i) {
        holders.push_back(std::make_unique<RawClient>(port));
        ASSERT_TRUE(holders.back()->exchange(health).complete) << "connection " << i;
        holders.back()->socket()->write("POST / HTTP/1.1\r\nHost: 127.0.0.1:" + portText + "\r\nX-Slow: ");
    }
    for (int round = 0; round < 3; ++round) {
        *progressTime += 3s;
        for (const auto& h : holders) {
            // One more header byte does not complete a request, so it must not count as progress.
            // If it did, the holders would look as recent as the add-on.
            h->socket()->write("x");
        }
        // A whole request, which renews the add-on's standing in each round. After three rounds
        // its last progress is at 9 s, while that of the holders is still at 0.
        const auto r = addOn.exchange(heartbeat);
        ASSERT_TRUE(r.complete) << "round " << round;
        EXPECT_EQ(r.body, answered);
    }

    // Past the cap: another holder, then a new connection of the add-on.
    RawClient oneMore(port);
    // With all places taken, this connection pushes out the first holder and the next one pushes
    // out the second.
    oneMore.socket()->write("POST / HTTP/1.1\r\n");
    RawClient addOnAgain(port);
    const auto again = addOnAgain.exchange(heartbeat);
    ASSERT_TRUE(again.complete);
    EXPECT_EQ(again.body, answered);
    // The clock stood still while the holders connected, so their times are equal. That the first
    // two go also shows that a tie is settled in favour of the later connection.
    EXPECT_TRUE(holders[0]->closedByPeer()) << "the holder without progress the longest makes room";
    EXPECT_TRUE(holders[1]->closedByPeer());
    const auto r = addOn.exchange(heartbeat);
    // The oldest connection of all survives, because what counts is the last completed request and
    // not when it was opened.
    ASSERT_TRUE(r.complete) << "the add-on's own connection is kept";
    EXPECT_EQ(r.body, answered);
}

TEST(PluginControllerBounds, AnIdleConnectionIsClosedAfterTheIdleTime)
{
    PluginControllerOptions options;
    // Short enough for a test, and still long enough for the one exchange below to finish first.
    options.serverLimits.idleTimeout = std::chrono::milliseconds(300);
    BridgeUnderTest bridge(std::make_shared<core::SystemClock>(), std::move(options));
    const QByteArray health = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(bridge.port())
                              + "\r\n\r\n";
    // One connection never sends anything and the other goes quiet after a complete exchange; the
    // limit has to reach both.
    RawClient silent(bridge.port());
    RawClient served(bridge.port());
    ASSERT_TRUE(served.exchange(health).complete);
    EXPECT_TRUE(silent.closedByPeer(10000));
    EXPECT_TRUE(served.closedByPeer(10000));
}

TEST(PluginControllerSweep, TheTimeThisThreadWasHeldUpIsNotCountedAgainstAnAddOn)
{
    auto clock = std::make_shared<core::FakeClock>(core::Instant{} + 1000h, core::FakeClock::Mode::manual);
    BridgeUnderTest bridge(clock);
    ASSERT_NE(bridge.port(), 0);
    bridge.handlers->cached[kUid] = kDemo;
    for (const char* id : {"a", "b"}) {
        // Both are connected at the same moment of the manual clock, so from here on only a
        // heartbeat can make them differ.
        qh::test::runTask(bridge.controller->handleConnectionRequest({{}, kUid, id, 50001}));
    }
    // A normal sweep half a second later, which gives the next one a time to measure its own delay
    // from.
    clock->advance(500ms);
    bridge.controller->checkHeartBeats();
    // Ten seconds in one long frame: the add-ons' heartbeats are still unread.
    clock->advance(10s);
    bridge.controller->checkHeartBeats();
    // For both add-ons 0.5 s counted so far and the long pause adds 1.5 s, which makes 2.0 s.
    // Counted in full it would be 10.5 s, and both would be gone.
    EXPECT_EQ(bridge.connections().size(), 2u) << "1.5 s of it counts, as one late sweep";
    // The waiting heartbeat is handled after the sweep, as it would be when the thread comes back.
    // It sets a's silence to zero, while b stays at 2.0 s.
    EXPECT_EQ(bridge.controller->handleHeartbeatRequest({"a"}),
              HTTPResponse::json(test::golden("heartbeat_response.json")));
    // Awake again: b, silent since, goes after more than three seconds.
    clock->advance(1s);
    bridge.controller->checkHeartBeats();
    // b has now reached 3.0 s, which is not yet more than three.
    EXPECT_EQ(bridge.connections().size(), 2u);
    clock->advance(1s);
    bridge.controller->checkHeartBeats();
    // b stands at 4.0 s and is dropped; a is at 2.0 s since its heartbeat and stays.
    ASSERT_EQ(bridge.connections().size(), 1u);
    EXPECT_EQ(bridge.connections()[0].connectionId(), "a");
}

TEST(PluginControllerSweep, ExpiresAConnectedEntryAfterMoreThanThreeSeconds)
{
    auto clock = std::make_shared<core::FakeClock>(core::Instant{} + 1000h, core::FakeClock::Mode::manual);
    BridgeUnderTest bridge(clock);
    ASSERT_NE(bridge.port(), 0);
    bridge.handlers->cached[kUid] = kDemo;
    // Created before the sweep that logs the expiry, because earlier records are not kept for it.
    LogCapture log;
    auto connect = [&](const std::string& id) {
        return qh::test::runTask(bridge.controller->handleConnectionRequest({{}, kUid, id, 50001}));
    };
    connect("a");
    connect("b");
    clock->advance(2s);
    // The heartbeat at 2 s restarts the count for b alone, so the two can be told apart by the
    // sweeps that follow.
    EXPECT_EQ(bridge.controller->handleHeartbeatRequest({"b"}),
              HTTPResponse::json(test::golden("heartbeat_response.json")));
    clock->advance(1s); // a: 3.0 s since its connection, b: 1.0 s
    bridge.controller->checkHeartBeats();
    EXPECT_EQ(bridge.connections().size(), 2u) << "exactly 3 s is still alive";
    clock->advance(100ms);
    bridge.controller->checkHeartBeats();
    // At 3.1 s a is over the limit, b is at 1.1 s.
    ASSERT_EQ(bridge.connections().size(), 1u);
    EXPECT_EQ(bridge.connections()[0].connectionId(), "b");
    EXPECT_TRUE(log.has("WARNING expiredConnections={PluginConnection.connected(platform: SoftwarePlatform.blender(), "
                        "connectionId: a, composableId: 41, pluginPort: 50001)}"));
    // Its heartbeats are refused until it connects again.
    EXPECT_EQ(bridge.controller->handleHeartbeatRequest({"a"}),
              HTTPResponse::error("unknown connection, try reconnecting"));
    // The same id may be used again: an expired entry leaves nothing behind that would stop a new
    // connection.
    connect("a");
    EXPECT_EQ(bridge.connections().size(), 2u);
    EXPECT_EQ(bridge.controller->handleHeartbeatRequest({"a"}),
              HTTPResponse::json(test::golden("heartbeat_response.json")));
}

// The number and the time here appear again in the expected results below. The milliseconds are
// not zero, so a text that lost them would be noticed.
model::ComposableVersion version(model::ComposableVersionStatus status)
{
    model::ComposableVersion v;
    v.contentVersion = 3;
    v.updatedAt = core::DateTimeHelpers::parse("2026-03-04T05:06:07.678Z");
    v.status = std::move(status);
    return v;
}

TEST(PluginControllerSummary, EveryStateStatusAndStageHasItsText)
{
    using model::BuildingStage;
    // Lies in another year than the version's own time, so a result that used the wrong one of the
    // two would stand out.
    const auto now = core::DateTimeHelpers::parse("2030-01-02T03:04:05.006Z");
    // Every field but the status is left at a plain value, so differences between the synced rows
    // come from the status alone.
    auto synced = [](model::ComposableVersionStatus s) {
        return ComposableVersionState(ComposableVersionState::Synced{
            version(std::move(s)), sync::LoadSource{}, {}, false, false, false, std::nullopt});
    };
    auto building = [&](BuildingStage stage) { return synced(model::ComposableVersionStatusBuilding{stage}); };
    const auto v = version(model::ComposableVersionStatusDefault{});
    struct Row {
        const char* name;
        ComposableVersionState state;
        // True for each row but those of a synced version whose status is not building: a finished
        // version is not updating, whether it succeeded or failed.
        bool updating;
        std::string message;
        std::optional<std::string> error;
    };
    // The add-on shows these texts as they are, so they are compared letter by letter. A failed
    // version is the one row with an error, made of the failure's name, a colon and its message,
    // here ending in ": boom". An unknown building stage reads "-" and still counts as updating.
    const std::vector<Row> rows{
        {"default", synced(model::ComposableVersionStatusDefault{}), false, "Default", std::nullopt},
        {"deleted", synced(model::ComposableVersionStatusDeleted{}), false, "Deleted", std::nullopt},
        {"cancelled", synced(model::ComposableVersionStatusCancelled{}), false, "Cancelled", std::nullopt},
        {"unknown", synced(model::ComposableVersionStatusUnknown{}), false, "Unknown", std::nullopt},
        {"failed",
         synced(model::ComposableVersionStatusFailed{model::ComposableVersionFailed::sceneBuild, "boom", std::nullopt}),
         false,
         "Failed",
         std::string(model::failureToString(model::ComposableVersionFailed::sceneBuild)) + ": boom"},
        {"queued for building", building(BuildingStage::queuedForBuilding), true, "Queued for Building", std::nullopt},
        {"building stage", building(BuildingStage::building), true, "Building", std::nullopt},
        {"queued for proxy",
         building(BuildingStage::queudForProxyGeneration),
         true,
         "Queue for Proxy Generation",
         std::nullopt},
        {"generating proxy", building(BuildingStage::generatingProxy), true, "Generating Proxy", std::nullopt},
        {"queued for splat",
         building(BuildingStage::queuedForSplatGeneration),
         true,
         "Queue for Splat Generation",
         std::nullopt},
        {"generating splat", building(BuildingStage::generatingSplat), true, "Generating Splat", std::nullopt},
        {"testing", building(BuildingStage::testing), true, "Testing Scene", std::nullopt},
        {"unknown stage", building(BuildingStage::unknown), true, "-", std::nullopt},
        {"building", ComposableVersionState::Building{v}, true, "Building", std::nullopt},
        {"retrying", ComposableVersionState::Retrying{v}, true, "Retrying", std::nullopt},
        {"cancelling", ComposableVersionState::Cancelling{v}, true, "Cancelling", std::nullopt},
        {"extracting", ComposableVersionState::Extracting{v}, true, "Extracting", std::nullopt},
        {"updating", ComposableVersionState::Updating{0.5, v}, true, "Updating", std::nullopt},
        {"building a delta",
         ComposableVersionState::BuildingDelta{0.1, "Creating Delta", "", v},
         true,
         "Creating Delta",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Called on the class itself, so the table needs neither a bridge nor a running event
        // loop.
        const auto r = PluginController::generateInfoResult("Demo Scene", row.state, now);
        EXPECT_EQ(
            r,
            (ComposableInfoResult{"Demo Scene", 3, "2026-03-04T05:06:07.678Z", row.updating, row.message, row.error}));
    }
    // Without a version there is no content version or update time to report, so 0 and the given
    // current time take their place, and the state counts as updating.
    EXPECT_EQ(PluginController::generateInfoResult("N", ComposableVersionState::NotSynced{}, now),
              (ComposableInfoResult{"N", 0, "2030-01-02T03:04:05.006Z", true, "Not Synced", std::nullopt}));
}

TEST(PluginControllerSummary, HumanOcclusionFollowsThePreference)
{
    using model::HumanOcclusionPreference;
    using protocol::JdiHumanOcclusionType;
    // A preference this build does not know is treated like none, so occlusion is switched off
    // instead of guessed.
    const std::vector<std::pair<HumanOcclusionPreference, JdiHumanOcclusionType>> rows{
        {HumanOcclusionPreference::none, JdiHumanOcclusionType::disabled},
        {HumanOcclusionPreference::preferHumanDepth, JdiHumanOcclusionType::depth},
        {HumanOcclusionPreference::preferHumanStencil, JdiHumanOcclusionType::stencil},
        {HumanOcclusionPreference::unknown, JdiHumanOcclusionType::disabled},
    };
    // Stills and videos each hold the preference in a type of their own, so each value is tried in
    // both.
    for (const auto& [preference, expected] : rows) {
        model::StillARTakeType still;
        still.humanOcclusion = preference;
        model::VideoARTakeType video;
        video.humanOcclusion = preference;
        EXPECT_EQ(PluginController::humanOcclusionTypeOf(model::TakeType(still)), expected);
        EXPECT_EQ(PluginController::humanOcclusionTypeOf(model::TakeType(video)), expected);
    }
    // A placeholder take has no preference at all and comes out as disabled.
    EXPECT_EQ(PluginController::humanOcclusionTypeOf(model::TakeType(model::PlaceholderTakeType{})),
              JdiHumanOcclusionType::disabled);
}

TEST(PluginControllerPush, GoesOnlyToValidPortsOfTheComposablesConnections)
{
    BridgeUnderTest bridge;
    ASSERT_NE(bridge.port(), 0);
    bridge.handlers->cached[kUid] = kDemo;
    bridge.handlers->cached["other"] = {77, "Other"};
    PushListener addOn;
    PushListener otherAddOn;
    auto connect = [&](const std::string& id, std::int64_t port, const std::string& uid = kUid) {
        qh::test::runTask(bridge.controller->handleConnectionRequest({{}, uid, id, port}));
    };
    // The one connection that has both the right composable and a usable port.
    connect("valid", addOn.port());
    // A port cut to 16 bits would land on the listener.
    connect("cut-up", 65536 + addOn.port());
    connect("cut-down", static_cast<std::int64_t>(addOn.port()) - 65536);
    connect("low", 80);
    // Ports up to 1023 are not pushed to, so this value lies right at the edge of what is refused.
    connect("just-below", 1023);
    connect("zero", 0);
    // Has a good port and fails only by its composable, so a listener of its own is needed to see
    // that nothing arrives.
    connect("other-composable", otherAddOn.port(), "other");

    const auto state = ComposableVersionState(ComposableVersionState::BuildingDelta{
        0.2, "Creating Delta", "", version(model::ComposableVersionStatusDefault{})});
    qh::test::runTask(bridge.controller->sendPluginConnectionUpdate(kDemo.id, state));
    spinUntil([&] { return !addOn.requests.empty(); });
    // Another 300 ms after the first push, in which a wrong second one could still arrive.
    // Counting at once could miss it.
    spinUntil([] { return false; }, 300);
    ASSERT_EQ(addOn.requests.size(), 1u);
    EXPECT_TRUE(otherAddOn.requests.empty());
    const auto body = test::goldenText("push_creating_delta.json");
    // The request is compared byte for byte, head included. Connection: close tells the add-on
    // that each push uses a connection of its own.
    EXPECT_EQ(addOn.requests[0].toStdString(),
              "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(addOn.port())
                  + "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                  + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);

    // An id that is not cached is an error of the call itself, unlike a cached composable that has
    // no connection.
    EXPECT_THROW(qh::test::runTask(bridge.controller->sendPluginConnectionUpdate(999, state)), std::runtime_error);
}

TEST(PluginControllerPush, TheVersionHoldersSeamReachesTheRunsController)
{
    core::ProviderContainer container;
    container.overrideWith(core::preferencesSourceProvider, [](core::Ref&) {
        return std::make_unique<core::PreferencesSource>(std::make_shared<core::InMemoryPreferences>());
    });
    // Kept by the test as well as by the forwarding object, so the composable can be set up on the
    // instance the container uses.
    auto handlers = std::make_shared<StubRequestHandlers>();
    handlers->cached[kUid] = kDemo;
    container.overrideWith(pluginRequestHandlersProvider,
                           [handlers](core::Ref&) -> std::unique_ptr<PluginRequestHandlers> {
                               return std::make_unique<ForwardingHandlers>(handlers);
                           });
    auto controller = container.read(pluginControllerProvider);
    ASSERT_TRUE(spinUntil([&] { return controller->state().initialised() != nullptr; }));
    PushListener addOn;
    qh::test::runTask(controller->handleConnectionRequest({{}, kUid, "c", addOn.port()}));

    // Gets the container and not the controller, so the push arrives only if it finds the same
    // instance that took the connection above.
    PluginControllerUpdates updates(container);
    qh::test::runTask(updates.sendPluginConnectionUpdate(
        kDemo.id, ComposableVersionState::Updating{0.5, version(model::ComposableVersionStatusDefault{})}));
    ASSERT_TRUE(spinUntil([&] { return !addOn.requests.empty(); }));
    // Just the end is compared, since the body comes last; the head has its own check in the test
    // of the valid ports.
    EXPECT_TRUE(addOn.requests[0].endsWith(QByteArray::fromStdString(test::goldenText("push_updating.json"))));
}

TEST(PluginControllerPush, AGoneAddOnChangesNothing)
{
    BridgeUnderTest bridge;
    bridge.handlers->cached[kUid] = kDemo;
    quint16 gone = 0;
    {
        // The server is closed at the end of this block. Its port was free a moment ago and has
        // nobody listening now, so the push is refused.
        QTcpServer s;
        s.listen(QHostAddress(QHostAddress::LocalHost), 0);
        gone = s.serverPort();
    }
    qh::test::runTask(bridge.controller->handleConnectionRequest({{}, kUid, "gone", gone}));
    const auto before = bridge.controller->state();
    // The task must end normally: an exception from the failed delivery would fail the test here.
    qh::test::runTask(bridge.controller->sendPluginConnectionUpdate(
        kDemo.id, ComposableVersionState::Updating{0.5, version(model::ComposableVersionStatusDefault{})}));
    spinUntil([] { return false; }, 200);
    // A failed push does not remove the connection. Dropping an add-on is left to the sweep, which
    // goes by missing heartbeats.
    EXPECT_EQ(bridge.controller->state(), before);
}

} // namespace
} // namespace qh::bridge::test

/*
 * Runs a PluginController over canned answers and lets a test talk to it through plain sockets.
 * BridgeUnderTest joins the controller to StubRequestHandlers, whose fields a test sets before it
 * sends a request. RawClient sends bytes to the controller's port and cuts the replies out of what
 * comes back, while PushListener takes the receiving side of a push. The client and listener
 * sockets live in the calling thread, so waits go through spinUntil, which keeps the event loop
 * turning; a blocking wait would stall them.
 */
#pragma once
// A bridge on real loopback sockets over stand-in request handlers, and a
// raw HTTP client that sends exactly the bytes a test gives.

#include "backend/rest/api_exception.h"
#include "bridge/plugin_controller.h"
#include "bridge/socket_half_close.h"
#include "core/settings/in_memory_preferences.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::bridge::test {

// Answers as the holders will: a set of cached composables, one summary,
// a list of takes, a save that may push.
class StubRequestHandlers final : public PluginRequestHandlers {
public:
    std::map<std::string, CachedComposable> cached;
    protocol::ComposableInfoResult info;
    std::optional<std::string> infoFailure;
    // Checked before infoFailure, so it wins when both are set.
    std::optional<backend::ApiException> infoApiFailure;
    std::vector<protocol::JdiTake> takes;
    std::optional<std::string> takesFailure;
    // Wins over takesFailure and throws the composable error type instead of a plain
    // runtime_error.
    bool takesComposableFailure = false;
    std::optional<std::string> saveFailure;
    std::function<void(const CachedComposable&)> onSave;
    // Counts only the saves that got past saveFailure.
    int saves = 0;

    QCoro::Task<std::optional<CachedComposable>> cachedComposableByUid(std::string uid) override
    {
        const auto it = cached.find(uid);
        co_return it == cached.end() ? std::nullopt : std::optional(it->second);
    }
    QCoro::Task<std::optional<CachedComposable>> cachedComposableById(std::int64_t id) override
    {
        // The map is keyed by uid, so an id needs a walk; if two entries share an id, the first in
        // uid order is returned.
        for (const auto& [uid, c] : cached) {
            if (c.id == id) {
                co_return c;
            }
        }
        co_return std::nullopt;
    }
    QCoro::Task<protocol::ComposableInfoResult> composableInfo(CachedComposable composable) override
    {
        if (infoApiFailure) {
            throw *infoApiFailure;
        }
        if (infoFailure) {
            throw std::runtime_error(*infoFailure);
        }
        // Works on a copy, so the prepared info stays as the test set it, and only the name
        // follows the composable asked for.
        auto r = info;
        r.composableName = composable.name;
        co_return r;
    }
    QCoro::Task<void> saveComposable(CachedComposable composable, protocol::ComposableSaveRequest) override
    {
        if (saveFailure) {
            throw std::runtime_error(*saveFailure);
        }
        ++saves;
        // Runs after the count went up and before the save completes, so a push made from here
        // happens while the save is still pending.
        if (onSave) {
            onSave(composable);
        }
        co_return;
    }
    QCoro::Task<std::vector<protocol::JdiTake>> downloadedTakes(CachedComposable, protocol::TakeFeedRequest) override
    {
        if (takesComposableFailure) {
            throw TakeFeedComposableError("composable has no current version");
        }
        if (takesFailure) {
            throw std::runtime_error(*takesFailure);
        }
        co_return takes;
    }
};

// Tests the condition about every 5 ms between turns of the event loop, and once more at the end,
// so a condition met in the last turn still counts. The condition may be called many times and
// must bear that. With a timeout of 0 the loop never turns and the present answer is returned.
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

struct BridgeUnderTest {
    std::shared_ptr<core::InMemoryPreferences> preferences = std::make_shared<core::InMemoryPreferences>();
    std::shared_ptr<core::Clock> clock;
    std::shared_ptr<StubRequestHandlers> handlers = std::make_shared<StubRequestHandlers>();
    std::unique_ptr<PluginController> controller;

    explicit BridgeUnderTest(std::shared_ptr<core::Clock> c = std::make_shared<core::SystemClock>(),
                             PluginControllerOptions options = {})
        : clock(std::move(c))
    {
        start(std::move(options));
    }

    // Can be called again to imitate a restart: preferences, clock and handlers carry over to the
    // next controller. The new controller is built before the assignment destroys the old one, so
    // a test that needs the old one gone first must reset the pointer itself.
    void start(PluginControllerOptions options = {})
    {
        controller = std::make_unique<PluginController>(
            std::make_shared<core::PreferencesSource>(preferences), clock, handlers, std::move(options));
        spinUntil([this] { return controller->state().initialised() != nullptr; });
    }

    // Reads 0 while the controller is not initialised, which includes a start that timed out.
    quint16 port() const
    {
        const auto* i = controller->state().initialised();
        return i ? static_cast<quint16>(i->appPort) : 0;
    }
    // Needs an initialised controller; unlike port(), it has no fallback.
    const PluginConnections& connections() const { return controller->state().initialised()->connections; }
};

// When complete is false the wait ended before a whole reply was there, and the other fields hold
// their defaults.
struct RawReply {
    bool complete = false;
    int status = 0;
    std::map<std::string, std::string> headers; // names lower-cased
    QByteArray body;
    // The name must be given in lower case; a missing header reads as an empty string.
    std::string header(const std::string& name) const
    {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Reads replies off one socket; keeps it open between exchanges.
class RawClient {
public:
    explicit RawClient(quint16 port)
    {
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
        spinUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }

    RawReply exchange(const QByteArray& bytes, int timeoutMs = 5000)
    {
        m_socket.write(bytes);
        return next(timeoutMs);
    }

    RawReply next(int timeoutMs = 5000)
    {
        // One reply per call, however many are already buffered.
        RawReply reply;
        const auto take = [&] {
            if (!reply.complete) {
                m_buffer += m_socket.readAll();
                parse(reply);
            }
            return reply.complete;
        };
        // Parsing is tried before the socket state is looked at, so a reply that arrived together
        // with the peer's close is still returned.
        spinUntil([&] { return take() || m_socket.state() != QAbstractSocket::ConnectedState; }, timeoutMs);
        take();
        return reply;
    }

    // Waits until every byte given is with the system, then ends the sending
    // half, as a client does that reads the reply after its whole request.
    // What the system takes at once goes before the event loop runs again,
    // so a small enough request and its end are there before the bridge reads.
    bool endSending(int timeoutMs = 30000)
    {
        // flush() writes without the event loop and returns false once the system takes no more;
        // what remains is left to the wait below.
        while (m_socket.bytesToWrite() > 0 && m_socket.flush()) {
        }
        const bool sent = spinUntil(
            [&] { return m_socket.bytesToWrite() == 0 || m_socket.state() != QAbstractSocket::ConnectedState; },
            timeoutMs);
        if (m_socket.state() != QAbstractSocket::ConnectedState) {
            return true; // the peer ended first: there is nothing left to end
        }
        // Ends only the sending direction, so next() can still read the reply; disconnectFromHost
        // would close both.
        return sent && shutdownSending(m_socket.socketDescriptor());
    }

    QTcpSocket* socket() { return &m_socket; }

    bool closedByPeer(int timeoutMs = 3000)
    {
        return spinUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    }

private:
    // Takes one whole reply off the front of the buffer. Until it is all there, it returns false
    // and leaves both buffer and reply untouched, so it can be tried again after more bytes.
    bool parse(RawReply& reply)
    {
        const auto end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return false;
        }
        RawReply r;
        const auto lines = m_buffer.left(end).split('\n');
        // "HTTP/1.1 200 OK" gives 200; value() yields an empty part for a malformed line, which
        // reads as 0.
        r.status = lines.value(0).split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const auto colon = lines[i].indexOf(':');
            r.headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                lines[i].mid(colon + 1).trimmed().toStdString();
        }
        const auto length = r.headers.count("content-length") ? std::stoll(r.headers["content-length"]) : -1;
        // With the blank line found at 40 and a length of 2, the reply is whole at 46 bytes. A
        // reply without Content-Length is never complete here, even after the connection closes.
        if (length < 0 || m_buffer.size() - end - 4 < length) {
            return false;
        }
        r.body = m_buffer.mid(end + 4, length);
        r.complete = true;
        // Bytes behind the body belong to the next reply and stay for the next call.
        m_buffer.remove(0, end + 4 + length);
        reply = std::move(r);
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

// The extra argument must hold whole header lines, each with its own "\r\n", as it is put in
// unchanged between Host and Content-Length.
inline QByteArray post(quint16 port, const QByteArray& path, const QByteArray& body, const QByteArray& extra = {})
{
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + extra
           + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

inline RawReply postOnce(quint16 port, const QByteArray& path, const QByteArray& body)
{
    RawClient client(port);
    return client.exchange(post(port, path, body));
}

// A listener standing in for an add-on's push endpoint: keeps every request.
class PushListener {
public:
    PushListener()
    {
        // Port 0 lets the system choose a free port, which port() then reports.
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (auto* s = m_server.nextPendingConnection()) {
                // One buffer per connection, kept alive by the readyRead handler, because a
                // request may arrive in several pieces.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    const auto end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    const auto lengthAt = buffer->toLower().indexOf("content-length:");
                    // 15 is the length of "content-length:", so this takes the text from there to
                    // the line end; the search runs on a lower-cased copy to accept any spelling.
                    const auto length = buffer->mid(lengthAt + 15, buffer->indexOf("\r\n", lengthAt) - lengthAt - 15)
                                            .trimmed()
                                            .toLongLong();
                    if (buffer->size() - end - 4 < length) {
                        return;
                    }
                    // Headers and body are kept together, and only once the body is whole, so a
                    // test never sees half a request.
                    requests.push_back(*buffer);
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    // Closes after the pending answer is written, so each connection carries one
                    // request.
                    s->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    std::vector<QByteArray> requests;

private:
    QTcpServer m_server;
};

} // namespace qh::bridge::test

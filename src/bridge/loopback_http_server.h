#pragma once
// The bridge's own HTTP/1.1 server on QTcpServer, bound to 127.0.0.1 only.
//
// - Keep-alive by default (HTTP/1.1), Connection: close honoured; requests on
//   one connection are answered in order, one at a time; bodies by
//   Content-Length or chunked. Every reply carries its Content-Length.
// - Before a handler sees a request: a Host other than 127.0.0.1:<port> or
//   localhost:<port>, any Origin header (a browser), or a body over 1 MiB
//   gets 403 text/plain. An announced oversized body is refused unread, a
//   chunked one once it passes the limit. The 403 goes to the system at
//   once and the sending half is shut; the rest is read and dropped while
//   the peer still sends (bounded) before the connection closes, so no
//   reset eats the 403.
// - Framing the server cannot read (a bad request line or chunk, an
//   ambiguous length) gets 400 and the connection closes.
// - Requests are parsed and served one after another from the event loop,
//   never from inside the serving of the one before, whatever a client
//   pipelines.
// - What one local client can make the server hold is bounded (Limits): no
//   bytes are read while a request is handled, and at most readAhead bytes
//   wait in the socket beyond it; a connection whose unread replies pass
//   maxUnsentReplyBytes is closed; a connection idle for idleTimeout is
//   closed; at most maxConnections are open, and a new one past that closes
//   the one that has made no progress (a whole request read) for the
//   longest, busy or not, so that connections held half-read or unread
//   never keep an add-on out.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpServer>

#include <chrono>
#include <vector>

#include <QCoroTask>

#include <cstdint>
#include <functional>

namespace qh::bridge {

class HttpConnection;

struct HttpRequest {
    QByteArray method;
    QByteArray path;                              // the target without its query
    QByteArray query;                             // without the '?'
    QList<QPair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const;
};

struct HttpReply {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    using Handler = std::function<QCoro::Task<HttpReply>(HttpRequest)>;

    // Far above what an add-on needs: it sends one small request at a time
    // and a heartbeat every second or so.
    struct Limits {
        std::chrono::milliseconds idleTimeout{std::chrono::minutes(1)};
        qint64 readAhead = 1024 * 1024;
        qint64 maxUnsentReplyBytes = 4 * 1024 * 1024;
        int maxConnections = 256;
        // The time the connections' progress is measured in; the steady
        // clock when empty (tests drive it by hand).
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    explicit LoopbackHttpServer(Handler handler, QObject* parent = nullptr);
    LoopbackHttpServer(Handler handler, Limits limits, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1:port; false with errorString() when it cannot.
    bool listen(quint16 port);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    bool isListening() const { return m_server.isListening(); }
    // Stops taking connections; open ones finish their requests.
    void close() { m_server.close(); }
    // Connections open now (closed ones leave at once).
    int connectionCount() const { return static_cast<int>(m_connections.size()); }

private:
    friend class HttpConnection;
    void onNewConnection();
    void forget(HttpConnection* connection);
    std::chrono::steady_clock::time_point now() const;

    QTcpServer m_server;
    Handler m_handler;
    Limits m_limits;
    // Open connections in the order they were accepted.
    std::vector<HttpConnection*> m_connections;
};

} // namespace qh::bridge

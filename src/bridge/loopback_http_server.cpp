#include "bridge/loopback_http_server.h"

#include "bridge/socket_half_close.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

QH_LOGGER("loopback_http_server");

namespace qh::bridge {

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// A chunk-size line and a trailer line of a chunked body; far above what a
// client sends, small enough that looking for the line's end stays cheap.
constexpr qsizetype kMaxChunkLineBytes = 1024;
// A refused request is read and dropped while the peer still sends: until it
// has been silent this long, and never for longer than the cap.
constexpr int kDrainIdleMs = 5000;
constexpr int kDrainCapMs = 30000;
// Bytes taken from the socket at a time, and at most per turn of the event
// loop, so that one busy client never keeps the others waiting. A turn (and
// the socket's buffer while a request is read) holds the largest request
// whole: a peer that ends its side right after it must get its reply (a 403
// above all) handed to the system before that end is read, or Qt closes the
// socket with the reply unsent.
constexpr qint64 kReadPiece = 64 * 1024;
constexpr qint64 kLargestRequest = kMaxHeaderBytes + LoopbackHttpServer::kMaxBodyBytes + 64 * 1024;
constexpr qint64 kReadPerTurn = kLargestRequest;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 501:
        return "Not Implemented";
    default:
        return "Status";
    }
}

} // namespace

// One accepted socket: parses requests, hands them to the handler one at a
// time and writes the replies.
//
// Bytes are taken from the socket only while the parser needs them, in
// pieces, and never while a request is handled: the socket's own buffer is
// capped at the read-ahead limit, so a client that pipelines more waits in
// its own send buffer. Parsing runs in pump(), which never nests: a request
// answered at once hands the loop back to the pump that parsed it, and a
// request answered later schedules the next pump from the event loop.
class HttpConnection : public QObject {
public:
    HttpConnection(QTcpSocket* socket, LoopbackHttpServer* server)
        : QObject(server), m_socket(socket), m_server(server), m_port(server->port()), m_handler(server->m_handler),
          m_limits(server->m_limits), m_lastProgress(server->now())
    {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(std::max(m_limits.readAhead, kLargestRequest));
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { onReadable(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onWritten(); });
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_limits.idleTimeout);
        connect(&m_idle, &QTimer::timeout, this, [this] { onIdleTimeout(); });
        m_idle.start();
    }

    ~HttpConnection() override { m_socket->disconnect(this); }

    // When this connection was accepted or last had a whole request read.
    // Bytes alone do not count: a client that sends a header a byte at a
    // time, or never reads its replies, makes none.
    std::chrono::steady_clock::time_point lastProgress() const { return m_lastProgress; }

    void finish()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_phase = Phase::closing;
        m_idle.stop();
        m_server->forget(this);
        m_socket->abort();
        deleteLater();
    }

private:
    enum class Phase { headers, body, chunkSize, chunkData, chunkTrailer, handling, draining, closing };

    bool parsing() const
    {
        return m_phase != Phase::handling && m_phase != Phase::draining && m_phase != Phase::closing;
    }

    void onReadable()
    {
        if (m_phase == Phase::draining) {
            m_socket->readAll();
            m_drainIdle.start();
            return;
        }
        m_idle.start();
        pump();
    }

    void onIdleTimeout()
    {
        if (m_phase == Phase::handling || m_phase == Phase::draining || m_socket->bytesToWrite() > 0) {
            m_idle.start();
            return;
        }
        logger.fine("closing a bridge connection idle for " + std::to_string(m_limits.idleTimeout.count()) + " ms");
        finish();
    }

    void pump()
    {
        if (m_pumping || !parsing()) {
            return;
        }
        m_pumping = true;
        m_readThisTurn = 0;
        while (parsing()) {
            if (step()) {
                continue;
            }
            if (!parsing() || !pull()) {
                break;
            }
        }
        m_pumping = false;
    }

    // Takes the next piece from the socket; false when there is none now or
    // this turn's share is used up (the pump then comes back from the event
    // loop).
    bool pull()
    {
        if (m_socket->bytesAvailable() == 0) {
            return false;
        }
        if (m_readThisTurn >= kReadPerTurn) {
            schedulePump();
            return false;
        }
        const QByteArray piece = m_socket->read(kReadPiece);
        m_readThisTurn += piece.size();
        m_buffer += piece;
        return !piece.isEmpty();
    }

    void schedulePump()
    {
        if (m_pumpScheduled) {
            return;
        }
        m_pumpScheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_pumpScheduled = false;
            pump();
        });
    }

    // Advances the parser by one unit; false when more bytes are needed.
    bool step()
    {
        switch (m_phase) {
        case Phase::headers:
            return readHeaders();
        case Phase::body: {
            if (m_buffer.size() < m_remaining) {
                return false;
            }
            m_request.body = m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining);
            dispatch();
            return true;
        }
        case Phase::chunkSize: {
            const auto eol = lineEnd();
            if (eol < 0) {
                return false;
            }
            QByteArray sizeText = m_buffer.left(eol);
            m_buffer.remove(0, eol + 2);
            if (const auto semi = sizeText.indexOf(';'); semi >= 0) {
                sizeText.truncate(semi);
            }
            bool ok = false;
            const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0 || sizeText.trimmed().isEmpty()) {
                badRequest();
                return false;
            }
            if (size == 0) {
                m_phase = Phase::chunkTrailer;
                return true;
            }
            if (m_request.body.size() + size > LoopbackHttpServer::kMaxBodyBytes) {
                refuse("body over 1 MiB");
                return false;
            }
            m_remaining = size;
            m_phase = Phase::chunkData;
            return true;
        }
        case Phase::chunkData: {
            if (m_buffer.size() < m_remaining + 2) {
                return false;
            }
            if (m_buffer.mid(m_remaining, 2) != "\r\n") {
                badRequest();
                return false;
            }
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining + 2);
            m_phase = Phase::chunkSize;
            return true;
        }
        case Phase::chunkTrailer: {
            // Trailer fields are read and dropped, up to the empty line.
            const auto eol = lineEnd();
            if (eol < 0) {
                return false;
            }
            m_buffer.remove(0, eol + 2);
            if (eol == 0) {
                dispatch();
            }
            return true;
        }
        case Phase::handling:
        case Phase::draining:
        case Phase::closing:
            return false;
        }
        return false;
    }

    // Where the line of a chunked body's framing at the buffer's start ends;
    // -1 while it is still incomplete, or once it is too long (answered 400).
    qsizetype lineEnd()
    {
        const auto eol = m_buffer.indexOf("\r\n");
        if (eol > kMaxChunkLineBytes || (eol < 0 && m_buffer.size() > kMaxChunkLineBytes)) {
            badRequest();
            return -1;
        }
        return eol;
    }

    bool readHeaders()
    {
        // Blank lines before a request line are allowed.
        while (m_buffer.startsWith("\r\n")) {
            m_buffer.remove(0, 2);
        }
        const auto end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > kMaxHeaderBytes) {
                badRequest();
            }
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);
        m_request = HttpRequest{};
        const auto lines = head.split('\n');
        const auto requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.") || requestLine[0].isEmpty()) {
            badRequest();
            return false;
        }
        m_request.method = requestLine[0];
        const QByteArray target = requestLine[1];
        const auto q = target.indexOf('?');
        m_request.path = q < 0 ? target : target.left(q);
        m_request.query = q < 0 ? QByteArray() : target.mid(q + 1);
        m_keepAlive = requestLine[2] != "HTTP/1.0";
        int hostCount = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const auto colon = line.indexOf(':');
            if (colon <= 0) {
                badRequest();
                return false;
            }
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "host") {
                ++hostCount;
            }
            m_request.headers.append({name, value});
        }
        const QByteArray connection = m_request.header("connection").toLower();
        if (connection.contains("close")) {
            m_keepAlive = false;
        } else if (connection.contains("keep-alive")) {
            m_keepAlive = true;
        }

        // Who may ask: a loopback Host naming our port, and no browser.
        const QByteArray host = m_request.header("host").toLower();
        const QByteArray portText = QByteArray::number(m_port);
        if (hostCount != 1 || (host != "127.0.0.1:" + portText && host != "localhost:" + portText)) {
            refuse("Host " + host);
            return false;
        }
        bool hasOrigin = false;
        for (const auto& [name, value] : m_request.headers) {
            hasOrigin = hasOrigin || name == "origin";
        }
        if (hasOrigin) {
            refuse("Origin " + m_request.header("origin"));
            return false;
        }

        const QByteArray transfer = m_request.header("transfer-encoding").toLower();
        const QByteArray lengthText = m_request.header("content-length");
        if (!transfer.isEmpty()) {
            if (transfer != "chunked" || !lengthText.isEmpty()) {
                badRequest();
                return false;
            }
            continueIfAsked();
            m_phase = Phase::chunkSize;
            return true;
        }
        qint64 length = 0;
        if (!lengthText.isEmpty()) {
            bool ok = false;
            length = lengthText.toLongLong(&ok);
            if (!ok || length < 0) {
                badRequest();
                return false;
            }
        }
        if (length > LoopbackHttpServer::kMaxBodyBytes) {
            refuse("body of " + lengthText + " bytes");
            return false;
        }
        continueIfAsked();
        m_remaining = length;
        m_phase = Phase::body;
        return true;
    }

    void continueIfAsked()
    {
        if (m_request.header("expect").toLower() == "100-continue") {
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
    }

    void dispatch()
    {
        m_phase = Phase::handling;
        m_lastProgress = m_server->now();
        // Nothing more is read while the request is handled, beyond what
        // the read-ahead limit lets wait in the socket.
        m_socket->setReadBufferSize(m_limits.readAhead);
        core::spawn(serve(std::move(m_request)), "serve bridge request", logger);
    }

    QCoro::Task<void> serve(HttpRequest request)
    {
        QPointer<HttpConnection> self(this);
        auto handler = m_handler;
        std::optional<HttpReply> reply;
        try {
            reply = co_await handler(std::move(request));
        } catch (const std::exception& e) {
            logger.severe(std::string("bridge handler failed: ") + e.what());
        }
        if (!self || m_phase == Phase::closing) {
            co_return;
        }
        if (!reply) {
            reply = HttpReply{501, "text/plain", "Unknown error occured during handling of the request"};
        }
        write(*reply, m_keepAlive);
        if (m_socket->bytesToWrite() > m_limits.maxUnsentReplyBytes) {
            logger.warning("closing a bridge connection whose client does not read its replies");
            finish();
            co_return;
        }
        if (!m_keepAlive) {
            closeAfterWrite();
            co_return;
        }
        m_phase = Phase::headers;
        m_socket->setReadBufferSize(std::max(m_limits.readAhead, kLargestRequest));
        m_idle.start();
        // Inside the pump that dispatched this request, its loop goes on;
        // otherwise the next request is parsed from the event loop.
        if (!m_pumping) {
            schedulePump();
        }
    }

    void write(const HttpReply& reply, bool keepAlive)
    {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        out += "Content-Type: " + reply.contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        out += "\r\n";
        out += reply.body;
        m_socket->write(out);
    }

    void badRequest()
    {
        logger.warning("malformed HTTP request on the bridge; closing the connection");
        write({400, "text/plain", "Bad Request"}, false);
        drainAndClose();
    }

    void refuse(const QByteArray& why)
    {
        logger.warning("refused bridge request: " + why.toStdString());
        write({403, "text/plain", "Forbidden"}, false);
        drainAndClose();
    }

    // The reply goes out whole, then our side shuts its sending half and
    // reads what the peer still sends until it closes, so that unread bytes
    // never turn the close into a reset that would eat the reply.
    //
    // The reply is handed to the system at once: a peer that ends its side
    // right after its body makes the socket close as soon as that end is
    // read, and whatever still waited in the socket's own buffer then would
    // be lost. The drain lasts while bytes keep coming, not a fixed time from
    // the refusal, so a peer still sending a large body is not cut off with
    // a reset before it reads the reply.
    void drainAndClose()
    {
        m_phase = Phase::draining;
        m_buffer.clear();
        m_shutdownWhenWritten = true;
        m_socket->flush();
        onWritten();
        m_drainIdle.setSingleShot(true);
        m_drainIdle.setInterval(kDrainIdleMs);
        connect(&m_drainIdle, &QTimer::timeout, this, [this] { finish(); });
        m_drainIdle.start();
        QTimer::singleShot(kDrainCapMs, this, [this] { finish(); });
    }

    void closeAfterWrite()
    {
        m_phase = Phase::closing;
        m_socket->disconnectFromHost();
    }

    void onWritten()
    {
        if (m_shutdownWhenWritten && m_socket->bytesToWrite() == 0) {
            m_shutdownWhenWritten = false;
            shutdownSending(m_socket->socketDescriptor());
        }
    }

    QTcpSocket* m_socket;
    LoopbackHttpServer* m_server;
    quint16 m_port;
    LoopbackHttpServer::Handler m_handler;
    LoopbackHttpServer::Limits m_limits;
    QByteArray m_buffer;
    HttpRequest m_request;
    Phase m_phase = Phase::headers;
    qint64 m_remaining = 0;
    bool m_keepAlive = true;
    bool m_shutdownWhenWritten = false;
    bool m_finished = false;
    bool m_pumping = false;
    bool m_pumpScheduled = false;
    qint64 m_readThisTurn = 0;
    QTimer m_drainIdle;
    QTimer m_idle;
    std::chrono::steady_clock::time_point m_lastProgress;
};

QByteArray HttpRequest::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers) {
        if (name == lowerName) {
            return value;
        }
    }
    return {};
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject* parent)
    : LoopbackHttpServer(std::move(handler), Limits{}, parent)
{}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Closed ones are already on their way out; the open ones go now, while
    // the list they would leave still exists.
    const auto open = std::move(m_connections);
    m_connections.clear();
    for (HttpConnection* connection : open) {
        delete connection;
    }
}

std::chrono::steady_clock::time_point LoopbackHttpServer::now() const
{
    return m_limits.clock ? m_limits.clock() : std::chrono::steady_clock::now();
}

void LoopbackHttpServer::forget(HttpConnection* connection)
{
    std::erase(m_connections, connection);
}

bool LoopbackHttpServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress(QHostAddress::LocalHost), port);
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // At the cap the newcomer always gets in: a local client that holds
        // every connection half-read must not keep the add-ons out. The one
        // to go has made no progress for the longest (the first accepted of
        // equals); an add-on's connection has one whole request after another.
        if (std::ssize(m_connections) >= m_limits.maxConnections && !m_connections.empty()) {
            const auto stalest = std::min_element(
                m_connections.begin(), m_connections.end(), [](const HttpConnection* a, const HttpConnection* b) {
                    return a->lastProgress() < b->lastProgress();
                });
            logger.fine("bridge connection limit reached; closing the connection without progress the longest");
            (*stalest)->finish();
        }
        m_connections.push_back(new HttpConnection(socket, this));
    }
}

} // namespace qh::bridge

/*
 * Reads a server-sent event stream over a plain or TLS socket, speaking HTTP/1.x itself. subscribe
 * opens the socket and sends one GET; arriving bytes then pass through consume, which parses the
 * head, undoes the body framing and hands the payload to the frame parser, whose messages are
 * emitted one by one. A stream finishes with ended or failed, or silently through close. Since a
 * slot may close, reopen or delete the client during an emit, code that goes on after one first
 * checks that the client is alive and m_socket is unchanged.
 */
#include "backend/events/sse_client.h"

#include "core/logger.h"
#include "core/url_redaction.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace qh::backend::events {

QH_LOGGER("sse_client");

namespace {

// A response head, or one line of the chunked framing, longer than this
// breaks the stream: a peer that never ends one must not eat the memory.
constexpr qsizetype kHeadLimit = 64 * 1024;
constexpr qsizetype kChunkLineLimit = 4 * 1024;

// The socket's own error texts may name the host; the failure is told in
// words of our own, never with the URL or its query.
std::string socketErrorText(QAbstractSocket::SocketError error)
{
    // The text is built from the error code alone. Codes without words of their own keep their
    // number, so a log can still tell them apart.
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return "the event stream refused the connection";
    case QAbstractSocket::RemoteHostClosedError:
        return "the event stream closed the connection";
    case QAbstractSocket::HostNotFoundError:
        return "the event stream's host was not found";
    case QAbstractSocket::SocketTimeoutError:
        return "the event stream timed out";
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return "the event stream's secure connection failed";
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::TemporaryError:
        return "the network is not available";
    default:
        return "the event stream broke (socket error " + std::to_string(static_cast<int>(error)) + ")";
    }
}

// Header names are case-insensitive in HTTP, so both sides are lowered before comparing. Trimming
// also drops the carriage return that splitting at line feeds leaves behind.
QByteArray lowerTrimmed(const QByteArray& text)
{
    return text.trimmed().toLower();
}

} // namespace

SseClient::SseClient(QObject* parent) : QObject(parent)
{
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        // A busy event loop may run the timer before the socket's own
        // notification: an answer already on the socket is read first.
        // (It delivers through the socket's own signals, without waiting;
        // the time-out it reports when nothing is there is no failure.)
        QPointer<SseClient> self(this);
        if (m_socket) {
            // While this is set, onSocketError ignores a socket time-out, which here only means
            // that nothing was waiting.
            m_polling = true;
            m_socket->waitForReadyRead(0);
            if (!self) {
                return;
            }
            m_polling = false;
        }
        // If the poll brought the head in, the phase has moved on and the start was in time after
        // all.
        if (!self || !m_socket || m_phase != Phase::head) {
            return;
        }
        fail(SseError{SseError::Kind::startTimeout,
                      "the event stream did not answer within " + std::to_string(m_startTimeout.count()) + " ms",
                      std::nullopt});
    });
}

SseClient::~SseClient()
{
    // Nothing is emitted on destruction; close only stops the timer and detaches the socket.
    close();
}

void SseClient::subscribe(const QUrl& url, const SseHeaders& headers)
{
    // A stream still open is dropped without ended or failed, so one client carries one stream at
    // a time.
    close();
    logger.finer("opening the event stream " + core::redactUrlQuery(url.toString(QUrl::FullyEncoded).toStdString()));
    const bool secure = url.scheme() == QStringLiteral("https");
    const quint16 port = static_cast<quint16>(url.port(secure ? 443 : 80));

    // One GET on a connection of its own, the head written by hand: exactly
    // the given headers besides Host, and nothing sent again by itself.
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    // A URL without a path still needs a request target, so it asks for "/". The fragment is never
    // sent.
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // A colon in the bare host means an IPv6 address, which the Host header wants in brackets: ::1
    // becomes [::1].
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    // The port is named only when the URL spells it out; with 8443 given, the host ends in
    // ":8443".
    if (url.port() != -1) {
        host += ':' + QByteArray::number(url.port());
    }
    m_request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : headers) {
        m_request += name + ": " + value + "\r\n";
    }
    m_request += "\r\n";

    // A fresh parser and an empty buffer keep half a frame of the previous stream from running
    // into this one.
    m_parser = std::make_unique<SseFrameParser>();
    m_received.clear();
    m_phase = Phase::head;
    m_framing = Framing::untilClose;
    m_remaining = 0;
    m_connected = false;

    QTcpSocket* socket = nullptr;
    if (secure) {
        auto* ssl = new QSslSocket(this);
        // With TLS the request waits for encrypted, not connected: the latter comes before the
        // handshake is done.
        connect(ssl, &QSslSocket::encrypted, this, &SseClient::onSocketReady);
        socket = ssl;
        // Set before connecting starts, because the slots do nothing while m_socket is null.
        m_socket = socket;
        connect(socket, &QAbstractSocket::errorOccurred, this, &SseClient::onSocketError);
        connect(socket, &QAbstractSocket::readyRead, this, &SseClient::onSocketReadyRead);
        connect(socket, &QAbstractSocket::disconnected, this, &SseClient::onPeerClosed);
        ssl->connectToHostEncrypted(url.host(), port);
    } else {
        socket = new QTcpSocket(this);
        connect(socket, &QAbstractSocket::connected, this, &SseClient::onSocketReady);
        m_socket = socket;
        connect(socket, &QAbstractSocket::errorOccurred, this, &SseClient::onSocketError);
        connect(socket, &QAbstractSocket::readyRead, this, &SseClient::onSocketReadyRead);
        connect(socket, &QAbstractSocket::disconnected, this, &SseClient::onPeerClosed);
        socket->connectToHost(url.host(), port);
    }
    // One span covers name lookup, connecting, the handshake and the head. readHead stops it at a
    // valid status line; after that a silent stream may stay open without limit.
    m_startTimer.start(m_startTimeout);
}

void SseClient::unsubscribe()
{
    close();
}

// Can be called in any state, also twice. It emits nothing, and the receive buffer is left for the
// next subscribe to clear.
void SseClient::close()
{
    m_startTimer.stop();
    m_connected = false;
    m_phase = Phase::idle;
    if (QTcpSocket* socket = m_socket) {
        // Cleared first, so that callers further up the stack see that their socket is no longer
        // the current one.
        m_socket = nullptr;
        // Late signals of the old socket must not reach a stream opened after it.
        socket->disconnect(this);
        // Aborted from the event loop: the socket may be inside one of its
        // own signals here.
        QTimer::singleShot(0, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void SseClient::fail(SseError error)
{
    // Closing comes before the emit, so a slot may subscribe again at once or delete the client;
    // no member is touched afterwards. finish keeps the same order.
    close();
    Q_EMIT failed(error);
}

void SseClient::finish()
{
    close();
    Q_EMIT ended();
}

void SseClient::onSocketReady()
{
    if (m_socket) {
        m_socket->write(m_request);
    }
}

void SseClient::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_socket || (m_polling && error == QAbstractSocket::SocketTimeoutError)) {
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // Whether that is the body's end or a break depends on the framing.
        onPeerClosed();
        return;
    }
    fail(SseError{SseError::Kind::network, socketErrorText(error), std::nullopt});
}

void SseClient::onSocketReadyRead()
{
    if (m_socket) {
        consume(m_socket->readAll());
    }
}

void SseClient::onPeerClosed()
{
    QTcpSocket* socket = m_socket;
    if (!socket) {
        return;
    }
    // What arrived with the close is still the stream's.
    QPointer<SseClient> self(this);
    consume(socket->readAll());
    // Reading the rest may have finished or failed the stream, or a slot may have replaced it; its
    // outcome is then already told.
    if (!self || m_socket != socket) {
        return;
    }
    if (m_phase == Phase::body && m_framing == Framing::untilClose) {
        // A body without a length or chunks ends when the connection does.
        finish();
        return;
    }
    // No complete head yet, a length not reached, or chunks without the last
    // one: the stream broke off, whatever the socket calls it.
    fail(SseError{SseError::Kind::network,
                  m_phase == Phase::head ? "the event stream closed the connection"
                                         : "the event stream broke off before its end",
                  std::nullopt});
}

void SseClient::consume(QByteArray bytes)
{
    if (bytes.isEmpty()) {
        return;
    }
    // Bytes gather here across reads, since a head, a chunk line or a chunk may be split at any
    // point.
    m_received += bytes;
    QPointer<SseClient> self(this);
    QTcpSocket* socket = m_socket;
    if (m_phase == Phase::head) {
        // False means either that the head is still incomplete or that fail has already run; both
        // leave nothing more to do.
        if (!readHead()) {
            return;
        }
        if (m_socket != socket) {
            return; // failed on its status
        }
    }
    const std::optional<QByteArray> body = decodeBody();
    if (!body) {
        return;
    }
    if (!body->isEmpty()) {
        // Messages go out before the end is reported, even when the last bytes of the body bring
        // both.
        deliver(*body);
        if (!self) {
            return;
        }
    }
    // The socket check comes after delivery: a slot that reopened the client must not have its new
    // stream finished here.
    if (m_socket == socket && m_phase == Phase::done) {
        finish();
    }
}

bool SseClient::readHead()
{
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    if (end < 0) {
        // The limit applies only while the blank line is missing. The start timer keeps running
        // too, so a head that trickles in is still bounded in time.
        if (m_received.size() > kHeadLimit) {
            fail(SseError{SseError::Kind::framing, "the event stream's response head is too long", std::nullopt});
        }
        return false;
    }
    const QByteArray head = m_received.left(end);
    // What stays behind is the beginning of the body, which consume decodes in the same call.
    m_received.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    // "HTTP/1.1 200 OK" splits into three parts, of which the second is the code; the reason
    // phrase may be missing.
    const QList<QByteArray> statusLine = lines.front().trimmed().split(' ');
    bool numeric = false;
    const int code = statusLine.size() >= 2 ? statusLine[1].toInt(&numeric) : 0;
    if (!statusLine.front().startsWith("HTTP/1.") || !numeric) {
        fail(SseError{SseError::Kind::framing, "the event stream did not answer in HTTP", std::nullopt});
        return false;
    }
    m_startTimer.stop();
    // Only 200 opens the stream. Redirects are not followed and fail with their code like other
    // statuses.
    if (code != 200) {
        fail(SseError{SseError::Kind::status, "the event stream answered HTTP " + std::to_string(code), code});
        return false;
    }
    bool chunked = false;
    std::optional<qint64> length;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) {
            continue;
        }
        const QByteArray name = lowerTrimmed(lines[i].left(colon));
        const QByteArray value = lowerTrimmed(lines[i].mid(colon + 1));
        if (name == "transfer-encoding") {
            chunked = chunked || value.contains("chunked");
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            if (ok && n >= 0) {
                length = n;
            }
        }
    }
    // Chunked wins over a length when both are given, as HTTP requires. A length that does not
    // parse or is negative counts as absent.
    if (chunked) {
        m_framing = Framing::chunked;
        m_chunkPhase = ChunkPhase::size;
    } else if (length) {
        m_framing = Framing::length;
        m_remaining = *length;
    } else {
        m_framing = Framing::untilClose;
    }
    // A length of 0 is complete at once; consume then reports the end without waiting for further
    // bytes.
    m_phase = m_framing == Framing::length && m_remaining == 0 ? Phase::done : Phase::body;
    m_connected = true;
    return true;
}

// Takes the payload that is ready out of m_received. An empty result means that more bytes are
// needed or the body is done; no value means that fail has run and the client may be gone, so the
// caller must not touch it.
std::optional<QByteArray> SseClient::decodeBody()
{
    QByteArray out;
    switch (m_framing) {
    case Framing::untilClose:
        return std::exchange(m_received, {});
    case Framing::length: {
        // With 100 bytes announced and 60 here, 60 are taken and 40 remain; bytes beyond the
        // length are left unread.
        const qint64 take = std::min<qint64>(m_remaining, m_received.size());
        out = m_received.left(take);
        m_received.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0) {
            m_phase = Phase::done;
        }
        return out;
    }
    case Framing::chunked:
        break;
    }
    // "5\r\nhello\r\n0\r\n\r\n" passes through size 5, five data bytes, the empty dataEnd line,
    // size 0 and the trailer's empty line, which gives "hello" and sets the phase to done.
    while (m_phase == Phase::body && !m_received.isEmpty()) {
        // Data is taken by count before any search for a line end, because the payload may itself
        // contain one.
        if (m_chunkPhase == ChunkPhase::data) {
            const qint64 take = std::min<qint64>(m_remaining, m_received.size());
            out += m_received.left(take);
            m_received.remove(0, take);
            m_remaining -= take;
            if (m_remaining == 0) {
                m_chunkPhase = ChunkPhase::dataEnd;
            }
            continue;
        }
        const qsizetype lineEnd = m_received.indexOf("\r\n");
        if (lineEnd < 0) {
            if (m_received.size() > kChunkLineLimit) {
                fail(SseError{SseError::Kind::framing, "the event stream's chunk framing is broken", std::nullopt});
                return std::nullopt;
            }
            break;
        }
        const QByteArray line = m_received.left(lineEnd);
        m_received.remove(0, lineEnd + 2);
        switch (m_chunkPhase) {
        case ChunkPhase::size: {
            const qsizetype extension = line.indexOf(';');
            bool ok = false;
            // Sizes are hexadecimal and an extension after a semicolon is ignored: "1a;x=y" means
            // 26 bytes.
            const qint64 size = (extension < 0 ? line : line.left(extension)).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(SseError{SseError::Kind::framing, "the event stream's chunk framing is broken", std::nullopt});
                return std::nullopt;
            }
            m_remaining = size;
            m_chunkPhase = size == 0 ? ChunkPhase::trailer : ChunkPhase::data;
            break;
        }
        case ChunkPhase::dataEnd:
            if (!line.isEmpty()) {
                fail(SseError{SseError::Kind::framing, "the event stream's chunk framing is broken", std::nullopt});
                return std::nullopt;
            }
            m_chunkPhase = ChunkPhase::size;
            break;
        case ChunkPhase::trailer:
            // Trailer fields add nothing; the empty line after them is the body's end.
            if (line.isEmpty()) {
                m_phase = Phase::done;
            }
            break;
        // Handled at the top of the loop, before a line is read.
        case ChunkPhase::data:
            break;
        }
    }
    return out;
}

void SseClient::deliver(const QByteArray& body)
{
    std::vector<SseMessage> messages;
    try {
        // If the parser throws, no message of this batch is emitted, not even those complete
        // before the broken frame.
        messages = m_parser->feed(body);
    } catch (const SseFramingError& e) {
        fail(SseError{SseError::Kind::framing, e.what(), std::nullopt});
        return;
    }
    QPointer<SseClient> self(this);
    // The old socket is deleted only later from the event loop, so a stream reopened by a slot has
    // a different address and the comparison below notices it.
    QTcpSocket* socket = m_socket;
    // The messages are in a local vector, which outlives a parser replaced by subscribe or a
    // client deleted by a slot.
    for (const auto& m : messages) {
        Q_EMIT message(m);
        // The owner may have closed, reopened or dropped the client.
        if (!self || m_socket != socket) {
            return;
        }
    }
}

} // namespace qh::backend::events

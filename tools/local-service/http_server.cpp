/*
 * Serves HTTP/1.x on the loopback address, one request at a time per connection. Arriving bytes
 * collect in the socket's buffer until parseRequest can take a whole request, which goes to the
 * handler together with a new Responder. The Responder writes the answer at once, pumps it from a
 * file or streams it, then either closes the socket or posts qhResponseDone. That slot clears the
 * busy flag and runs onReadyRead again, so a request that arrived in the meantime is taken from
 * the buffer. The connection holds its Responder only weakly.
 */
#include "http_server.h"

#include <QFile>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace qh::localservice {

namespace {

// Sets both the timer interval and the slice size in pumpFile, so a throttled file goes out in up
// to 20 slices a second.
constexpr qint64 kThrottleTickMs = 50;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
    }
}

// A 204 has no body, so it gets neither type nor length. A stream's length is unknown, so it is
// left out and the closing of the connection marks the end.
QByteArray headBytes(const HttpResponse& r, qint64 contentLength, bool keepAlive, bool stream)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reasonPhrase(r.status) + "\r\n";
    if (!r.contentType.isEmpty() && r.status != 204) {
        out += "Content-Type: " + r.contentType + "\r\n";
    }
    for (const auto& [name, value] : r.headers) {
        out += name + ": " + value + "\r\n";
    }
    if (!stream && r.status != 204) {
        out += "Content-Length: " + QByteArray::number(contentLength) + "\r\n";
    }
    out += keepAlive && !stream ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "\r\n";
    return out;
}

// Lives as long as the connection, across several requests.
struct ConnectionState {
    // Bytes received but not yet taken by parseRequest; may hold the start of the next request.
    QByteArray buffer;
    // True from the moment a request is taken until qhResponseDone; meanwhile new bytes are only
    // buffered.
    bool busy = false;
    // Keeps cutAfterBodyBytes from being asked again each time more of the same request arrives.
    bool headChecked = false;
    qint64 cutAt = -1; // buffer size at which the connection is closed
    // Weak, so the connection does not prolong a responder that the handler and the file pump have
    // let go.
    std::weak_ptr<Responder> responder;
};

} // namespace

// The name must be given in lower case, as parseRequest stores it. The first of several equal
// headers wins, and a missing header looks the same as an empty one.
QByteArray HttpRequest::header(const QByteArray& lowerName) const
{
    for (const auto& [name, value] : headers) {
        if (name == lowerName) {
            return value;
        }
    }
    return {};
}

HttpResponse HttpResponse::json(int status, const QByteArray& body)
{
    return HttpResponse{status, "application/json", body, {}};
}

HttpResponse HttpResponse::text(int status, const QByteArray& body)
{
    return HttpResponse{status, "text/plain; charset=utf-8", body, {}};
}

HttpResponse HttpResponse::empty(int status)
{
    return HttpResponse{status, {}, {}, {}};
}

// ---------------------------------------------------------------------------

Responder::Responder(QTcpSocket* socket) : m_socket(socket) {}

Responder::~Responder()
{
    QObject::disconnect(m_pumpConnection);
}

bool Responder::connected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

// True while no answer was given, a file is still being pumped, or queued bytes wait in the
// socket. Once finish has detached the socket it is false.
bool Responder::open() const
{
    return m_socket && (!m_answered || m_file || m_socket->bytesToWrite() > 0);
}

// The first answer wins and later calls do nothing, which lets onReadyRead send a 500 after an
// exception without knowing whether the handler had answered.
void Responder::send(const HttpResponse& response)
{
    if (m_answered || !m_socket) {
        return;
    }
    m_answered = true;
    m_socket->write(headBytes(response, response.body.size(), m_keepAlive, false));
    if (response.status != 204) {
        m_socket->write(response.body);
    }
    finish(m_keepAlive);
}

void Responder::sendFile(HttpResponse head, const QString& path, qint64 offset, qint64 length, qint64 bytesPerSecond,
                         bool unsized)
{
    if (m_answered || !m_socket) {
        return;
    }
    // Opened and positioned before m_answered is set, because the 500 goes through send, which
    // ignores an answered request.
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || !file->seek(offset)) {
        send(HttpResponse::text(500, "cannot read the stored file"));
        return;
    }
    m_answered = true;
    if (unsized) {
        m_keepAlive = false; // the close is the body's end
    }
    m_socket->write(headBytes(head, length, m_keepAlive, unsized));
    m_file = std::move(file);
    m_fileRemaining = length;
    m_bytesPerSecond = bytesPerSecond;
    QTcpSocket* socket = m_socket;
    // The handler lets go of its responder once it returns, so the pump keeps
    // it alive until the last byte is queued or the socket is gone.
    if (m_bytesPerSecond > 0) {
        // A slow link: a slice of the rate on every tick of a timer that the
        // socket owns, so a client that goes away takes the pump with it.
        m_pumpTimer = new QTimer(socket);
        m_pumpTimer->setInterval(kThrottleTickMs);
        QObject::connect(m_pumpTimer, &QTimer::timeout, socket, [self = shared_from_this()] { self->pumpFile(); });
        m_pumpTimer->start();
    } else {
        // Each time the socket reports bytes written, the pump tops up its queue, so a large file
        // is not read into memory whole.
        m_pumpConnection = QObject::connect(
            socket, &QTcpSocket::bytesWritten, socket, [self = shared_from_this()] { self->pumpFile(); });
    }
    // Queues the first slice now instead of waiting for a signal; a length of 0 finishes right
    // here.
    pumpFile();
}

void Responder::pumpFile()
{
    if (!m_socket || !m_file) {
        return;
    }
    // At 1,000,000 bytes a second a slice is 50,000 bytes. At 10 the division gives 0, so the
    // minimum of 1 keeps the transfer moving. Unthrottled, reading pauses once 4 * 256 KiB = 1 MiB
    // is queued.
    const qint64 kChunk = m_bytesPerSecond > 0 ? std::max<qint64>(1, m_bytesPerSecond * kThrottleTickMs / 1000)
                                               : qint64(256 * 1024);
    // Throttled, each tick queues one slice and only once the last one left.
    const qint64 queueLimit = m_bytesPerSecond > 0 ? 1 : 4 * kChunk;
    for (int slices = 0; m_fileRemaining > 0 && m_socket->bytesToWrite() < queueLimit; ++slices) {
        if (m_bytesPerSecond > 0 && slices == 1) {
            break;
        }
        // The smaller of the two sizes keeps the read inside the requested length when the file
        // goes on beyond it.
        const QByteArray chunk = m_file->read(std::min(kChunk, m_fileRemaining));
        if (chunk.isEmpty()) {
            // The file shrank under us: the client sees a short body and the
            // connection closes, which is how a broken transfer looks.
            m_fileRemaining = 0;
            // The promised length was not delivered, so on a reused connection the client would
            // take the next response for the rest of this body.
            m_keepAlive = false;
            break;
        }
        m_socket->write(chunk);
        m_fileRemaining -= chunk.size();
    }
    if (m_fileRemaining == 0) {
        QObject::disconnect(m_pumpConnection);
        if (m_pumpTimer) {
            m_pumpTimer->stop();
            // Deferred because this may be running inside the timer's own timeout, whose lambda
            // also holds a reference to this responder.
            m_pumpTimer->deleteLater();
        }
        // Makes further pumpFile calls return early and leaves open() to depend on the socket's
        // queue.
        m_file.reset();
        finish(m_keepAlive);
    }
}

// Sends only the head; the body follows through write, and end closes it. The flush gets the head
// to the client before there is any data.
void Responder::startStream(const HttpResponse& head)
{
    if (m_answered || !m_socket) {
        return;
    }
    m_answered = true;
    m_keepAlive = false;
    m_socket->write(headBytes(head, 0, false, true));
    m_socket->flush();
}

void Responder::write(const QByteArray& bytes)
{
    if (m_socket) {
        m_socket->write(bytes);
        m_socket->flush();
    }
}

void Responder::end()
{
    finish(false);
}

// With keepAlive the socket stays attached and qhResponseDone is queued, so the next request
// starts from the event loop and not nested inside the current handler.
void Responder::finish(bool keepAlive)
{
    if (!m_socket) {
        return;
    }
    QTcpSocket* socket = m_socket;
    if (!keepAlive) {
        // Cleared first because disconnecting can emit disconnected at once; code called from
        // there then finds the responder detached. Bytes already queued are still written before
        // the socket closes.
        m_socket = nullptr;
        socket->disconnectFromHost();
        return;
    }
    // Lets the server read the next request of a kept-alive connection.
    QMetaObject::invokeMethod(socket, "qhResponseDone", Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------

namespace {

// Carries the per-connection parse state and the hook the responder calls.
class ConnectionSocket : public QTcpSocket {
    Q_OBJECT
public:
    using QTcpSocket::QTcpSocket;
    ConnectionState state;
    // Set by HttpServer to onReadyRead; without it a request already in the buffer would wait for
    // more bytes to arrive.
    std::function<void()> next;

public Q_SLOTS:
    // Called by name from Responder::finish, so it has to stay a slot with exactly this name.
    void qhResponseDone()
    {
        // Cleared before next(), since onReadyRead goes no further while busy is set.
        state.busy = false;
        if (next) {
            next();
        }
    }
};

// Overrides the accept step so that the server can create its own socket class. onIncoming must be
// set before listening, as it is called without a check.
class Listener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;
    std::function<void(qintptr)> onIncoming;

protected:
    void incomingConnection(qintptr handle) override { onIncoming(handle); }
};

// Parses one request from the front of buffer. Returns 1 when a request was
// taken, 0 when more bytes are needed, -1 on a malformed request and -2 when
// the body is too large.
int parseRequest(QByteArray& buffer, HttpRequest& out)
{
    // Starts over from the front of the buffer on every call. Bytes are removed only when a whole
    // request is there, so a result of 0 loses nothing.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // Limits a head whose end has not arrived to 64 KiB, so the buffer cannot grow without
        // end.
        return buffer.size() > 64 * 1024 ? -1 : 0;
    }
    // Splitting at "\n" leaves a "\r" on each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        return -1;
    }
    HttpRequest req;
    req.method = requestLine[0];
    req.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon and one with an empty name.
        if (colon <= 0) {
            return -1;
        }
        req.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    }
    qsizetype bodyStart = headEnd + 4;
    // Chunked encoding takes precedence: a Content-Length sent with it is not read.
    if (req.header("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        qsizetype pos = bodyStart;
        while (true) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0) {
                return 0;
            }
            bool ok = false;
            // The size is hexadecimal and anything after ";" is dropped, so "1a;x=y" means 26
            // bytes.
            const qint64 size = buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                return -1;
            }
            // Written as a subtraction so that a huge size cannot overflow a sum.
            if (size > HttpServer::kMaxBody - body.size()) {
                return -2;
            }
            // Waits for the chunk and the line break after it.
            if (buffer.size() < lineEnd + 2 + size + 2) {
                return 0;
            }
            if (size == 0) {
                // Trailers are not used by any client here; skip to the blank line.
                const qsizetype end = buffer.indexOf("\r\n", lineEnd + 2);
                if (end < 0) {
                    return 0;
                }
                pos = end + 2;
                break;
            }
            body += buffer.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
        }
        req.body = body;
        buffer.remove(0, pos);
    } else {
        const QByteArray lengthText = req.header("content-length");
        qint64 length = 0;
        if (!lengthText.isEmpty()) {
            bool ok = false;
            length = lengthText.toLongLong(&ok);
            if (!ok || length < 0) {
                return -1;
            }
        }
        // Tested before waiting for the body, so an oversized request is refused as soon as its
        // head is in.
        if (length > HttpServer::kMaxBody) {
            return -2;
        }
        if (buffer.size() - bodyStart < length) {
            return 0;
        }
        req.body = buffer.mid(bodyStart, length);
        // What follows the body stays in the buffer as the start of the next request.
        buffer.remove(0, bodyStart + length);
    }
    // The query is split off before decoding, so an encoded "%3F" stays part of the path.
    const qsizetype q = req.target.indexOf('?');
    const QByteArray rawPath = q < 0 ? req.target : req.target.left(q);
    req.path = QUrl::fromPercentEncoding(rawPath);
    if (q >= 0) {
        req.query = QUrlQuery(QString::fromUtf8(req.target.mid(q + 1)));
    }
    out = std::move(req);
    return 1;
}

} // namespace

HttpServer::HttpServer(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)), m_server(new Listener(this))
{
    static_cast<Listener*>(m_server)->onIncoming = [this](qintptr handle) {
        // The server must be the direct parent, since openRequests finds the connections among its
        // direct children.
        auto* socket = new ConnectionSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        socket->next = [this, socket] { onReadyRead(socket); };
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [socket] {
            // The callback is moved out and cleared before the call, so it runs at most once; r
            // keeps the responder alive meanwhile.
            if (auto r = socket->state.responder.lock(); r && r->onDisconnected) {
                auto callback = std::move(r->onDisconnected);
                r->onDisconnected = nullptr;
                callback();
            }
            // Deferred because the socket is still emitting its own signal.
            socket->deleteLater();
        });
    };
}

HttpServer::~HttpServer() = default;

// Port 0 lets the system pick a free port, which port() then reports.
bool HttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 HttpServer::port() const
{
    return m_server->serverPort();
}

// Counts connections still being answered and idle ones holding part of a request. A kept-alive
// connection with an empty buffer does not count.
int HttpServer::openRequests() const
{
    int count = 0;
    for (const ConnectionSocket* socket : findChildren<ConnectionSocket*>(Qt::FindDirectChildrenOnly)) {
        const ConnectionState& state = socket->state;
        const auto responder = state.responder.lock();
        if ((state.busy && responder && responder->open()) || (!state.busy && !state.buffer.isEmpty())) {
            ++count;
        }
    }
    return count;
}

void HttpServer::onNewConnection() {}

// Runs on new bytes and again after each kept-alive response. The cast holds because the
// constructor creates every socket as a ConnectionSocket.
void HttpServer::onReadyRead(QTcpSocket* raw)
{
    auto* socket = static_cast<ConnectionSocket*>(raw);
    // Read even while busy, so that bytes sent ahead are kept; after a finished response there may
    // be nothing new to read.
    socket->state.buffer += socket->readAll();
    if (socket->state.busy) {
        return;
    }
    ConnectionState& state = socket->state;
    if (cutAfterBodyBytes && !state.headChecked) {
        const qsizetype headEnd = state.buffer.indexOf("\r\n\r\n");
        if (headEnd >= 0) {
            state.headChecked = true;
            const QList<QByteArray> requestLine = state.buffer.left(state.buffer.indexOf("\r\n")).split(' ');
            const QByteArray target = requestLine.value(1);
            const qsizetype q = target.indexOf('?');
            const QString path = QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
            const qint64 n = cutAfterBodyBytes(requestLine.value(0), path);
            if (n >= 0) {
                // Counts raw bytes after the head: with the head's end found at 100 and n = 10,
                // the cut comes at 114. A negative n means no cut.
                state.cutAt = headEnd + 4 + n;
            }
        }
    }
    if (state.cutAt >= 0 && state.buffer.size() >= state.cutAt) {
        // Reset before abort(), which emits disconnected: with the responder link gone, its
        // onDisconnected callback is not run.
        state = ConnectionState{};
        socket->abort();
        return;
    }
    HttpRequest request;
    const int result = parseRequest(socket->state.buffer, request);
    if (result == 0) {
        return;
    }
    // The request has left the parser, so the next one on this connection is checked for a cut
    // afresh.
    state.headChecked = false;
    state.cutAt = -1;
    auto responder = std::make_shared<Responder>(socket);
    socket->state.responder = responder;
    // Set before the handler is called, so bytes that arrive while it runs are buffered and not
    // parsed.
    socket->state.busy = true;
    if (result < 0) {
        // After a bad request the start of the next one cannot be found, so the connection closes.
        // busy stays set, which keeps the bytes left in the buffer from being parsed again.
        responder->m_keepAlive = false;
        responder->send(result == -2 ? HttpResponse::text(413, "request body too large")
                                     : HttpResponse::text(400, "malformed request"));
        return;
    }
    if (request.header("connection").toLower() == "close") {
        responder->m_keepAlive = false;
    }
    try {
        // The handler may keep the shared pointer and answer after it has returned.
        m_handler(request, responder);
    } catch (const std::exception&) {
        responder->send(HttpResponse::text(500, "internal error"));
    }
}

} // namespace qh::localservice

#include "http_server.moc"

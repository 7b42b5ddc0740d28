/*
 * Sends one raw request per connection and reads the reply, and on the other side accepts requests
 * and answers them. sendHttp() starts an Exchange, whose socket signals feed a buffer through
 * read() and closed() into parse(); finish() then hands the reply to the callback and deletes the
 * exchange. HttpListener buffers incoming requests in the same way, one buffer per socket. Both
 * sides share the head and chunk parsing. The work is driven by Qt signals, so an event loop must
 * be running.
 */
#include "http_exchange.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace qh::fakeblender {

namespace {

// Names match without regard to case and the first match wins. An absent header gives a null
// array, which callers detect with isNull().
QByteArray findHeader(const HeaderList& headers, const QByteArray& name)
{
    for (const auto& [k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0) {
            return v;
        }
    }
    return {};
}

// Splits a head (without the blank line) into its first line and headers.
bool parseHead(const QByteArray& head, QByteArray* firstLine, HeaderList* headers)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty()) {
        return false;
    }
    *firstLine = lines.first().trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        // A line without a colon, or with nothing before it, makes the whole head malformed.
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return false;
        }
        headers->append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return true;
}

// Decodes a chunked body; returns false while it is incomplete, sets *bad on
// malformed framing.
bool dechunk(const QByteArray& raw, QByteArray* out, bool* bad)
{
    // Each call decodes from the first byte again, so callers keep the raw bytes and call once
    // more when more have arrived.
    out->clear();
    qsizetype pos = 0;
    // Each round reads one size line and its data. For 4\r\nWiki\r\n0\r\n\r\n the first size line
    // ends at offset 1, the data starts at 3 and the next size line at 3 + 4 + 2 = 9.
    while (true) {
        const qsizetype eol = raw.indexOf("\r\n", pos);
        if (eol < 0) {
            return false;
        }
        QByteArray sizeText = raw.mid(pos, eol - pos);
        const qsizetype semi = sizeText.indexOf(';');
        if (semi >= 0) {
            sizeText.truncate(semi);
        }
        bool ok = false;
        const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) {
            *bad = true;
            return false;
        }
        pos = eol + 2;
        // The last chunk has no data; the body counts as whole once a further line end has
        // arrived.
        if (size == 0) {
            return raw.indexOf("\r\n", pos) >= 0;
        }
        // The 2 is the line end after the data, so a chunk is taken when that has arrived too.
        if (raw.size() < pos + size + 2) {
            return false;
        }
        out->append(raw.mid(pos, size));
        pos += size + 2;
    }
}

// The state of one exchange; deletes itself with its socket.
class Exchange : public QObject {
public:
    // A child of its context, so that an exchange still open when the
    // context goes away goes with it.
    Exchange(QObject* context, std::function<void(const HttpReply&)> done)
        : QObject(context), m_context(context), m_done(std::move(done)), m_socket(new QTcpSocket(this)),
          m_timer(new QTimer(this))
    {}

    // The signals are connected before the connection is opened, so an early one is not missed.
    // The timer covers the whole exchange, from connecting to the last byte, and progress does not
    // restart it.
    void start(const QHostAddress& to, quint16 port, const QByteArray& request, int timeoutMs, const QHostAddress& from)
    {
        m_request = request;
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, this, [this] { finish(QStringLiteral("no reply in time")); });
        QObject::connect(m_socket, &QTcpSocket::connected, this, [this] {
            m_reply.connected = true;
            m_socket->write(m_request);
        });
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, [this] { read(); });
        QObject::connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError) {
                closed();
                return;
            }
            // A server that answers early and closes may reset the rest of a
            // large body; what it answered still counts.
            read();
            // With the head read, closed() decides whether what arrived is a whole reply; without
            // it the socket's own error is the better explanation.
            if (m_headDone) {
                closed();
                return;
            }
            finish(m_socket->errorString());
        });
        QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] { closed(); });
        m_timer->start(timeoutMs);
        if (!from.isNull() && !m_socket->bind(from)) {
            // Put off to the event loop, so start() returns before the exchange ends.
            QTimer::singleShot(0, this, [this] {
                finish(QStringLiteral("cannot bind the source address: ") + m_socket->errorString());
            });
            return;
        }
        m_socket->connectToHost(to, port);
    }

private:
    void read()
    {
        m_buffer += m_socket->readAll();
        parse(false);
    }
    // Bytes can still wait in the socket when the peer closes, so they are read first. parse(true)
    // may then complete the reply; if it does not, the reply was cut short.
    void closed()
    {
        m_buffer += m_socket->readAll();
        parse(true);
        if (!m_finished) {
            finish(m_headDone ? QStringLiteral("connection closed before the whole body")
                              : QStringLiteral("connection closed without a reply"));
        }
    }
    // Reads the head once and then tests the body on each arrival. The body ends with the last
    // chunk, at the Content-Length or, with neither, when the connection closes, which atEnd
    // reports. Chunked framing wins when both headers are present.
    void parse(bool atEnd)
    {
        if (m_finished) {
            return;
        }
        if (!m_headDone) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            QByteArray statusLine;
            if (!parseHead(m_buffer.left(end), &statusLine, &m_reply.headers)) {
                finish(QStringLiteral("malformed reply head"));
                return;
            }
            const QList<QByteArray> parts = statusLine.split(' ');
            bool ok = false;
            m_reply.status = parts.size() >= 2 ? parts[1].toInt(&ok) : 0;
            if (!ok || !statusLine.startsWith("HTTP/1.")) {
                finish(QStringLiteral("malformed status line: ") + QString::fromLatin1(statusLine));
                return;
            }
            // The 2 counts the spaces on both sides of the status: for HTTP/1.1 404 Not Found this
            // skips 8 + 3 + 2 = 13 characters and leaves Not Found.
            m_reply.reason = statusLine.mid(parts[0].size() + parts[1].size() + 2);
            m_buffer.remove(0, end + 4);
            m_headDone = true;
            const QByteArray length = m_reply.header("Content-Length");
            m_reply.chunked = m_reply.header("Transfer-Encoding").toLower().contains("chunked");
            if (!length.isNull()) {
                m_reply.hasContentLength = true;
                m_reply.contentLength = length.toLongLong(&ok);
                if (!ok || m_reply.contentLength < 0) {
                    finish(QStringLiteral("malformed Content-Length"));
                    return;
                }
            }
        }
        if (m_reply.chunked) {
            bool bad = false;
            if (dechunk(m_buffer, &m_reply.body, &bad)) {
                m_reply.complete = true;
                finish({});
            } else if (bad) {
                finish(QStringLiteral("malformed chunked body"));
            }
        } else if (m_reply.hasContentLength) {
            if (m_buffer.size() >= m_reply.contentLength) {
                m_reply.body = m_buffer.left(m_reply.contentLength);
                m_reply.complete = true;
                finish({});
            }
        } else if (atEnd) {
            m_reply.body = m_buffer;
            m_reply.complete = true;
            finish({});
        }
    }
    // Ends the exchange; the first call wins and later ones do nothing. parse() passes an empty
    // error after it has set complete.
    void finish(const QString& error)
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        m_timer->stop();
        if (!error.isEmpty()) {
            m_reply.error = error;
        }
        // The reply and the callback move into locals because the posted lambda can run after this
        // object is gone.
        const HttpReply reply = m_reply;
        auto done = std::move(m_done);
        QPointer<QObject> context = m_context;
        // Disconnected first, as abort() can emit disconnected, which would lead back into
        // closed().
        m_socket->disconnect(this);
        m_socket->abort();
        deleteLater();
        // Posted to the application object and not to this one, so deleting the exchange cannot
        // cancel it. If the context has been destroyed by then, the callback is dropped.
        QTimer::singleShot(0, QCoreApplication::instance(), [context, done, reply] {
            if (context && done) {
                done(reply);
            }
        });
    }

    QPointer<QObject> m_context;
    std::function<void(const HttpReply&)> m_done;
    QTcpSocket* m_socket;
    QTimer* m_timer;
    QByteArray m_request;
    QByteArray m_buffer;
    HttpReply m_reply;
    bool m_headDone = false;
    bool m_finished = false;
};

} // namespace

QByteArray HttpReply::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

int HttpReply::headerCount(const QByteArray& name) const
{
    int n = 0;
    for (const auto& h : headers) {
        n += h.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    return n;
}

QByteArray HttpIncoming::header(const QByteArray& name) const
{
    return findHeader(headers, name);
}

QByteArray HttpRequestParts::build() const
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\n";
    bool transferEncoding = false;
    for (const auto& [k, v] : headers) {
        out += k + ": " + v + "\r\n";
        transferEncoding = transferEncoding || k.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    }
    // A GET gets a length when it has a body, while an empty POST still says Content-Length: 0.
    if (contentLength && !transferEncoding && (method != "GET" || !body.isEmpty())) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    // Asks the server to close after its reply; parse() needs that close to find the end of a
    // reply without a length or chunks.
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

void sendHttp(QObject* context, const QHostAddress& to, quint16 port, const QByteArray& request, int timeoutMs,
              std::function<void(const HttpReply&)> done, const QHostAddress& from)
{
    auto* exchange = new Exchange(context, std::move(done));
    exchange->start(to, port, request, timeoutMs, from);
}

HttpListener::HttpListener(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    QObject::connect(m_server, &QTcpServer::newConnection, this, &HttpListener::accept);
}

bool HttpListener::listen(const QHostAddress& address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 HttpListener::port() const
{
    return m_server->serverPort();
}

QString HttpListener::errorString() const
{
    return m_server->errorString();
}

void HttpListener::accept()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // The request is parsed from the start on each arrival until it is whole. The result
            // is a fresh value each time, so a partial attempt leaves nothing behind.
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            HttpIncoming in;
            QByteArray requestLine;
            if (!parseHead(buffer->left(end), &requestLine, &in.headers)) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            const QList<QByteArray> parts = requestLine.split(' ');
            in.method = parts.value(0);
            in.target = parts.value(1);
            const QByteArray rest = buffer->mid(end + 4);
            const QByteArray length = in.header("Content-Length");
            if (in.header("Transfer-Encoding").toLower().contains("chunked")) {
                bool bad = false;
                if (!dechunk(rest, &in.body, &bad) && !bad) {
                    return;
                }
            } else if (!length.isNull()) {
                in.hasContentLength = true;
                in.contentLength = length.toLongLong();
                if (rest.size() < in.contentLength) {
                    return;
                }
                in.body = rest.left(in.contentLength);
            } else {
                in.body = rest;
            }
            // Read before the socket is closed, since Qt gives the addresses just while it is
            // connected.
            in.peer = socket->peerAddress();
            in.localPort = socket->localPort();
            buffer->clear();
            // Later bytes on this socket would otherwise be taken for another request.
            QObject::disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            if (onRequest) {
                onRequest(in);
            }
        });
    }
}

} // namespace qh::fakeblender

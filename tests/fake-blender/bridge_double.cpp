/*
 * Serves HTTP with canned JSON replies and misbehaves in the ways its behaviour value asks for.
 * onConnection gathers bytes until one request is whole and hands it to handle, which runs the
 * access checks and then chooses the answer by the event key; golden fills in the body, and reply
 * writes it and closes, so a connection carries one request. The table m_connected ties separate
 * requests together: a connection request enters an id, heartbeats keep it there, and an accepted
 * save is pushed to the ports it holds. Everything is driven by Qt signals, so the object's thread
 * needs a running event loop.
 */
#include "bridge_double.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <memory>

namespace qh::fakeblender::test {

namespace {

// A body of exactly this size still passes, as both checks ask for more than it.
constexpr qsizetype kBodyLimit = 1024 * 1024;
const QByteArray kJson = "application/json; charset=utf-8";
const QByteArray kText = "text/plain; charset=utf-8";

} // namespace

BridgeDouble::BridgeDouble(BridgeBehaviour behaviour, QString root, QString composableUid, QObject* parent)
    : QObject(parent), m_behaviour(std::move(behaviour)), m_root(std::move(root)),
      m_composableUid(std::move(composableUid)), m_server(new QTcpServer(this))
{
    // Port 0 lets the system choose a free port, which port() then reports.
    m_server->listen(m_behaviour.loopbackOnly ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QHostAddress::Any),
                     0);
    QObject::connect(m_server, &QTcpServer::newConnection, this, [this] {
        // Several clients may be waiting when the signal arrives, so the loop takes them until
        // none is left.
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            onConnection(socket);
        }
    });
}

BridgeDouble::~BridgeDouble() = default;

quint16 BridgeDouble::port() const
{
    return m_server->serverPort();
}

// Lets a test tell a fault that never took effect from one the client coped with. Faults without a
// find text change only headers and are not listed. The position in the fault list is the key that
// golden marks as used.
QStringList BridgeDouble::unusedFaults() const
{
    QStringList out;
    for (size_t i = 0; i < m_behaviour.faults.size(); ++i) {
        if (!m_behaviour.faults[i].find.isEmpty() && !m_usedFaults.contains(int(i))) {
            out.append(QString::fromUtf8(m_behaviour.faults[i].find));
        }
    }
    return out;
}

void BridgeDouble::onConnection(QTcpSocket* socket)
{
    // The request may arrive in several pieces, each with its own readyRead call. Buffer and flag
    // are shared with the handler because they must outlive this method.
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, done] {
        *buffer += socket->readAll();
        if (*done) {
            buffer->clear(); // drains what a refused client still sends
            return;
        }
        // Until the request is whole, each new piece starts the parse again from the first byte;
        // nothing of a partial parse is kept.
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        Request request;
        // Splitting at the line feed leaves a carriage return on each line, which the trimmed
        // calls take off.
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                // Names are stored in lower case, so the lookups need only one spelling. Of a
                // repeated header the last value stays.
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
        }
        const QByteArray rest = buffer->mid(end + 4);
        // The flag is set first, so that whatever arrives after the refusal goes to the draining
        // branch and is not parsed as a request.
        auto refuse = [this, socket, done] {
            *done = true;
            refuseUnread(socket);
        };
        if (request.headers.value("transfer-encoding").contains("chunked")) {
            QByteArray body;
            qsizetype pos = 0;
            bool complete = false;
            // A chunk is its size in hex, a line end, the data and another line end. With
            // "5\r\nhello\r\n0\r\n" eol is 1 and size is 5, so the data starts at 3 and pos moves
            // to 10, where the size 0 ends the body.
            while (true) {
                const qsizetype eol = rest.indexOf("\r\n", pos);
                if (eol < 0) {
                    break;
                }
                const qint64 size = rest.mid(pos, eol - pos).toLongLong(nullptr, 16);
                if (size == 0) {
                    complete = true;
                    break;
                }
                if (rest.size() < eol + 2 + size + 2) {
                    break;
                }
                body += rest.mid(eol + 2, size);
                pos = eol + 2 + size + 2;
            }
            // Stands before the check for completeness, so that an oversized body is refused while
            // it is still arriving. Only chunks that are wholly here count towards the limit.
            if (m_behaviour.limitBody && body.size() > kBodyLimit) {
                refuse();
                return;
            }
            if (!complete) {
                return;
            }
            request.body = body;
        } else {
            // Without the header the length is 0, and the request is handled at once with an empty
            // body.
            const qint64 length = request.headers.value("content-length", "0").toLongLong();
            // Judged by the announced length alone, so the refusal need not wait for the body.
            if (m_behaviour.limitBody && length > kBodyLimit) {
                refuse();
                return;
            }
            if (rest.size() < length) {
                return;
            }
            request.body = rest.left(length);
        }
        *done = true;
        handle(socket, request);
    });
}

void BridgeDouble::reply(QTcpSocket* socket, const QString& kind, int status, const QByteArray& type,
                         const QByteArray& body)
{
    QByteArray contentType = type;
    bool length = true;
    // Faults of the same kind add up: a later content type replaces an earlier one, while a single
    // noContentLength is enough to drop the length.
    for (const ReplyFault& f : m_behaviour.faults) {
        if (f.reply == kind) {
            contentType = f.contentType.isEmpty() ? contentType : f.contentType;
            length = length && !f.noContentLength;
        }
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status)
                      + (status == 200   ? " OK"
                         : status == 403 ? " Forbidden"
                                         : " Error")
                      + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    if (length) {
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    // This only queues the bytes; disconnectFromHost closes the connection after they are written.
    socket->write(head + body);
    // Without a length the end of the body is the end of the connection.
    socket->disconnectFromHost();
}

// As the bridge refuses a body it will not read: the 403 goes to the system
// at once, the sending half is shut, and what the client still sends is
// dropped (readyRead) until it closes, so no reset eats the reply.
void BridgeDouble::refuseUnread(QTcpSocket* socket)
{
    socket->write("HTTP/1.1 403 Forbidden\r\nContent-Type: " + kText
                  + "\r\nContent-Length: 9\r\nConnection: close\r\n\r\nForbidden");
    // Hands over as much as the system takes now. flush answers false once it can write nothing,
    // which ends the loop even if bytes remain.
    while (socket->bytesToWrite() > 0 && socket->flush()) {
    }
    // Shuts the sending half only when Qt's buffer is empty, since an earlier shutdown would cut
    // off the rest of the reply. If bytes are left, it is tried again whenever some have been
    // written.
    auto shut = [socket] {
        if (socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState) {
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
            return true;
        }
        return false;
    };
    if (!shut()) {
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, shut);
    }
    // A client that never closes is cut off after 30 s. With the socket as context, the timer does
    // nothing if the socket is gone by then.
    QTimer::singleShot(30000, socket, [socket] { socket->abort(); });
}

// Makes a body from a file, its faults and then its placeholders, and notes which faults found
// their text. A file that cannot be opened gives a body naming it, so the failure shows in what
// the client receives.
QByteArray BridgeDouble::golden(const QString& kind, const QString& file, const QString& connectionId,
                                const QString& composableUid)
{
    QFile f(QStringLiteral(QH_TEST_DATA_DIR "/bridge/") + file);
    if (!f.open(QIODevice::ReadOnly)) {
        return "missing golden " + file.toUtf8();
    }
    QByteArray body = f.readAll().trimmed();
    // Faults first, so that they can name the placeholders.
    for (size_t i = 0; i < m_behaviour.faults.size(); ++i) {
        const ReplyFault& fault = m_behaviour.faults[i];
        if (fault.reply == kind && !fault.find.isEmpty()) {
            // Only the first occurrence is changed, and a later fault searches the text the
            // earlier ones left.
            const qsizetype at = body.indexOf(fault.find);
            if (at >= 0) {
                body.replace(at, fault.find.size(), fault.replace);
                m_usedFaults.insert(int(i));
            }
        }
    }
    body.replace("@connection_id", connectionId.toUtf8());
    // A null uid stands for the double's own; one that is empty but not null is put in as it is.
    body.replace("@composable_uid", (composableUid.isNull() ? m_composableUid : composableUid).toUtf8());
    body.replace("@store", (m_root + QStringLiteral("/store")).toUtf8());
    body.replace("@compositor", (m_root + QStringLiteral("/compositor/QuorvelCompositing.blend")).toUtf8());
    return body;
}

// The order of the checks decides the answer: host and origin apply to /health too, while the
// content type and everything after it do not.
void BridgeDouble::handle(QTcpSocket* socket, const Request& request)
{
    const QByteArray port = QByteArray::number(this->port());
    const QByteArray host = request.headers.value("host");
    // The port is part of the comparison, and a request without a Host header is refused because
    // it equals neither form.
    if (m_behaviour.checkHost && host != "127.0.0.1:" + port && host != "localhost:" + port) {
        reply(socket, QString(), 403, kText, "Forbidden");
        return;
    }
    if (m_behaviour.refuseOrigin && request.headers.contains("origin")) {
        reply(socket, QString(), 403, kText, "Forbidden");
        return;
    }
    // The query is dropped, so /health?x=1 counts as /health. Neither the method nor any other
    // path is looked at; the rest is judged by its body.
    const QByteArray path = request.path.split('?').value(0);
    if (path == "/health") {
        reply(socket, QStringLiteral("health"), 200, kText, "QUORVEL_IS_ALIVE");
        return;
    }
    const QByteArray unknownError = "Unknown error occured during handling of the request";
    if (m_behaviour.refuseContentTypes && !request.headers.value("content-type").startsWith("application/json")) {
        reply(socket, QString(), 415, kText, "Unsupported Media Type");
        return;
    }
    // A body that is not a JSON object yields empty values all the way down, so it has no key and
    // ends in a 501.
    const QJsonObject message = QJsonDocument::fromJson(request.body).object();
    const QJsonObject event = message.value(QStringLiteral("event")).toObject();
    const QString key = event.value(QStringLiteral("key")).toString();
    const QJsonObject data = event.value(QStringLiteral("data")).toObject();
    const QString uid = data.value(QStringLiteral("composable_uid")).toString();
    const QString id = data.value(QStringLiteral("connection_id")).toString();
    const bool cached = uid == m_composableUid;
    if (!key.isEmpty() && !m_firstRequests.contains(key)) {
        m_firstRequests.insert(key, request.body);
    }
    const auto now = std::chrono::steady_clock::now();
    // Connections whose last sign is more than 3 s old go before the request is judged. With the
    // last sign at 0 s, a heartbeat at 3.5 s finds its id gone and is told to reconnect. No timer
    // does this, so an old entry stays until the next request gets here.
    for (auto it = m_connected.begin(); it != m_connected.end();) {
        it = now - it->second.second > std::chrono::seconds(3) ? m_connected.erase(it) : std::next(it);
    }
    const bool anyConnection = std::any_of(m_connected.begin(), m_connected.end(), [](const auto&) { return true; });

    if (key == QLatin1String("heartbeat_request")) {
        auto it = m_connected.find(id);
        if (it == m_connected.end()) {
            // The status is 200 here too, so a client can tell this from a good heartbeat only by
            // the type and the body.
            reply(socket, QStringLiteral("heartbeat"), 200, kText, "unknown connection, try reconnecting");
            return;
        }
        it->second.second = now;
        reply(socket,
              QStringLiteral("heartbeat"),
              200,
              kJson,
              golden(QStringLiteral("heartbeat"), QStringLiteral("heartbeat_response.json")));
        return;
    }
    if (key == QLatin1String("connection_request")) {
        // A missing port reads as 0. Unless refusePluginPorts is set, the connection is still
        // accepted, and pushSave later passes it over.
        const qint64 pluginPort = qint64(data.value(QStringLiteral("plugin_port")).toDouble());
        const bool known = m_launched.contains(id) || m_connected.count(id) > 0;
        if (!cached || (m_behaviour.refuseOwnIds && !known)
            || (m_behaviour.refusePluginPorts && (pluginPort < 1024 || pluginPort > 65535))) {
            reply(socket, QStringLiteral("connection"), 501, kText, unknownError);
            return;
        }
        // A repeated request with the same id replaces the port and renews the time instead of
        // adding a second entry.
        m_connected[id] = {pluginPort, now};
        reply(socket,
              QStringLiteral("connection"),
              200,
              kJson,
              golden(QStringLiteral("connection"), QStringLiteral("connection_response.json"), id));
        return;
    }
    // Asks whether anyone is connected, not whether the sender is. Heartbeats and connection
    // requests have returned before this, so a client can still connect, and an unknown uid goes
    // on to its not-found answer.
    if (m_behaviour.refuseUnconnected && !anyConnection && cached) {
        reply(socket, QString(), 501, kText, unknownError);
        return;
    }
    if (key == QLatin1String("composable_info_request")) {
        reply(socket,
              QStringLiteral("info"),
              200,
              kJson,
              golden(QStringLiteral("info"),
                     cached ? QStringLiteral("composable_info_response.json")
                            : QStringLiteral("composable_info_response_not_found.json")));
        return;
    }
    // Passes on the uid that was asked for, so that a not-found reply can repeat it instead of the
    // double's own.
    if (key == QLatin1String("take_feed_request")) {
        reply(socket,
              QStringLiteral("feed"),
              200,
              kJson,
              golden(QStringLiteral("feed"),
                     cached ? QStringLiteral("take_feed_response.json")
                            : QStringLiteral("take_feed_response_not_found.json"),
                     QString(),
                     uid));
        return;
    }
    if (key == QLatin1String("composable_save_request")) {
        reply(socket,
              QStringLiteral("save"),
              200,
              kJson,
              golden(QStringLiteral("save"),
                     cached ? QStringLiteral("composable_save_response_accepted.json")
                            : QStringLiteral("composable_save_response_refused.json")));
        // The pushes start only after the answer was queued, and they travel on connections of
        // their own.
        if (cached) {
            pushSave(uid);
        }
        return;
    }
    reply(socket, QString(), 501, kText, unknownError);
}

// Opens a new connection for each state and port. The states are started in the order listed, but
// none waits for the one before it, so their order of arrival is not fixed.
void BridgeDouble::pushSave(const QString& composableUid)
{
    Q_UNUSED(composableUid);
    for (const char* file : {"push_creating_delta.json", "push_moving_files.json", "push_updating.json"}) {
        const QByteArray body = golden(QStringLiteral("push"), QString::fromLatin1(file));
        for (const auto& [id, entry] : m_connected) {
            qint64 target = entry.first;
            // Keeps the low 16 bits: 74536 becomes 9000, a port the add-on never gave. Without the
            // flag, a port outside the range is passed over.
            if (m_behaviour.cutPortsTo16Bits) {
                target = quint16(target);
            } else if (target < 1 || target > 65535) {
                continue;
            }
            if (target < 1024 && !m_behaviour.pushBelow1024) {
                continue;
            }
            // Port 0 gets this far only with both push flags on, for example when 65536 is cut to
            // 16 bits.
            if (target == 0) {
                continue;
            }
            QByteArray type = kJson;
            bool length = true;
            for (const ReplyFault& f : m_behaviour.faults) {
                if (f.reply == QLatin1String("push")) {
                    type = f.contentType.isEmpty() ? type : f.contentType;
                    length = length && !f.noContentLength;
                }
            }
            // Belongs to the double, so a push still open goes with it; otherwise the socket
            // deletes itself on closing or on an error.
            auto* socket = new QTcpSocket(this);
            QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(target)
                                 + "\r\nContent-Type: " + type + "\r\n";
            if (length) {
                request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
            }
            request += "Connection: close\r\n\r\n" + body;
            // Without a length the receiver knows the end of the body only by the close, so this
            // side closes after writing. With a length the closing is left to the receiver.
            QObject::connect(socket, &QTcpSocket::connected, socket, [socket, request, length] {
                socket->write(request);
                if (!length) {
                    socket->disconnectFromHost();
                }
            });
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::errorOccurred, socket, &QObject::deleteLater);
            socket->connectToHost(QHostAddress::LocalHost, quint16(target));
            // Counts pushes started; the connection may still fail.
            ++m_pushesSent;
        }
    }
}

} // namespace qh::fakeblender::test

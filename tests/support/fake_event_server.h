#pragma once
// A raw HTTP server on 127.0.0.1 for event-stream tests: it records each
// request head and hands the socket to the test's handler, which answers as
// it likes (a status, a stream that stays open, a body that breaks off).

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace qh::test {

class FakeEventServer : public QObject {
public:
    using Handler = std::function<void(QTcpSocket* socket, const QByteArray& head)>;

    FakeEventServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    if (buffer->contains("\r\n\r\n")) {
                        socket->readAll(); // the head is in; GETs have no body
                        return;
                    }
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n")) {
                        return;
                    }
                    heads.push_back(*buffer);
                    sockets.emplace_back(socket);
                    if (handler) {
                        handler(socket, *buffer);
                    }
                });
            }
        });
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

    // The head of an open event stream: no length, so the body ends when the
    // connection closes; `chunked` makes a close before the last chunk a break.
    static void openStream(QTcpSocket* socket, bool chunked = false)
    {
        socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n")
                      + (chunked ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n") + "\r\n");
        socket->flush();
    }
    static void sendChunk(QTcpSocket* socket, const QByteArray& data)
    {
        socket->write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
        socket->flush();
    }
    static void answerStatus(QTcpSocket* socket, int status)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->flush();
        socket->disconnectFromHost();
    }
    // Writes to every stream that is still open.
    void sendToAll(const QByteArray& bytes)
    {
        for (auto& s : sockets) {
            if (s && s->state() == QAbstractSocket::ConnectedState) {
                s->write(bytes);
                s->flush();
            }
        }
    }

    Handler handler;
    std::vector<QByteArray> heads;
    std::vector<QPointer<QTcpSocket>> sockets;

private:
    QTcpServer m_server;
};

} // namespace qh::test

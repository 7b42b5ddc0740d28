#pragma once
// Raw HTTP/1.1 on QTcpSocket, both ways. The add-on side sends requests
// exactly as written (any Host, none, an Origin, a chunked body, a chosen
// source address) and reads replies exactly as they came (status line,
// every header as sent, whether the length was given), which a
// convenience client would hide.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace qh::fakeblender {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpReply {
    bool connected = false; // the TCP connection was made
    bool complete = false;  // a whole reply was read
    QString error;          // why not, when not
    int status = 0;
    QByteArray reason;
    HeaderList headers; // as sent
    QByteArray body;
    bool chunked = false;
    bool hasContentLength = false;
    qint64 contentLength = -1;

    QByteArray header(const QByteArray& name) const;
    int headerCount(const QByteArray& name) const;
};

// A request head and body; build() writes it with a Content-Length unless a
// Transfer-Encoding header is given (then the body is sent as it is).
struct HttpRequestParts {
    QByteArray method = "POST";
    QByteArray target = "/";
    HeaderList headers;
    QByteArray body;
    bool contentLength = true;

    QByteArray build() const;
};

// Sends one request on a new connection and reads one reply. The callback
// runs exactly once, always through the event loop.
void sendHttp(QObject* context, const QHostAddress& to, quint16 port, const QByteArray& request, int timeoutMs,
              std::function<void(const HttpReply&)> done, const QHostAddress& from = QHostAddress());

struct HttpIncoming {
    QByteArray method;
    QByteArray target;
    HeaderList headers;
    QByteArray body;
    bool hasContentLength = false;
    qint64 contentLength = -1;
    QHostAddress peer;
    quint16 localPort = 0;

    QByteArray header(const QByteArray& name) const;
};

// A listener for the app's pushes: reads each request whole, answers 200 with
// an empty body and hands the request over.
class HttpListener : public QObject {
    Q_OBJECT
public:
    explicit HttpListener(QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    std::function<void(const HttpIncoming&)> onRequest;

private:
    void accept();
    QTcpServer* m_server;
};

} // namespace qh::fakeblender

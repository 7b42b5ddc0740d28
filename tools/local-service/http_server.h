#pragma once
// A small HTTP/1.1 server on QTcpServer.
//
// Written by hand rather than on Qt HttpServer because the stand-in needs full
// control over the connection: event streams that stay open and can be
// closed by the server, byte ranges served from files on disk, answers held
// back for a while, and raw bodies of any content type.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QTcpServer;
class QTcpSocket;
class QFile;
class QTimer;

namespace qh::localservice {

struct HttpRequest {
    QByteArray method;
    QByteArray target;   // as sent: path and query
    QString path;        // decoded path without the query
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const;
};

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(int status, const QByteArray& body);
    static HttpResponse text(int status, const QByteArray& body);
    static HttpResponse empty(int status);
};

// One answer to one request. Exactly one of send(), sendFile() or
// startStream() is called; after the client went away every call is a no-op.
class Responder : public std::enable_shared_from_this<Responder> {
public:
    explicit Responder(QTcpSocket* socket);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    bool connected() const;
    // Still owed to a client that is there: no answer yet, a file not yet all
    // queued, or bytes not yet handed to the connection. An event stream counts
    // as answered once its head is out.
    bool open() const;
    void send(const HttpResponse& response);
    // Serves [offset, offset + length) of a file; the headers come from the
    // response (its body is ignored). The file is streamed, never loaded whole;
    // bytesPerSecond > 0 trickles it at about that rate. Unsized, the head
    // announces no length and the connection closes after the last byte.
    void sendFile(HttpResponse head, const QString& path, qint64 offset, qint64 length, qint64 bytesPerSecond = 0,
                  bool unsized = false);
    // An event stream: the head now, then write() as often as needed, then
    // end() (which closes the connection).
    void startStream(const HttpResponse& head);
    void write(const QByteArray& bytes);
    void end();

    // Called when the client closed the connection.
    std::function<void()> onDisconnected;

private:
    friend class HttpServer;
    void finish(bool keepAlive);
    void pumpFile();

    QPointer<QTcpSocket> m_socket;
    bool m_answered = false;
    bool m_keepAlive = true;
    std::unique_ptr<QFile> m_file;
    qint64 m_fileRemaining = 0;
    qint64 m_bytesPerSecond = 0;
    QMetaObject::Connection m_pumpConnection;
    QPointer<QTimer> m_pumpTimer; // the throttled pump's tick, a child of the socket
};

using Handler = std::function<void(const HttpRequest&, std::shared_ptr<Responder>)>;

class HttpServer : public QObject {
    Q_OBJECT
public:
    explicit HttpServer(Handler handler, QObject* parent = nullptr);
    ~HttpServer() override;

    // Binds 127.0.0.1 only; port 0 picks a free port. Returns false on failure.
    bool listen(quint16 port);
    quint16 port() const;
    // Requests whose answer is still owed, including one whose head or body
    // is still arriving.
    int openRequests() const;

    static constexpr qint64 kMaxBody = qint64(2) * 1024 * 1024 * 1024;

    // Asked once per request as soon as its head has arrived: a number N >= 0
    // closes the connection once N bytes of the body have arrived, before the
    // request is handled (a connection that breaks during an upload).
    std::function<qint64(const QByteArray& method, const QString& path)> cutAfterBodyBytes;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);

    Handler m_handler;
    QTcpServer* m_server;
};

} // namespace qh::localservice

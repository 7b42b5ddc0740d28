#pragma once
// A server-sent-events client: one GET per subscription, on a connection of
// its own, the body framed into messages as it arrives.
//
// It reads the HTTP/1.1 response itself: the end of a chunked body is its
// last chunk, so a connection that closes before it is a break, never a
// clean end (the network access manager reports such a close as the end of
// the body when it notices the close before the data, which under load it
// sometimes does). Nothing is sent again by itself.
//
// What it reports to its owner, each on the UI thread, never from inside
// subscribe():
// - message(): every frame, heartbeats included (empty event name);
// - failed(): no response within the start time-out, a status other than
//   200, a body that breaks the framing, or a connection that broke (also a
//   close before the body's last chunk or announced length); the connection
//   is closed by then;
// - ended(): the body ended: its last chunk, its announced length, or the
//   close of a body that has neither.
// After failed() or ended() nothing more comes until the next subscribe().
// The start time-out only covers the wait for the response to begin: a
// stream that stays quiet afterwards is the owner's to judge (its watchdog).

#include "backend/events/sse_frame_parser.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qh::backend::events {

struct SseError {
    enum class Kind { startTimeout, status, framing, network };
    Kind kind = Kind::network;
    std::string message;
    std::optional<int> httpStatus;

    // The message; it never carries the URL or its query.
    const std::string& toString() const { return message; }
};

using SseHeaders = QList<std::pair<QByteArray, QByteArray>>;

class SseClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultStartTimeout{5000};

    explicit SseClient(QObject* parent = nullptr);
    ~SseClient() override;

    void setStartTimeout(std::chrono::milliseconds timeout) { m_startTimeout = timeout; }

    // Opens the stream; an open one is closed first (without a report).
    void subscribe(const QUrl& url, const SseHeaders& headers);
    // Stops delivery and closes the connection; nothing is reported.
    void unsubscribe();
    bool isOpen() const { return m_socket != nullptr; }
    // Whether the response has begun (status 200 seen).
    bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void message(const qh::backend::events::SseMessage& message);
    void failed(const qh::backend::events::SseError& error);
    void ended();

private:
    enum class Phase { idle, head, body, done };
    enum class Framing { untilClose, length, chunked };
    enum class ChunkPhase { size, data, dataEnd, trailer };

    void onSocketReady();
    void onSocketReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onPeerClosed();
    void consume(QByteArray bytes);
    // The status line and headers, once all of them arrived; false until then
    // (or after a failure).
    bool readHead();
    // The body bytes received so far, without their framing; none after a failure.
    std::optional<QByteArray> decodeBody();
    void deliver(const QByteArray& body);
    void fail(SseError error);
    void finish();
    void close();

    QPointer<QTcpSocket> m_socket;
    QByteArray m_request;
    QByteArray m_received; // not yet decoded
    Phase m_phase = Phase::idle;
    Framing m_framing = Framing::untilClose;
    ChunkPhase m_chunkPhase = ChunkPhase::size;
    qint64 m_remaining = 0; // of the announced length, or of the current chunk
    QTimer m_startTimer;
    std::chrono::milliseconds m_startTimeout = kDefaultStartTimeout;
    std::unique_ptr<SseFrameParser> m_parser;
    bool m_connected = false;
    bool m_polling = false; // looking for an answer when the start time is up
};

} // namespace qh::backend::events

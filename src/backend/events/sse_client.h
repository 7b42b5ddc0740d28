#pragma once
// A server-sent-events client: one GET per subscription, the body framed
// into messages as it arrives.
//
// What it reports to its owner, each on the UI thread, never from inside
// subscribe():
// - message(): every frame, heartbeats included (empty event name);
// - failed(): no response within the start time-out, a status other than
//   200, a body that breaks the framing, or a connection that broke; the
//   connection is closed by then;
// - ended(): the server closed the body without an error.
// After failed() or ended() nothing more comes until the next subscribe().
// The start time-out only covers the wait for the response to begin: a
// stream that stays quiet afterwards is the owner's to judge (its watchdog).

#include "backend/events/sse_frame_parser.h"

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QNetworkAccessManager;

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

    // Uses `network` when given (it must outlive the client), else one of its own.
    explicit SseClient(QNetworkAccessManager* network = nullptr, QObject* parent = nullptr);
    ~SseClient() override;

    void setStartTimeout(std::chrono::milliseconds timeout) { m_startTimeout = timeout; }

    // Opens the stream; an open one is closed first (without a report).
    void subscribe(const QUrl& url, const SseHeaders& headers);
    // Stops delivery and closes the connection; nothing is reported.
    void unsubscribe();
    bool isOpen() const { return m_reply != nullptr; }
    // Whether the response has begun (status 200 seen).
    bool isConnected() const { return m_connected; }

Q_SIGNALS:
    void message(const qh::backend::events::SseMessage& message);
    void failed(const qh::backend::events::SseError& error);
    void ended();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(SseError error);
    void close();

    QNetworkAccessManager* m_network = nullptr;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
    QPointer<QNetworkReply> m_reply;
    QTimer m_startTimer;
    std::chrono::milliseconds m_startTimeout = kDefaultStartTimeout;
    std::unique_ptr<SseFrameParser> m_parser;
    bool m_connected = false;
};

} // namespace qh::backend::events

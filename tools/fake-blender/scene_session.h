#pragma once
// Blender opened on a scene, with the link add-on: it checks the launch,
// connects to the app's bridge, heartbeats, asks for the composable's
// information and its takes, saves on request, and checks every reply and
// every push it receives.

#include "http_exchange.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class QTimer;

namespace qh::fakeblender {

class CheckReport;

class SceneSession : public QObject {
    Q_OBJECT
public:
    SceneSession(CheckReport& report, const QStringList& arguments, QObject* parent = nullptr);

    // Checks the launch and starts the add-on's work; the session ends the
    // event loop with its exit code.
    void start();
    void onSignal(int number);

private:
    bool checkLaunch();
    void health(qint64 startedMs);
    void preConnectHeartbeat();
    void connectToBridge(const QString& name, std::function<void()> next);
    void startHeartbeats();
    void heartbeat();
    void goSilent();
    void information();
    void takeFeed();
    void save(bool touch);
    void onPush(const HttpIncoming& push);
    void watchdog();
    void finish();

    // Sends a message to the bridge; the reply is checked by the callback.
    void send(const QString& name, const QByteArray& request, std::function<void(const HttpReply&)> check,
              bool tracked = true);
    bool reached(const HttpReply& reply);

    CheckReport& m_report;
    QStringList m_arguments;
    QString m_scene;
    QString m_sceneFolder;
    quint16 m_port = 0;
    QString m_connectionId;
    QString m_composableUid;
    QString m_versionUid;
    HttpListener* m_listener = nullptr;
    QTimer* m_heartbeatTimer = nullptr;
    QTimer* m_watchdog = nullptr;
    QElapsedTimer m_clock;
    qint64 m_lastContactMs = 0;
    int m_heartbeats = 0;
    bool m_reconnecting = false;
    int m_reconnects = 0;
    int m_pushes = 0;
    int m_saves = 0;
    bool m_savedOnce = false;
    bool m_finished = false;
    std::optional<QString> m_composableName;
    QSet<QString> m_inFlight;
    QStringList m_expectedPushes;
    QSet<QString> m_receivedPushes;
};

} // namespace qh::fakeblender

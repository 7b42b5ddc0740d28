#pragma once
// A scripted double of the app's loopback bridge for the stand-in add-on:
// it serves the golden replies of tests/data/bridge, keeps the connection
// and heartbeat bookkeeping, pushes a save's states to the connected
// add-ons, and can be told to get any one thing wrong.

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <map>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace qh::fakeblender::test {

// One change of one kind of reply ("health", "heartbeat", "connection",
// "info", "save", "feed" or "push").
struct ReplyFault {
    QString reply;
    QByteArray find; // replaced once in the body; must occur
    QByteArray replace;
    QByteArray contentType; // set: served with this type
    bool noContentLength = false;
};

struct BridgeBehaviour {
    // The safe forms of the endpoint; each flag off is one fault.
    bool loopbackOnly = true;
    bool checkHost = true;
    bool refuseOrigin = true;
    bool limitBody = true;
    // Acceptance the add-ons rely on; each flag on is one fault.
    bool refuseContentTypes = false;
    bool refuseOwnIds = false;
    bool refuseUnconnected = false;
    bool refusePluginPorts = false;
    // Where pushes go; each flag on is one fault.
    bool pushBelow1024 = false;
    bool cutPortsTo16Bits = false;
    std::vector<ReplyFault> faults;
};

class BridgeDouble : public QObject {
    Q_OBJECT
public:
    BridgeDouble(BridgeBehaviour behaviour, QString root, QString composableUid, QObject* parent = nullptr);
    ~BridgeDouble() override;

    quint16 port() const;
    // Ids the app launched Blender with (connecting entries).
    void launched(const QString& connectionId) { m_launched.insert(connectionId); }
    int pushesSent() const { return m_pushesSent; }
    // The first body received per message key, as sent.
    const QMap<QString, QByteArray>& firstRequests() const { return m_firstRequests; }
    // Every fault's find text was found when its reply was served.
    QStringList unusedFaults() const;

private:
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    void onConnection(QTcpSocket* socket);
    void handle(QTcpSocket* socket, const Request& request);
    void reply(QTcpSocket* socket, const QString& kind, int status, const QByteArray& type, const QByteArray& body);
    void refuseUnread(QTcpSocket* socket);
    QByteArray golden(const QString& kind, const QString& file, const QString& connectionId = {},
                      const QString& composableUid = {});
    void pushSave(const QString& composableUid);

    BridgeBehaviour m_behaviour;
    QString m_root;
    QString m_composableUid;
    QTcpServer* m_server;
    QSet<QString> m_launched;
    std::map<QString, std::pair<qint64, std::chrono::steady_clock::time_point>> m_connected; // id -> port, last sign
    QSet<int> m_usedFaults;
    QMap<QString, QByteArray> m_firstRequests;
    int m_pushesSent = 0;
};

} // namespace qh::fakeblender::test

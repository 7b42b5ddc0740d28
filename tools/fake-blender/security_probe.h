#pragma once
// Probes the app's bridge for the safe forms of the loopback endpoint: only
// 127.0.0.1 listens, a foreign Host, an Origin or a body over 1 MiB is
// refused with 403, everything the add-ons send stays accepted, and pushes
// go only to 127.0.0.1 on ports 1024 to 65535.

#include "http_exchange.h"

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <vector>

class QTimer;

namespace qh::fakeblender {

class CheckReport;

struct SecurityProbeOptions {
    quint16 port = 0;
    QString composableUid;
    QString versionUid;
    QString savePath;
};

class SecurityProbe : public QObject {
    Q_OBJECT
public:
    SecurityProbe(CheckReport& report, SecurityProbeOptions options, QObject* parent = nullptr);
    void start();

private:
    struct Case {
        QString name;
        QByteArray request;
        QHostAddress address;
        std::function<QStringList(const HttpReply&)> check;
    };

    void addCases();
    void addPushCases();
    void next();
    void keepAlive();
    void saveAndWatch(int attempt);
    void judgePushes();
    void finish();
    QByteArray heartbeatWith(const QByteArray& host, const HeaderList& extra = {}) const;

    CheckReport& m_report;
    SecurityProbeOptions m_options;
    std::deque<Case> m_cases;
    // Connections kept alive with heartbeats during the save: id -> name.
    std::vector<std::pair<QString, QString>> m_kept;
    std::map<QString, int> m_keptFailures;
    std::map<quint16, HttpListener*> m_listeners; // port -> listener
    std::map<quint16, int> m_pushesAt;
    quint16 m_control = 0;
    quint16 m_cutTarget = 0;
    QTimer* m_keepAlive = nullptr;
    bool m_finished = false;
};

} // namespace qh::fakeblender

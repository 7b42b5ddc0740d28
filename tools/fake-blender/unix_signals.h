#pragma once
// SIGTERM, SIGINT and SIGUSR1 delivered through the event loop (a signal
// handler may only write to a pipe).

#include <QObject>

class QSocketNotifier;

namespace qh::fakeblender {

class UnixSignals : public QObject {
    Q_OBJECT
public:
    explicit UnixSignals(QObject* parent = nullptr);
    ~UnixSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace qh::fakeblender

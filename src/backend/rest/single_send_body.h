#pragma once
// The body of a request that must reach the service at most once (a call
// that changes data). It reads once and cannot rewind, so the network layer,
// which resends a request by itself when its connection closes before the
// answer, fails the request (ContentReSendError) instead of sending it a
// second time.

#include <QByteArray>
#include <QIODevice>

namespace qh::backend {

class SingleSendBody final : public QIODevice {
public:
    explicit SingleSendBody(QByteArray data);
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override;
    bool atEnd() const override;

protected:
    qint64 readData(char* out, qint64 max) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

} // namespace qh::backend

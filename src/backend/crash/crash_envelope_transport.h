#pragma once
// Sends crash reports to the crash-reporting service the way its SDKs do: one
// envelope (the event with its breadcrumbs) POSTed to the DSN's envelope
// endpoint, authorised by the DSN's public key. Sending happens on a worker
// thread of its own, so a report never waits on the network in the caller's
// thread; a report the service does not take within the time-out is dropped.

#include "core/crash_reporter.h"
#include "core/date_time.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

class QThread;

namespace qh::backend::crash {

// "<scheme>://<host>/api/<project id>/envelope/"
QUrl envelopeUrl(const core::Dsn& dsn);
// The X-Sentry-Auth value: protocol version, client name and public key.
QByteArray authHeader(const core::Dsn& dsn);
// The envelope: its header line, the event item's header line and the event
// JSON. Every text of the event goes through the redaction once more here, so
// nothing a caller forgot to redact leaves the process.
QByteArray buildEnvelope(const core::Dsn& dsn, const core::CrashEvent& event, const std::string& eventId,
                         core::Instant sentAt);

class CrashEnvelopeTransport final : public QObject, public core::CrashTransport {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    explicit CrashEnvelopeTransport(std::chrono::milliseconds timeout = kDefaultTimeout);
    ~CrashEnvelopeTransport() override;

    // From any thread; returns at once.
    void send(const core::Dsn& dsn, const core::CrashEvent& event) override;
    // `done` is called on the worker, once, also when the worker ends first.
    void sendThen(const core::Dsn& dsn, const core::CrashEvent& event, Delivered done) override;
    // Ends the worker (also when the application quits); reports still on
    // their way are dropped and later ones are not sent.
    void stop();

Q_SIGNALS:
    // Emitted on the worker once per report: whether the service took it.
    void finished(bool delivered);

private:
    void post(QUrl url, QByteArray auth, QByteArray body, const Delivered& done);

    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::unique_ptr<QThread> m_thread;
    QObject* m_worker = nullptr; // lives on m_thread; owns the network access
};

} // namespace qh::backend::crash

/*
 * Turns a crash event into an envelope and posts it from a dedicated thread. sendThen builds the
 * body, URL and authorisation value in the caller's thread, then queues post on the worker object,
 * which lives on the dedicated thread and owns the network manager. Both read m_worker under the
 * mutex; stop sets it to null before ending the thread, and sends that find it null give up.
 */
#include "backend/crash/crash_envelope_transport.h"

#include "core/build_info.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/redact.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUuid>

namespace qh::backend::crash {

QH_LOGGER("crash_envelope_transport");

namespace {

using core::Json;

std::string timestamp(core::Instant t)
{
    return core::DateTimeHelpers::toIso8601(t);
}

Json breadcrumbJson(const core::Breadcrumb& crumb)
{
    Json data = Json::object();
    for (const auto& [key, value] : crumb.data) {
        data[key] = core::redactSecrets(value);
    }
    return Json{{"timestamp", timestamp(crumb.timestamp)},
                {"message", core::redactSecrets(crumb.message)},
                {"level", std::string(core::toString(crumb.level))},
                {"data", std::move(data)}};
}

// Exception texts may hold any bytes; the envelope is UTF-8 JSON.
std::string dumpLenient(const Json& value)
{
    // The default error handler throws on invalid UTF-8; this one puts a replacement character
    // there, so a broken text does not cost the report. The indent of -1 keeps the JSON on one
    // line, which the line-based envelope headers need.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

QUrl envelopeUrl(const core::Dsn& dsn)
{
    return QUrl(QString::fromStdString(dsn.scheme + "://" + dsn.host + "/api/" + dsn.projectId + "/envelope/"));
}

QByteArray authHeader(const core::Dsn& dsn)
{
    return QByteArray("Sentry sentry_version=7, sentry_client=quorvel-hub/") + core::build::kVersion
           + ", sentry_key=" + QByteArray::fromStdString(dsn.publicKey);
}

QByteArray buildEnvelope(const core::Dsn& dsn, const core::CrashEvent& event, const std::string& eventId,
                         core::Instant sentAt)
{
    Json crumbs = Json::array();
    for (const auto& crumb : event.breadcrumbs) {
        crumbs.push_back(breadcrumbJson(crumb));
    }
    Json exception = {{"type", core::redactSecrets(event.exceptionType)},
                      {"value", core::redactSecrets(event.message)},
                      {"mechanism", {{"type", event.mechanism}, {"handled", false}}}};
    if (!event.frames.empty()) {
        // The service lists frames from the outermost call in.
        Json frames = Json::array();
        // Frames held as parse, load, main go out as main, load, parse.
        for (auto it = event.frames.rbegin(); it != event.frames.rend(); ++it) {
            frames.push_back({{"function", core::redactSecrets(*it)}});
        }
        exception["stacktrace"] = {{"frames", std::move(frames)}};
    }
    // The mechanism decides the level: "generic" is sent as error, every other value as fatal.
    Json payload = {
        {"event_id", eventId},
        {"timestamp", timestamp(event.timestamp)},
        {"platform", "native"},
        {"level", event.mechanism == "generic" ? "error" : "fatal"},
        {"exception", {{"values", Json::array({std::move(exception)})}}},
        {"breadcrumbs", {{"values", std::move(crumbs)}}},
        {"extra", {{"context", core::redactSecrets(event.context)}}},
        {"sdk", {{"name", "quorvel-hub"}, {"version", core::build::kVersion}}},
    };
    if (!event.release.empty()) {
        payload["release"] = event.release;
    }
    // Dumped before the item header, which states its length. That length is in bytes and leaves
    // out the closing newline: an "é" in a message counts as two.
    const std::string item = dumpLenient(payload);
    const Json envelopeHeader = {{"event_id", eventId}, {"dsn", dsn.toString()}, {"sent_at", timestamp(sentAt)}};
    const Json itemHeader = {{"type", "event"}, {"length", item.size()}, {"content_type", "application/json"}};
    return QByteArray::fromStdString(dumpLenient(envelopeHeader) + "\n" + dumpLenient(itemHeader) + "\n" + item
                                     + "\n");
}

CrashEnvelopeTransport::CrashEnvelopeTransport(std::chrono::milliseconds timeout)
    : m_timeout(timeout), m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("crash reports"));
    // Created without a parent, because Qt does not move an object that has one to another thread.
    m_worker = new QObject;
    m_worker->moveToThread(m_thread.get());
    m_thread->start();
    if (auto* app = QCoreApplication::instance()) {
        // The worker must be gone before the application objects it uses.
        connect(app, &QCoreApplication::aboutToQuit, this, &CrashEnvelopeTransport::stop);
    }
}

CrashEnvelopeTransport::~CrashEnvelopeTransport()
{
    stop();
}

void CrashEnvelopeTransport::stop()
{
    QObject* worker = nullptr;
    {
        // Whoever takes the pointer does the shutdown; a second call, such as the destructor's
        // after aboutToQuit, gets null and returns. The lock ends with this block because post
        // takes it on the worker thread, and waiting for that thread while holding it could
        // deadlock.
        std::lock_guard lock(m_mutex);
        worker = std::exchange(m_worker, nullptr);
    }
    if (worker == nullptr) {
        return;
    }
    // Deleted on its own thread as the thread ends, aborting what is still sent.
    worker->deleteLater();
    m_thread->quit();
    // A thread cannot wait for itself, so a stop called from the worker thread only asks it to
    // quit.
    if (QThread::currentThread() != m_thread.get()) {
        m_thread->wait();
    }
}

void CrashEnvelopeTransport::send(const core::Dsn& dsn, const core::CrashEvent& event)
{
    sendThen(dsn, event, {});
}

void CrashEnvelopeTransport::sendThen(const core::Dsn& dsn, const core::CrashEvent& event, Delivered done)
{
    const std::string eventId = QUuid::createUuid().toString(QUuid::Id128).toStdString();
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    QByteArray body = buildEnvelope(dsn, event, eventId, now);
    QUrl url = envelopeUrl(dsn);
    QByteArray auth = authHeader(dsn);
    // Held until the call is queued, so stop cannot take the worker and have it deleted between
    // the null check and invokeMethod.
    std::lock_guard lock(m_mutex);
    if (m_worker == nullptr) {
        if (done) {
            done(false);
        }
        return;
    }
    QMetaObject::invokeMethod(
        m_worker,
        [this, url = std::move(url), auth = std::move(auth), body = std::move(body), done = std::move(done)] {
            post(url, auth, body, done);
        },
        Qt::QueuedConnection);
}

void CrashEnvelopeTransport::post(QUrl url, QByteArray auth, QByteArray body, const Delivered& done)
{
    // stop may have cleared m_worker since this call was queued. A pointer read here stays valid
    // until post returns, because the deletion runs in this same thread's event loop.
    QObject* worker = nullptr;
    {
        std::lock_guard lock(m_mutex);
        worker = m_worker;
    }
    if (worker == nullptr) {
        if (done) {
            done(false);
        }
        return;
    }
    // The manager has to be created on the thread that uses it, so the first post makes it here.
    // As the worker's child it is found again by later posts and deleted along with the worker.
    auto* network = worker->findChild<QNetworkAccessManager*>(QString(), Qt::FindDirectChildrenOnly);
    if (network == nullptr) {
        network = new QNetworkAccessManager(worker);
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-sentry-envelope"));
    request.setRawHeader("X-Sentry-Auth", auth);
    // Qt aborts a transfer that makes no progress for this long; the handler below then sees an
    // error.
    request.setTransferTimeout(static_cast<int>(m_timeout.count()));
    QNetworkReply* reply = network->post(request, body);
    // With worker as the context object the handler runs on the worker thread, and the connection
    // ends when the worker is deleted.
    connect(reply, &QNetworkReply::finished, worker, [this, reply, done] {
        reply->deleteLater();
        // Without an HTTP answer the attribute is empty and converts to 0, which is outside 200 to
        // 299.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (!delivered) {
            // Nothing more is done with it: a report must never take the app down with it.
            logger.fine("crash report dropped: " + reply->errorString().toStdString());
        }
        if (done) {
            done(delivered);
        }
        Q_EMIT finished(delivered);
    });
}

} // namespace qh::backend::crash

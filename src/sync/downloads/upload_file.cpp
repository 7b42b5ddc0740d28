/*
 * Uploads one file as a multipart form POST, streaming it from disk on the transfer service's
 * thread. uploadFile() checks its input, posts the creation of an UploadJob to that thread and
 * awaits a Completion. The job feeds a MultipartBody to the network layer, watches a connect and a
 * stall timer, and ends in one Outcome, which uploadFile() turns into a response or an exception.
 * Progress and outcome return through Delivery as queued calls on the service's thread, which
 * keeps them in order. An abort travels the other way, through a Slot that points to the job while
 * it exists.
 */
#include "sync/downloads/upload_file.h"

#include "core/files/path_text.h"
#include "core/files/shared_file_device.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/url_redaction.h"
#include "sync/downloads/file_transfer_service.h"

#include <QCoroFuture>
#include <QFile>
#include <QFuture>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

QH_LOGGER("upload_file");

namespace qh::sync {

namespace fs = std::filesystem;

// May be called from any thread; the first call counts. With nothing attached it just leaves the
// flag set, and uploadFile() checks that flag before it creates the job.
void UploadAbort::abort()
{
    if (m_aborted.exchange(true)) {
        return;
    }
    std::function<void()> onAbort;
    {
        std::lock_guard lock(m_mutex);
        // Copied under the lock but called outside it, so the callback may itself use attach() or
        // detach() without a deadlock.
        onAbort = m_onAbort;
    }
    if (onAbort) {
        onAbort();
    }
}

void UploadAbort::attach(std::function<void()> onAbort)
{
    std::lock_guard lock(m_mutex);
    m_onAbort = std::move(onAbort);
}

// A copy that abort() has already taken can still run after this. It does no harm, as the slot is
// empty once the job is gone.
void UploadAbort::detach()
{
    std::lock_guard lock(m_mutex);
    m_onAbort = nullptr;
}

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Whole seconds are shown as such: 30000 gives "30 s", while 1500 gives "1500 ms".
std::string durationText(std::chrono::milliseconds d)
{
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

Fields parseFields(const std::string& text)
{
    core::Json json;
    try {
        json = core::Json::parse(text);
    } catch (const core::Json::parse_error&) {
        // Text that does not parse and valid JSON of another kind, such as an array, give the
        // caller the same error.
        throw UploadFieldsError("The upload fields are not a JSON object");
    }
    if (!json.is_object()) {
        throw UploadFieldsError("The upload fields are not a JSON object");
    }
    Fields fields;
    for (auto it = json.begin(); it != json.end(); ++it) {
        const core::Json& v = it.value();
        // Strings go out without their JSON quotes; other values go out as their JSON text, so 5
        // becomes "5" and true becomes "true".
        fields.emplace_back(it.key(), v.is_string() ? v.get<std::string>() : v.dump());
    }
    return fields;
}

// A header parameter value inside double quotes, encoded as browsers encode
// form names and file names, so no name can end the parameter or the header.
QByteArray quotedParameter(const std::string& value)
{
    // For example, a"b becomes "a%22b" with the outer quotes included; the two extra bytes
    // reserved are for those quotes.
    QByteArray out;
    out.reserve(qsizetype(value.size()) + 2);
    out += '"';
    for (char c : value) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

// The whole multipart body as one random-access device: the field parts and
// the file part's head from memory, the file's bytes from disk as they are
// read, then the closing delimiter. Its size is known before the first byte
// is sent, so the request carries an exact Content-Length.
class MultipartBody : public QIODevice {
public:
    MultipartBody(QByteArray head, std::unique_ptr<QFile> file, qint64 fileSize, QByteArray tail,
                  std::function<void(qint64)> onRead)
        : m_head(std::move(head)), m_file(std::move(file)), m_fileSize(fileSize), m_tail(std::move(tail)),
          m_onRead(std::move(onRead))
    {}

    // Random access lets the network layer rely on size() and read as it sends; a sequential
    // device would by default be buffered in memory first.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_head.size() + m_fileSize + m_tail.size(); }
    bool atEnd() const override { return m_pos >= size(); }

    bool seek(qint64 pos) override
    {
        // Once bytes went out, going back means the network layer wants to
        // send the body again on a new connection after the old one broke;
        // refusing makes that a failure instead of a second upload.
        if (pos < 0 || pos > size() || (pos < m_handed && m_handed > 0)) {
            return false;
        }
        // The base class keeps a position of its own, which has to move together with m_pos.
        QIODevice::seek(pos);
        m_pos = pos;
        return true;
    }

    bool reset() override { return seek(0); }

protected:
    // Each pass copies from one region, and the loop crosses into the next when there is room
    // left. With a head of 200 bytes, a file of 1000 and a tail of 50, position 200 is file offset
    // 0 and position 1200 is tail offset 0.
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize && m_pos < size()) {
            const qint64 want = maxSize - done;
            qint64 n = 0;
            if (m_pos < m_head.size()) {
                n = std::min(want, m_head.size() - m_pos);
                std::memcpy(data + done, m_head.constData() + m_pos, size_t(n));
            } else if (m_pos < m_head.size() + m_fileSize) {
                const qint64 at = m_pos - m_head.size();
                // Reads in sequence find the file already in place and skip the seek.
                if (m_file->pos() != at && !m_file->seek(at)) {
                    return fail();
                }
                // Capped at the size measured when the upload began: a file that grows meanwhile
                // must not push the body past its announced length.
                n = m_file->read(data + done, std::min(want, m_fileSize - at));
                // The file ended before its measured size or could not be read. The missing bytes
                // cannot be made up, so the whole read fails.
                if (n <= 0) {
                    return fail();
                }
            } else {
                const qint64 at = m_pos - m_head.size() - m_fileSize;
                n = std::min(want, m_tail.size() - at);
                std::memcpy(data + done, m_tail.constData() + at, size_t(n));
            }
            done += n;
            m_pos += n;
        }
        // m_handed is the furthest offset given out. It drives the progress reports and is the
        // limit below which seek() refuses to go back.
        if (m_pos > m_handed) {
            m_handed = m_pos;
            m_onRead(m_handed);
        }
        return done;
    }

    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Leaves the reason in the device's error string, where UploadJob::onFinished() picks it up in
    // place of the network layer's more general text.
    qint64 fail()
    {
        setErrorString(m_file->error() != QFileDevice::NoError
                           ? QStringLiteral("cannot read %1: %2").arg(m_file->fileName(), m_file->errorString())
                           : QStringLiteral("%1 became shorter while it was uploaded").arg(m_file->fileName()));
        return -1;
    }

    QByteArray m_head;
    std::unique_ptr<QFile> m_file;
    qint64 m_fileSize = 0;
    QByteArray m_tail;
    std::function<void(qint64)> m_onRead;
    qint64 m_pos = 0;
    qint64 m_handed = 0;
};

// Success has a response, an abort has the aborted flag and no error text, and everything else is
// a failure whose kind selects the exception that uploadFile() throws.
struct Outcome {
    enum class Failure { other, status, notConnected };

    Outcome(std::optional<UploadResponse> r, std::string e, bool a, Failure f = Failure::other, int s = 0,
            QByteArray b = {})
        : response(std::move(r)), error(std::move(e)), aborted(a), failure(f), status(s), body(std::move(b))
    {}

    std::optional<UploadResponse> response;
    std::string error;
    bool aborted = false;
    Failure failure = Failure::other;
    int status = 0; // the answer's status, for Failure::status
    QByteArray body;
};

// Resolves the caller's future exactly once; if every holder goes before that
// (the service stopped with the upload under way), it resolves as a failure.
struct Completion {
    QPromise<Outcome> promise;
    std::atomic<bool> done{false};

    Completion() { promise.start(); }
    ~Completion() { resolve(Outcome{std::nullopt, "Upload failed: the transfer service stopped", false}); }

    void resolve(Outcome outcome)
    {
        // The exchange lets one caller win, so the destructor's attempt after a normal outcome
        // does nothing.
        if (!done.exchange(true)) {
            promise.addResult(std::move(outcome));
            promise.finish();
        }
    }
};

struct Delivery {
    // The service, on the caller's thread. It outlives every job: its worker,
    // the jobs' parent, is deleted before it.
    QObject* owner = nullptr;
    std::function<void(double)> progress;
    std::shared_ptr<Completion> completion;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

    void postProgress(double value) const
    {
        if (!progress || !owner) {
            return;
        }
        QMetaObject::invokeMethod(
            owner,
            [progress = progress, stopped = stopped, value] {
                // Tested at delivery, so reports that were already queued when the upload was
                // aborted are dropped too.
                if (!stopped->load()) {
                    progress(value);
                }
            },
            Qt::QueuedConnection);
    }

    // Behind every progress report already posted, so the caller sees the
    // last report before the task resumes.
    void postOutcome(Outcome outcome) const
    {
        if (!owner) {
            completion->resolve(std::move(outcome));
            return;
        }
        QMetaObject::invokeMethod(
            owner,
            [completion = completion, outcome = std::move(outcome)]() mutable {
                completion->resolve(std::move(outcome));
            },
            Qt::QueuedConnection);
    }
};

class UploadJob : public QObject {
public:
    // Lets an abort reach a job that may not exist yet or no longer: the pointer is set in the
    // constructor and cleared in the destructor.
    struct Slot {
        UploadJob* job = nullptr; // touched on the transfer thread only
    };

    UploadJob(QObject* parent, QUrl url, Fields fields, fs::path file, UploadOptions options, Delivery delivery,
              std::shared_ptr<Slot> slot)
        : QObject(parent), m_url(std::move(url)), m_fields(std::move(fields)), m_file(std::move(file)),
          m_options(options), m_delivery(std::move(delivery)), m_slot(std::move(slot))
    {
        m_slot->job = this;
    }

    ~UploadJob() override
    {
        m_slot->job = nullptr;
        // A reply is still here only when the job is deleted without stop(), as when the service
        // shuts down. The disconnect keeps abort() from calling onFinished() on an object that is
        // being destroyed.
        if (m_reply) {
            QObject::disconnect(m_reply, nullptr, this, nullptr);
            m_reply->abort();
        }
    }

    void begin()
    {
        auto file = std::make_unique<QFile>();
        // Unbuffered: the body's reads go from the file straight into the
        // network layer's buffer. Shared: the user's program may save over a
        // picked file while it uploads.
        if (const std::error_code ec = core::openSharedForReading(*file, m_file, QIODevice::Unbuffered)) {
            // Ends through finish() directly, since there is no reply or running timer to stop
            // yet.
            finish(Outcome{
                std::nullopt, "Upload failed: cannot read " + core::toUtf8(m_file) + ": " + ec.message(), false});
            return;
        }
        // Measured once; the announced length and the body's layout both depend on it from here
        // on.
        const qint64 fileSize = file->size();
        // The delimiter must not occur inside any part, and a random id makes that practically
        // impossible for any file content.
        const QByteArray boundary = "QuorvelFormBoundary" + QUuid::createUuid().toByteArray(QUuid::Id128);
        QByteArray head;
        for (const auto& [name, value] : m_fields) {
            head += "--" + boundary + "\r\n";
            head += "Content-Disposition: form-data; name=" + quotedParameter(name) + "\r\n\r\n";
            head += QByteArray::fromStdString(value) + "\r\n";
        }
        head += "--" + boundary + "\r\n";
        head += "Content-Disposition: form-data; name=\"file\"; filename="
                + quotedParameter(core::toUtf8(m_file.filename())) + "\r\n";
        head += "Content-Type: application/octet-stream\r\n\r\n";
        // The file's bytes have no line end of their own, so the closing delimiter brings the one
        // that must come before it.
        const QByteArray tail = "\r\n--" + boundary + "--\r\n";
        m_body = new MultipartBody(head, std::move(file), fileSize, tail, [this](qint64 handed) { onHanded(handed); });
        m_body->setParent(this);
        // Unbuffered, so that QIODevice does not read ahead and the handed count matches what the
        // network layer asked for.
        m_body->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        // Set before the post, because onHanded() compares with it: against a total of 0 the first
        // piece would already be reported as 1.0.
        m_total = m_body->size();

        QNetworkRequest request(m_url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
        request.setHeader(QNetworkRequest::ContentLengthHeader, m_total);
        m_nam = new QNetworkAccessManager(this);
        m_reply = m_nam->post(request, m_body);

        m_connect.setSingleShot(true);
        m_connect.setInterval(m_options.connectTimeout);
        QObject::connect(&m_connect, &QTimer::timeout, this, [this] { onConnectTimeout(); });
        m_connect.start();
        m_stall.setSingleShot(true);
        QObject::connect(&m_stall, &QTimer::timeout, this, [this] { onStalled(); });
        m_lastMove = std::chrono::steady_clock::now();
        // Runs alongside the connect timer from the start. The connect timer stops at the first
        // sign of a connection, while this one watches the upload until it ends.
        m_stall.start(m_options.stallTimeout);

        QObject::connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            // A report of zero bytes proves no connection and must not stop the connect timer.
            if (sent > 0) {
                connected();
            }
        });
        QObject::connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] { connected(); });
        QObject::connect(m_reply, &QNetworkReply::readyRead, this, [this] { connected(); });
        QObject::connect(m_reply, &QNetworkReply::finished, this, [this] { onFinished(); });
    }

    void abortNow() { stop(Outcome{std::nullopt, {}, true}); }

private:
    // Some byte moved: the connection exists and the exchange is alive.
    void connected()
    {
        m_connect.stop();
        m_lastMove = std::chrono::steady_clock::now();
    }

    // The network layer takes the body in small pieces: each one only notes
    // the time, and progress goes out in steps of kProgressStep and at the
    // end, so the reports never cost more than the sending.
    void onHanded(qint64 handed)
    {
        m_lastMove = std::chrono::steady_clock::now();
        // The next step counts from the last report, not from a fixed multiple. A body of 600 KiB
        // reports once 256 KiB are out, again at least 256 KiB later, and at the end whatever the
        // distance.
        if (handed < m_total && handed - m_reported < kProgressStep) {
            return;
        }
        m_reported = handed;
        // The share of bytes handed to the network layer, so 1.0 can be reported before the server
        // has answered.
        m_delivery.postProgress(m_total > 0 ? double(handed) / double(m_total) : 1.0);
    }

    void onConnectTimeout()
    {
        // A kind of its own, so the caller gets UploadNotConnected and can tell that no connection
        // was made in time.
        stop(Outcome{std::nullopt,
                     "Upload failed: no connection to " + m_url.host().toStdString() + " within "
                         + durationText(m_options.connectTimeout),
                     false,
                     Outcome::Failure::notConnected});
    }

    void onStalled()
    {
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                 - m_lastMove);
        // Movement only updates m_lastMove and leaves the timer running. With a limit of 30 s and
        // the last byte 10 s ago, the timer is set again for 20 s.
        if (quiet < m_options.stallTimeout) {
            // Bytes moved since the timer was set: wait out the rest of the
            // limit from the last movement.
            m_stall.start(m_options.stallTimeout - quiet);
            return;
        }
        const std::string error = "Upload failed: nothing moved for " + durationText(m_options.stallTimeout) + " at "
                                  + core::redactUrlQuery(m_url.toString().toStdString());
        logger.warning(error);
        stop(Outcome{std::nullopt, error, false});
    }

    void onFinished()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status means that the server answered, and it then decides the outcome even if the
        // reply also carries an error. 204 is the one status taken as success; others keep their
        // body for the caller.
        if (status.isValid()) {
            const int code = status.toInt();
            if (code == 204) {
                stop(Outcome{UploadResponse{code, m_reply->readAll()}, {}, false});
            } else {
                stop(Outcome{std::nullopt,
                             "Upload failed with status code: " + std::to_string(code),
                             false,
                             Outcome::Failure::status,
                             code,
                             m_reply->readAll()});
            }
            return;
        }
        std::string why = m_reply->errorString().toStdString();
        // An error from the body says more than the network layer's. "Unknown error" is what
        // QIODevice returns when no error text was set, so it does not count.
        if (m_body && !m_body->errorString().isEmpty() && m_body->errorString() != QStringLiteral("Unknown error")) {
            why = m_body->errorString().toStdString();
        }
        stop(Outcome{std::nullopt, "Upload failed: " + core::redactUrlQuery(why), false});
    }

    // Ends the job once: the outcome goes to the caller, the connection (if
    // still open) is closed and the job deletes itself from the event loop.
    void stop(Outcome outcome)
    {
        // The timers, the reply and an abort can each try to end the job; the first one decides
        // the outcome.
        if (m_stopped) {
            return;
        }
        m_stopped = true;
        m_connect.stop();
        m_stall.stop();
        if (m_reply) {
            // Must come before abort(), which emits finished at once and would call onFinished()
            // from in here.
            QObject::disconnect(m_reply, nullptr, this, nullptr);
            if (!m_reply->isFinished()) {
                m_reply->abort();
            }
            m_reply->deleteLater();
            m_reply = nullptr;
        }
        if (outcome.aborted) {
            // Set before the outcome is posted, so progress reports still in the queue are
            // dropped.
            m_delivery.stopped->store(true);
        }
        finish(std::move(outcome));
    }

    void finish(Outcome outcome)
    {
        // Set here as well because begin() comes straight to this method; an abort that arrives
        // before the deletion then does nothing.
        m_stopped = true;
        m_delivery.postOutcome(std::move(outcome));
        // Deferred, because this often runs inside a signal of the job's own timer or reply, which
        // must not be destroyed under its own handler.
        deleteLater();
    }

    QUrl m_url;
    Fields m_fields;
    fs::path m_file;
    UploadOptions m_options;
    Delivery m_delivery;
    std::shared_ptr<Slot> m_slot;
    MultipartBody* m_body = nullptr;
    QNetworkAccessManager* m_nam = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer m_connect;
    QTimer m_stall;
    static constexpr qint64 kProgressStep = 256 * 1024;

    qint64 m_total = 0;
    qint64 m_reported = 0; // body bytes handed over at the last progress report
    std::chrono::steady_clock::time_point m_lastMove;
    bool m_stopped = false;
};

} // namespace

QCoro::Task<UploadResponse> uploadFile(FileTransferService& service, UploadParams params, fs::path file,
                                       std::function<void(double)> progress, std::shared_ptr<UploadAbort> abort,
                                       UploadOptions options)
{
    Fields fields = parseFields(params.fields);
    const QUrl url(QString::fromStdString(params.url));
    if (!url.isValid() || (url.scheme() != QStringLiteral("http") && url.scheme() != QStringLiteral("https"))) {
        throw UploadFieldsError("The upload URL is not an HTTP URL");
    }
    if (abort && abort->aborted()) {
        throw UploadAborted();
    }

    auto completion = std::make_shared<Completion>();
    QFuture<Outcome> done = completion->promise.future();
    Delivery delivery{&service, std::move(progress), completion};
    auto stopped = delivery.stopped;
    auto slot = std::make_shared<UploadJob::Slot>();
    QObject* context = service.transferContext();
    if (abort) {
        // The abort object may outlive the service; the guarded pointer then reads null and there
        // is no job left to stop.
        QPointer<QObject> target = context;
        abort->attach([target, slot, stopped] {
            // Set on the aborting thread at once, so progress stops before the transfer thread
            // gets to the job.
            stopped->store(true);
            if (!target) {
                return;
            }
            QMetaObject::invokeMethod(
                target.data(),
                [slot] {
                    if (slot->job) {
                        slot->job->abortNow();
                    }
                },
                Qt::QueuedConnection);
        });
    }
    logger.fine("uploading " + core::toUtf8(file) + " to " + core::redactUrlQuery(params.url));
    QMetaObject::invokeMethod(
        context,
        [context, url, fields = std::move(fields), file, options, delivery = std::move(delivery), slot, abort]() mutable {
            // An abort that came before this point found the slot empty and stopped nothing. Its
            // flag was set first, so it is caught here before a connection is opened.
            if (abort && abort->aborted()) {
                delivery.stopped->store(true);
                delivery.postOutcome(Outcome{std::nullopt, {}, true});
                return;
            }
            auto* job = new UploadJob(context, url, std::move(fields), file, options, std::move(delivery), slot);
            job->begin();
        },
        Qt::QueuedConnection);
    // The posted call now holds the completion. If this coroutine kept a reference, a service that
    // stops midway could not trigger the completion's destructor, and the wait below would not
    // end.
    completion.reset();

    const Outcome outcome = co_await done;
    if (abort) {
        abort->detach();
    }
    // The abort flag counts even when the upload succeeded in the meantime: a caller who aborted
    // gets UploadAborted, not a response.
    if (outcome.aborted || (abort && abort->aborted())) {
        throw UploadAborted();
    }
    if (!outcome.response) {
        if (outcome.failure == Outcome::Failure::status) {
            throw UploadStatusError(outcome.status, outcome.body);
        }
        if (outcome.failure == Outcome::Failure::notConnected) {
            throw UploadNotConnected(outcome.error);
        }
        throw UploadError(outcome.error);
    }
    co_return *outcome.response;
}

} // namespace qh::sync

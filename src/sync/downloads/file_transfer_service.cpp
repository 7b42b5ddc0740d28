/*
 * Downloads files over HTTP on a dedicated thread and hashes the bytes as they are written.
 * start() hands a job to the Worker on that thread and awaits a promise, which resolves once the
 * headers are accepted or the start has failed. From then on network and timer signals drive the
 * job through headers, data and finish, and end() takes it out of the map. The job map is touched
 * on the transfer thread alone and so needs no lock; threads meet through queued calls, the start
 * promise, the atomic flags in Shared and the atomic count of active jobs.
 */
#include "sync/downloads/file_transfer_service.h"

#include "sync/downloads/file_moves.h"

#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/url_redaction.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <map>
#include <optional>
#include <system_error>
#include <vector>

QH_LOGGER("file_transfer_service");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

// How much of a body the network layer holds for a transfer before it stops
// reading the socket: without a bound it reads a fast peer as fast as it
// sends, and every transfer this side writes out slower keeps its whole
// backlog in memory.
constexpr qint64 kReplyBufferBytes = qint64(1) << 20;

// What a start resolves to: an error text, or none for a flowing body.
using StartOutcome = std::optional<std::string>;

std::string shownUrl(const QUrl& url)
{
    return core::redactUrlQuery(url.toString().toStdString());
}

} // namespace

// Ending a job destroys it, so signal handlers carry the job's id instead of its address and look
// it up again with find(). The same holds inside a handler: after a call that may fail the job,
// the old pointer must be fetched anew.
struct FileTransferService::Worker : QObject {
    struct Job {
        std::uint64_t id = 0;
        QUrl url;
        std::string urlText;
        fs::path target;
        TransferCallbacks callbacks;
        // The handles hold this block too, so its flags stay readable after the job itself is
        // gone.
        std::shared_ptr<TransferHandle::Shared> shared;
        // Reset as soon as the start is decided, so a promise still present means that start() is
        // waiting for an answer.
        std::shared_ptr<QPromise<StartOutcome>> startPromise;
        QNetworkReply* reply = nullptr;
        // Made on the worker thread, which they belong to.
        std::unique_ptr<QFile> file;
        std::unique_ptr<QTimer> stall;
        std::unique_ptr<QTimer> progress; // reports a chunk that came too soon after the last report
        QCryptographicHash hash{QCryptographicHash::Md5};
        QElapsedTimer sinceProgress;
        std::int64_t received = 0;
        std::int64_t total = -1;
        std::int64_t writtenBack = 0; // bytes whose writing to the disk was asked for
        // Chooses the way a failure is told: before it is set start() throws, afterwards onFailed
        // is called.
        bool started = false;
    };

    Worker(FileTransferService* owner, Options options, std::shared_ptr<std::atomic<int>> active)
        : m_owner(owner), m_options(options), m_active(std::move(active))
    {}

    ~Worker() override
    {
        // discard() leaves the map alone, which is what allows walking it here; end() would erase
        // the entry under the iterator.
        for (auto& [id, job] : m_jobs) {
            discard(*job);
        }
    }

    // Runs on the owner's thread, in order, unless the transfer was cancelled.
    template <typename F>
    void post(const std::shared_ptr<TransferHandle::Shared>& shared, F fn)
    {
        QMetaObject::invokeMethod(
            m_owner,
            [shared, fn = std::move(fn)]() mutable {
                // The flag is read at delivery, not at posting: a callback already queued when the
                // owner cancels is dropped as well.
                if (!shared->cancelled.load()) {
                    fn();
                }
            },
            Qt::QueuedConnection);
    }

    void begin(std::unique_ptr<Job> owned)
    {
        // Made at the first transfer because this runs on the worker thread, where the manager has
        // to live; the Worker's constructor still runs on the owner's thread.
        if (!m_nam) {
            m_nam = new QNetworkAccessManager(this);
        }
        Job& job = *owned;
        // The map takes over the pointer, but the job stays at the same heap address, so the
        // reference taken above remains valid.
        m_jobs[job.id] = std::move(owned);
        ++*m_active;
        job.startPromise->start();

        job.file = std::make_unique<QFile>(core::toQString(job.target));
        job.stall = std::make_unique<QTimer>();
        job.progress = std::make_unique<QTimer>();
        job.progress->setSingleShot(true);
        QObject::connect(job.progress.get(), &QTimer::timeout, this, [this, id = job.id] {
            if (Job* j = find(id)) {
                j->sinceProgress.restart();
                reportProgress(*j);
            }
        });
        std::error_code ec;
        // An error here is not examined: a folder that could not be made shows up when sent()
        // tries to open the target, and the start fails with that text.
        fs::create_directories(job.target.parent_path(), ec);
        QNetworkRequest request(job.url);
        // A server that honours the range answers 206 and one that ignores it answers 200; both
        // carry the body from its first byte, and onHeaders() accepts both.
        request.setRawHeader("range", "bytes=0-");
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        job.reply = m_nam->get(request);
        job.reply->setReadBufferSize(kReplyBufferBytes);
        job.stall->setSingleShot(true);
        job.stall->setInterval(m_options.stallTimeout);
        QObject::connect(job.stall.get(), &QTimer::timeout, this, [this, id = job.id] { onStalled(id); });
        // The network layer sends a few requests per host at a time and
        // queues the rest: a queued transfer holds no open file and its stall
        // clock starts only once it leaves the queue.
        QObject::connect(job.reply, &QNetworkReply::socketStartedConnecting, this, [this, id = job.id] {
            // A host that never accepts the connection stalls too.
            if (Job* j = find(id); j && !j->stall->isActive()) {
                j->stall->start();
            }
        });
        // A request on a connection that is already open causes no connecting signal, so the stall
        // clock also has to start here.
        QObject::connect(job.reply, &QNetworkReply::requestSent, this, [this, id = job.id] {
            if (Job* j = find(id)) {
                sent(*j);
            }
        });
        QObject::connect(job.reply, &QNetworkReply::metaDataChanged, this, [this, id = job.id] { onHeaders(id); });
        QObject::connect(job.reply, &QNetworkReply::readyRead, this, [this, id = job.id] { onData(id); });
        QObject::connect(job.reply, &QNetworkReply::finished, this, [this, id = job.id] { onFinished(id); });
    }

    // Opens the target and starts the stall clock; false when the target
    // cannot be written (the start has failed then).
    bool sent(Job& job)
    {
        // Reached from requestSent and again from onHeaders(), whichever comes first; the second
        // call must not reopen the file.
        if (job.file->isOpen()) {
            return true;
        }
        if (!job.file->open(QIODevice::WriteOnly | QIODevice::Append)) {
            failStart(job, "cannot write " + core::toUtf8(job.target) + ": " + job.file->errorString().toStdString());
            return false;
        }
        job.stall->start();
        job.sinceProgress.start();
        return true;
    }

    Job* find(std::uint64_t id)
    {
        auto it = m_jobs.find(id);
        return it == m_jobs.end() ? nullptr : it->second.get();
    }

    // Stops the job, deletes its target and forgets it.
    void discard(Job& job)
    {
        job.stall->stop();
        job.progress->stop();
        if (job.reply) {
            // abort() emits finished at once. Without the disconnect, onFinished() would run in
            // the middle of this and end the same job a second time.
            QObject::disconnect(job.reply, nullptr, this, nullptr);
            job.reply->abort();
            job.reply->deleteLater();
            job.reply = nullptr;
        }
        // Closed before the removal, since Windows does not delete a file that is still open in
        // the usual way.
        job.file->close();
        std::error_code ec;
        fs::remove(job.target, ec);
        // A start still waiting must get an answer or its coroutine would hang. failStart() takes
        // the promise out beforehand, so its own error text is used instead of this one.
        if (!job.started && job.startPromise) {
            job.startPromise->addResult(StartOutcome(std::string("the transfer was cancelled")));
            job.startPromise->finish();
            job.startPromise.reset();
        }
        job.shared->ended = true;
        --*m_active;
    }

    // Cancels and failures pass true and lose the target; a completed download passes false and
    // keeps it. An unknown id is ignored, so a cancel that arrives after the end leaves a finished
    // file alone. The erase destroys the job, and callers must copy what they still need from it
    // first.
    void end(std::uint64_t id, bool deleteTarget)
    {
        auto it = m_jobs.find(id);
        if (it == m_jobs.end()) {
            return;
        }
        Job& job = *it->second;
        if (deleteTarget) {
            discard(job);
        } else {
            job.stall->stop();
            job.progress->stop();
            if (job.reply) {
                QObject::disconnect(job.reply, nullptr, this, nullptr);
                job.reply->deleteLater();
                job.reply = nullptr;
            }
            job.shared->ended = true;
            --*m_active;
        }
        m_jobs.erase(it);
    }

    void failStart(Job& job, const std::string& error)
    {
        // Taken out before end(), which would otherwise resolve it as a cancellation. It is
        // resolved last, when the target is already gone and the job no longer counts as active.
        auto promise = job.startPromise;
        job.startPromise.reset();
        const std::uint64_t id = job.id;
        end(id, true);
        if (promise) {
            promise->addResult(StartOutcome(error));
            promise->finish();
        }
    }

    void failBody(Job& job, const std::string& error)
    {
        // Copied first, because end() destroys the job that the reference points to.
        auto shared = job.shared;
        auto onFailed = job.callbacks.onFailed;
        end(job.id, true);
        if (onFailed) {
            post(shared, [onFailed, error] { onFailed(error); });
        }
    }

    void onHeaders(std::uint64_t id)
    {
        Job* job = find(id);
        if (!job || job->started) {
            return;
        }
        const QVariant status = job->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            return; // not the final answer yet
        }
        const int code = status.toInt();
        if (code != 200 && code != 206) {
            failStart(*job, "download refused (HTTP " + std::to_string(code) + ") at " + job->urlText);
            return;
        }
        // Normally the file is open by now; if no requestSent came before the headers, it is
        // opened here, so onData() can rely on an open file.
        if (!sent(*job)) {
            return;
        }
        const QVariant length = job->reply->header(QNetworkRequest::ContentLengthHeader);
        // Without an announced length the total stays -1, and onFinished() then has no length to
        // compare with.
        job->total = length.isValid() ? length.toLongLong() : -1;
        job->started = true;
        // An empty outcome means success and lets start() return its handle.
        job->startPromise->addResult(StartOutcome());
        job->startPromise->finish();
        job->startPromise.reset();
    }

    void onData(std::uint64_t id)
    {
        Job* job = find(id);
        if (!job) {
            return;
        }
        // Body bytes can be signalled before the headers were acted on. onHeaders() may refuse the
        // answer and destroy the job, hence the second lookup.
        if (!job->started) {
            onHeaders(id);
            job = find(id);
            if (!job || !job->started) {
                return;
            }
        }
        // One reused buffer: readAll() would allocate (and fault in) a fresh
        // array for every chunk of a large file. It is made here, on the
        // transfer thread, at the first body: made with the service, its
        // faulting in held the UI thread for a frame or more.
        if (m_buffer.empty()) {
            m_buffer.resize(std::size_t(1) << 20);
        }
        qint64 taken = 0;
        // Reads until nothing is left, which makes room in the reply's bounded buffer so that the
        // network layer goes on reading the socket. A read error also ends the loop; onFinished()
        // judges it by the reply's error.
        while (true) {
            const qint64 n = job->reply->read(m_buffer.data(), qint64(m_buffer.size()));
            if (n <= 0) {
                break;
            }
            if (job->file->write(m_buffer.data(), n) != n) {
                failBody(*job,
                         "cannot write " + core::toUtf8(job->target) + ": " + job->file->errorString().toStdString());
                return;
            }
            job->hash.addData(QByteArrayView(m_buffer.data(), n));
            taken += n;
        }
        // A call that brought no bytes must not restart the stall clock. onFinished() also comes
        // through here when everything was read before.
        if (taken == 0) {
            return;
        }
        job->received += taken;
        // Finished files are flushed before they are renamed into place: the
        // disk writes the bytes while the rest still arrives.
        if (job->received - job->writtenBack >= kWritebackStep && job->file->flush()) {
            // The flush before this moves QFile's own buffer to the system, as a call on the raw
            // handle would miss bytes still held there. The range is the part received since the
            // last request.
            startWriteback(job->file->handle(), job->writtenBack, job->received - job->writtenBack);
            job->writtenBack = job->received;
        }
        job->stall->start();
        const qint64 since = job->sinceProgress.elapsed();
        // With an interval of 100 ms, a chunk 30 ms after the last report arms the timer for 70
        // ms. Further chunks find it active and add nothing; when it fires, the report carries the
        // newest count.
        if (since >= m_options.progressInterval.count()) {
            job->progress->stop();
            job->sinceProgress.restart();
            reportProgress(*job);
        } else if (!job->progress->isActive()) {
            job->progress->start(int(m_options.progressInterval.count() - since));
        }
    }

    void reportProgress(Job& job)
    {
        if (!job.callbacks.onProgress) {
            return;
        }
        // The values are copied because the report runs later on another thread, when the job may
        // have moved on or be gone.
        auto onProgress = job.callbacks.onProgress;
        const std::int64_t received = job.received;
        const std::int64_t total = job.total;
        post(job.shared, [onProgress, received, total] { onProgress(received, total); });
    }

    void onFinished(std::uint64_t id)
    {
        Job* job = find(id);
        if (!job) {
            return;
        }
        if (!job->started) {
            onHeaders(id);
            job = find(id);
            if (!job) {
                return;
            }
            if (!job->started) {
                const std::string why = job->reply->error() != QNetworkReply::NoError
                                            ? job->reply->errorString().toStdString()
                                            : std::string("no answer");
                failStart(*job, "download failed (" + core::redactUrlQuery(why) + ") at " + job->urlText);
                return;
            }
        }
        // Takes in what arrived since the last readyRead; the length check below would otherwise
        // count too few bytes. A failed write in there ends the job, so it is looked up again.
        onData(id);
        job = find(id);
        if (!job) {
            return;
        }
        if (job->reply->error() != QNetworkReply::NoError) {
            failBody(*job,
                     "download broke off after " + std::to_string(job->received) + " bytes ("
                         + core::redactUrlQuery(job->reply->errorString().toStdString()) + ") at " + job->urlText);
            return;
        }
        // A connection can close early without an error: 900 bytes of an announced 1000 count as a
        // failure, not as a short file.
        if (job->total >= 0 && job->received != job->total) {
            failBody(*job,
                     "download ended after " + std::to_string(job->received) + " of " + std::to_string(job->total)
                         + " bytes at " + job->urlText);
            return;
        }
        if (!job->file->flush()) {
            failBody(*job, "cannot write " + core::toUtf8(job->target) + ": " + job->file->errorString().toStdString());
            return;
        }
        job->file->close();
        // Posted before the completion, and the queue keeps that order, so the owner sees the full
        // count first.
        reportProgress(*job);
        TransferResult result{job->hash.result().toBase64().toStdString(), job->received};
        auto shared = job->shared;
        auto onComplete = job->callbacks.onComplete;
        end(id, false);
        if (onComplete) {
            post(shared, [onComplete, result] { onComplete(result); });
        }
    }

    void onStalled(std::uint64_t id)
    {
        if (Job* job = find(id)) {
            const std::string error = "download stalled: no data for "
                                      + std::to_string(m_options.stallTimeout.count() / 1000) + " s at " + job->urlText;
            logger.warning(error);
            if (!job->started) {
                failStart(*job, error);
            } else {
                failBody(*job, error);
            }
        }
    }

    FileTransferService* m_owner;
    Options m_options;
    std::shared_ptr<std::atomic<int>> m_active;
    QNetworkAccessManager* m_nam = nullptr;
    std::vector<char> m_buffer;
    std::map<std::uint64_t, std::unique_ptr<Job>> m_jobs;
};

TransferHandle::TransferHandle(FileTransferService* service, std::uint64_t id, std::shared_ptr<Shared> shared)
    : m_service(service), m_id(id), m_shared(std::move(shared))
{}

void TransferHandle::cancel()
{
    // The exchange lets the first cancel through and turns later ones into no-ops. The flag is set
    // even when the service is gone.
    if (m_shared->cancelled.exchange(true) || !m_service) {
        return;
    }
    m_service->cancel(m_id);
}

FileTransferService::FileTransferService(Options options) : m_options(options)
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("file transfers"));
    // Built without a parent, since Qt refuses to move an object that has one to another thread.
    m_worker = new Worker(this, m_options, m_active);
    m_worker->moveToThread(m_thread);
    m_thread->start();
}

FileTransferService::~FileTransferService()
{
    Worker* worker = m_worker;
    // The worker's timers, files and replies belong to its thread and must be destroyed there. The
    // call blocks until that is done, and only then may the event loop quit; run on the transfer
    // thread itself, it would deadlock.
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

int FileTransferService::activeCount() const
{
    // The count rises in begin() on the worker thread, so a start that is still queued is not
    // included yet.
    return m_active->load();
}

QObject* FileTransferService::transferContext() const
{
    return m_worker;
}

void FileTransferService::cancel(std::uint64_t id)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, id] { worker->end(id, true); }, Qt::QueuedConnection);
}

QCoro::Task<std::shared_ptr<TransferHandle>> FileTransferService::start(QUrl url, fs::path target,
                                                                        TransferCallbacks callbacks)
{
    auto job = std::make_unique<Worker::Job>();
    job->id = m_nextId++;
    job->url = url;
    job->urlText = shownUrl(url);
    job->target = target;
    auto onBegun = std::move(callbacks.onBegun);
    callbacks.onBegun = nullptr;
    job->callbacks = std::move(callbacks);
    job->shared = std::make_shared<TransferHandle::Shared>();
    job->startPromise = std::make_shared<QPromise<StartOutcome>>();
    // The future, the id and the shared flags are taken now: once the job is posted it belongs to
    // the worker thread and may already be destroyed.
    QFuture<StartOutcome> started = job->startPromise->future();
    const std::uint64_t id = job->id;
    auto shared = job->shared;
    Worker* worker = m_worker;
    // The job moves to the worker thread; QTimer and QFile inside it are
    // created there too, with no parent, so they belong to that thread.
    auto begin = [worker, raw = job.release()]() mutable { worker->begin(std::unique_ptr<Worker::Job>(raw)); };
    QMetaObject::invokeMethod(worker, std::move(begin), Qt::QueuedConnection);
    if (onBegun) {
        // Posted after the begin, so a cancel from here reaches the job.
        onBegun(std::shared_ptr<TransferHandle>(new TransferHandle(this, id, shared)));
    }

    const StartOutcome outcome = co_await started;
    if (outcome) {
        throw TransferError(*outcome);
    }
    co_return std::shared_ptr<TransferHandle>(new TransferHandle(this, id, shared));
}

const core::Provider<FileTransferService> fileTransferServiceProvider{
    "fileTransferServiceProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        // Uses the default options: 60 s without data is a stall, and progress reports are 100 ms
        // apart.
        return std::make_unique<FileTransferService>();
    }};

} // namespace qh::sync

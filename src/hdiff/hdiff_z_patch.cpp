/*
 * Turns each request into an argument vector and runs it on the worker thread through
 * runPatchCommand or runDiffCommand. A request enters commandAsync, which files a promise under a
 * fresh id and posts a lambda to the worker. There serve runs the command and catches what it
 * throws, then the result is posted back to the requesting thread, where completeRequest finishes
 * the promise and the waiting coroutine goes on. Only the id, the result and the callback objects
 * cross threads; the table of open requests stays on the requesting side.
 */
#include "hdiff/hdiff_z_patch.h"

#include "hdiff/command_line.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QPromise>
#include <QStringList>
#include <QThread>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qh::hdiff {

namespace {

Q_LOGGING_CATEGORY(lcHdiff, "hdiff_z_patch")

// A result for requests the engine never answered.
constexpr int kNotServed = -1;

// Has no lock: the map and the counter are touched by commandAsync, completeRequest and
// pendingRequestCount on the requesting thread, while the worker's lambda gets copies of the id
// and the reply pointer.
struct WorkerChannel {
    QThread* thread = nullptr;
    QObject* workerContext = nullptr; // lives on the worker thread
    QObject* replyContext = nullptr;  // lives on the thread of the first request
    std::map<int, std::shared_ptr<QPromise<int>>> commandRequests;
    int nextRequestId = 0;
};

// Created by the first request and deliberately never destroyed: the worker
// runs for the rest of the process, and destroying a running QThread aborts.
WorkerChannel& channel()
{
    // The objects have no parent, which moveToThread requires. replyContext stays on the thread
    // that runs this initialiser, so that thread needs a running event loop for replies to arrive.
    static WorkerChannel* c = [] {
        auto* ch = new WorkerChannel;
        ch->replyContext = new QObject;
        ch->thread = new QThread;
        ch->thread->setObjectName(QStringLiteral("hdiff worker"));
        ch->workerContext = new QObject;
        ch->workerContext->moveToThread(ch->thread);
        ch->thread->start();
        return ch;
    }();
    return *c;
}

void completeRequest(int id, int result)
{
    WorkerChannel& ch = channel();
    const auto it = ch.commandRequests.find(id);
    if (it == ch.commandRequests.end()) {
        return;
    }
    const std::shared_ptr<QPromise<int>> promise = it->second;
    // The entry goes before the promise finishes, so whoever resumes no longer finds this request
    // counted as pending; the local shared_ptr keeps the promise alive meanwhile.
    ch.commandRequests.erase(it);
    promise->addResult(result);
    promise->finish();
}

// Runs on the worker thread.
int serve(const std::vector<std::string>& argv, bool isPatch, QCryptographicHash* md5,
          const std::function<void(const std::uint8_t*, std::size_t)>& alsoTo)
{
    std::ostringstream err;
    int result = kNotServed;
    // An exception must not leave here: it would escape into the worker's event loop, and the
    // reply that ends the request would not be posted.
    try {
        std::function<void(const std::uint8_t*, std::size_t)> onOutput;
        if (md5) {
            // alsoTo is held by reference, which works because the queued lambda owns it until
            // serve returns. It is called only from here, after the hash took the same bytes.
            onOutput = [md5, &alsoTo](const std::uint8_t* data, std::size_t n) {
                md5->addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(n)));
                if (alsoTo) {
                    alsoTo(data, n);
                }
            };
        }
        result = isPatch ? runPatchCommand(argv, err, std::move(onOutput)) : runDiffCommand(argv, err);
    } catch (...) {
        err << "unexpected failure";
        result = kNotServed;
    }
    if (result != 0) {
        qCWarning(lcHdiff).noquote() << QString::fromStdString(err.str()).trimmed();
    }
    return result;
}

} // namespace

QCoro::Task<int> HDiffZPatch::commandAsync(QStringList arguments, bool isPatch, std::shared_ptr<QCryptographicHash> md5,
                                           std::function<void(const std::uint8_t*, std::size_t)> alsoTo)
{
    WorkerChannel& ch = channel();
    const int id = ch.nextRequestId++;
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QFuture<int> future = promise->future();
    // Filed before the post, so a post that fails can be completed through the same path as a
    // served request.
    ch.commandRequests.emplace(id, promise);

    std::vector<std::string> argv;
    argv.reserve(static_cast<std::size_t>(arguments.size()));
    for (const QString& a : arguments) {
        argv.push_back(a.toStdString());
    }
    QObject* reply = ch.replyContext;
    const bool queued = QMetaObject::invokeMethod(
        ch.workerContext,
        [id, argv = std::move(argv), isPatch, reply, md5, alsoTo = std::move(alsoTo)] {
            const int result = serve(argv, isPatch, md5.get(), alsoTo);
            // The second hop brings the result back to the map's own thread; calling
            // completeRequest directly would change the map from the worker.
            QMetaObject::invokeMethod(reply, [id, result] { completeRequest(id, result); },
                                      Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    // No reply will come for a request that was not queued, so it is ended here and the await
    // below still returns.
    if (!queued) {
        completeRequest(id, kNotServed);
    }
    const int result = co_await future;
    co_return result;
}

// The paths are taken by value because the coroutine outlives the caller's full expression. The -f
// argument lets the output replace an existing file.
QCoro::Task<bool> HDiffZPatch::patchFileAsync(QString oldPath, QString patchPath, QString outPath)
{
    QStringList args{QString(), QStringLiteral("-f"), oldPath, patchPath, outPath};
    const int result = co_await commandAsync(std::move(args), true);
    co_return result == 0;
}

QCoro::Task<std::optional<QByteArray>>
HDiffZPatch::patchFileMd5Async(QString oldPath, QString patchPath, QString outPath,
                               std::function<void(const std::uint8_t*, std::size_t)> alsoTo)
{
    QStringList args{QString(), QStringLiteral("-f"), oldPath, patchPath, outPath};
    // Written by the patch's reading thread only, which has ended when the
    // worker answers; read here after that answer arrived.
    auto md5 = std::make_shared<QCryptographicHash>(QCryptographicHash::Md5);
    const int result = co_await commandAsync(std::move(args), true, md5, std::move(alsoTo));
    // After a failure the hash may cover only part of the output, so it is dropped.
    if (result != 0) {
        co_return std::nullopt;
    }
    co_return md5->result();
}

QCoro::Task<bool> HDiffZPatch::createDeltaAsync(QString oldPath, QString newPath, QString outPath)
{
    QStringList args{QString(), QStringLiteral("-f"), QStringLiteral("-c-zstd-0"), oldPath, newPath, outPath};
    const int result = co_await commandAsync(std::move(args), false);
    co_return result == 0;
}

// Counts the request being served as well as those queued behind it. Like a request, a first call
// here creates the channel and ties replies to the calling thread.
int HDiffZPatch::pendingRequestCount()
{
    return static_cast<int>(channel().commandRequests.size());
}

} // namespace qh::hdiff

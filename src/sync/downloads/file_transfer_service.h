#pragma once
// Streams files from signed URLs to disk on a thread of their own.
//
// Each transfer is one GET with "range: bytes=0-" written into a fresh target
// file and hashed (MD5) as it is written, so a verified download costs no
// second read. The network reads, the writes and the hashing run on the
// service's thread; the callbacks run on the thread that owns the service
// (the UI thread), in order, and never after the transfer was cancelled.
//
// A transfer that stops receiving data for the stall time-out, that breaks
// off in the middle of its body or whose body is shorter than announced fails
// through onFailed with its target deleted. Texts never carry the URL's query
// (it is the URL's credential).

#include "core/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QThread;

namespace qh::sync {

// A transfer that could not start: no answer, or an answer that is no success.
struct TransferError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TransferResult {
    std::string base64Md5; // of exactly the bytes written to the target
    std::int64_t size = 0;
};

class TransferHandle;

struct TransferCallbacks {
    // Bytes received so far and the total the server announced (-1 when it
    // announced none). Reports are spaced by the progress interval; the last
    // one comes right before the completion.
    std::function<void(std::int64_t received, std::int64_t total)> onProgress;
    // Once, after the last byte is on disk and the file is closed.
    std::function<void(const TransferResult& result)> onComplete;
    // Once, when a started transfer fails; the target is deleted by then.
    std::function<void(const std::string& error)> onFailed;
    // Optional; once, inside start() on the caller's thread, before the
    // server answered: a handle that can stop the transfer already then (the
    // start then throws TransferError "the transfer was cancelled").
    std::function<void(std::shared_ptr<TransferHandle> handle)> onBegun;
};

class FileTransferService;

class TransferHandle {
public:
    // Stops the transfer and deletes its target; no callback runs afterwards.
    // Idempotent; safe after the transfer has ended.
    void cancel();
    bool cancelled() const { return m_shared->cancelled.load(); }

    struct Shared {
        std::atomic<bool> cancelled{false};
        std::atomic<bool> ended{false};
    };

private:
    friend class FileTransferService;
    TransferHandle(FileTransferService* service, std::uint64_t id, std::shared_ptr<Shared> shared);
    // A handle may outlive the service (its worker then has stopped everything).
    QPointer<FileTransferService> m_service;
    std::uint64_t m_id;
    std::shared_ptr<Shared> m_shared;
};

class FileTransferService : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds stallTimeout{60000};
        std::chrono::milliseconds progressInterval{100};
    };

    explicit FileTransferService(Options options);
    FileTransferService() : FileTransferService(Options{}) {}
    ~FileTransferService() override;

    // Creates the target's folders and the target, and sends the request.
    // Completes once the server has answered with success and the body flows;
    // throws TransferError when it answers otherwise or not at all (the
    // target is deleted then). Call from the owning thread.
    QCoro::Task<std::shared_ptr<TransferHandle>> start(QUrl url, std::filesystem::path target,
                                                       TransferCallbacks callbacks);

    // Transfers started and not yet ended or cancelled.
    int activeCount() const;

    // An object that lives on the transfer thread: work posted to it runs
    // there, and its children are deleted there when the service stops.
    QObject* transferContext() const;

private:
    friend class TransferHandle;
    struct Worker;
    void cancel(std::uint64_t id);

    Options m_options;
    QThread* m_thread = nullptr;
    Worker* m_worker = nullptr; // lives on m_thread
    std::uint64_t m_nextId = 1;
    std::shared_ptr<std::atomic<int>> m_active = std::make_shared<std::atomic<int>>(0);
};

extern const core::Provider<FileTransferService> fileTransferServiceProvider;

} // namespace qh::sync

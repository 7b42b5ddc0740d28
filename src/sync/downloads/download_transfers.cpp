/*
 * Links the transfers of one run to the controller that wants their reports. Each start is
 * requested before the first one is awaited, and the callbacks share a single TransferEvents that
 * decides whether a report still counts. A stop is noticed by asking current() at each report and
 * after each awaited start, so nothing here has to be unregistered. The store check blocks on
 * hashing, while the clean-up moves its deletions to a worker.
 */
#include "sync/downloads/download_transfers.h"

#include "core/files/checksums.h"
#include "core/files/file_operations.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/spawn.h"

#include <QUrl>

#include <exception>
#include <sstream>
#include <system_error>
#include <utility>

namespace qh::sync {

namespace fs = std::filesystem;
using core::DownloadingFile;
using core::FileDownloadRequest;

namespace {

std::string number(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

} // namespace

StoreCopy checkStoreCopy(const fs::path& path, const std::string& checksum, const core::Logger& logger)
{
    // With the error code, a path whose status cannot be read does not throw: it counts as
    // missing.
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return StoreCopy::missing;
    }
    if (core::digestToBase64(core::md5OfFile(path)) == checksum) {
        return StoreCopy::good;
    }
    logger.fine("deleting bad file " + core::toUtf8(path));
    // Still held by another program after the retries: the download's move
    // replaces it, or fails naming it.
    if (const std::error_code removing = core::removeRetrying(path)) {
        logger.warning("cannot delete the bad file " + core::toUtf8(path) + ": " + removing.message());
    }
    return StoreCopy::deleted;
}

void removeQuietly(std::vector<fs::path> files, const std::string& what, const core::Logger& logger)
{
    if (files.empty()) {
        return;
    }
    // The list moves into the closure because the work may run after the caller has returned.
    auto work = [files = std::move(files)] {
        for (const auto& f : files) {
            (void)core::removeRetrying(f);
        }
        return true;
    };
    core::spawn(core::runOnWorker(std::move(work)), what, logger);
}

QCoro::Task<void> startTransfers(std::shared_ptr<FileTransferService> service, std::vector<DownloadingFile> files,
                                 TransferEvents events, core::Logger logger)
{
    // Shared, since callbacks can fire after this coroutine has finished and its locals are gone.
    auto ev = std::make_shared<const TransferEvents>(std::move(events));
    // The order matters: current() may reach into the controller, so it is asked only while alive
    // holds.
    auto live = [ev] { return ev->alive && ev->current(); };
    std::vector<QCoro::Task<std::shared_ptr<TransferHandle>>> starts;
    for (const auto& file : files) {
        const FileDownloadRequest request = file.request;
        TransferCallbacks callbacks;
        callbacks.onProgress = [ev, request, logger](std::int64_t received, std::int64_t total) {
            if (!ev->alive) {
                return;
            }
            // 50 of 200 bytes gives 0.25; an unannounced total gives 0, which also avoids dividing
            // by zero.
            const double value = total > 0 ? double(received) / double(total) : 0;
            if (!ev->current() || !ev->downloading()) {
                logger.finest("task " + ev->name(request) + " progress update (" + number(value)
                              + ") but was cancelled");
                return;
            }
            if (total > 0) {
                ev->progress(request, value);
            } else if (received > 0) {
                ev->unsized(request);
            }
        };
        callbacks.onComplete = [ev, request, logger](const TransferResult& result) {
            if (!ev->alive) {
                return;
            }
            if (!ev->current() || !ev->downloading()) {
                logger.finest("task " + ev->name(request) + " completed but was cancelled");
                return;
            }
            ev->completed(request, result);
        };
        // Unlike progress and completion, a failure is passed on whatever downloading() says, as
        // long as the run is current.
        callbacks.onFailed = [ev, live, request](const std::string& error) {
            if (live()) {
                ev->failed(request, error);
            }
        };
        // Held from before the server answers: a stop also reaches a transfer
        // whose answer is still to come.
        callbacks.onBegun = [ev, live](std::shared_ptr<TransferHandle> handle) {
            if (live()) {
                ev->keep(std::move(handle));
            }
        };
        // One start is pushed per file, so starts[i] belongs to files[i] in the loop below.
        starts.push_back(service->start(QUrl(QString::fromStdString(request.url)),
                                        core::pathFromUtf8(file.downloadFilePath),
                                        std::move(callbacks)));
    }
    std::exception_ptr firstError;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        try {
            auto handle = co_await std::move(starts[i]);
            // The run may have stopped during the wait. late is tested for being set, not for
            // alive, so it must not rely on the controller.
            if (!live()) {
                handle->cancel();
                if (ev->late) {
                    ev->late(files[i]);
                }
            }
        } catch (...) {
            // A start that the stop cancelled is no failure of this run.
            if (!firstError && live()) {
                // If the second and fourth starts fail, the second's error is kept; the loop goes
                // on so that later starts are still awaited and, after a stop, cancelled.
                firstError = std::current_exception();
            }
        }
    }
    if (firstError) {
        std::rethrow_exception(firstError);
    }
}

} // namespace qh::sync

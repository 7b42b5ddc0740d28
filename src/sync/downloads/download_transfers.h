#pragma once
// The steps every download controller takes around its transfers: checking
// what the store already holds, starting the transfers of one run and
// telling the controller what they report, and cleaning up after a stop.
//
// The controllers differ in their states and in what they make of a
// finished file; these pieces hold what they do alike.

#include "core/files/file_download_request.h"
#include "core/logger.h"
#include "core/state_holder.h"
#include "sync/downloads/file_transfer_service.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qh::sync {

enum class StoreCopy {
    missing, // no file at the path
    good,    // the file's MD5 is the checksum
    deleted, // a file was there with another MD5 and is gone now
};

// Looks at the store's copy at `path` of the file whose base64 MD5 is
// `checksum`; a copy that does not match is deleted so the download writes a
// fresh one. Blocking (it hashes the file).
StoreCopy checkStoreCopy(const std::filesystem::path& path, const std::string& checksum, const core::Logger& logger);

// Deletes `files` on a worker, ignoring what cannot be deleted; does not wait.
void removeQuietly(std::vector<std::filesystem::path> files, const std::string& what, const core::Logger& logger);

// What one run of a controller's download does with its transfers' reports.
// Nothing is called once `alive` is false; after a stop (`current` false) or
// outside the downloading state the progress and completion reports are only
// logged.
struct TransferEvents {
    core::AliveGuard alive;
    // The run that started the transfers has not been stopped since.
    std::function<bool()> current;
    // The controller is in its downloading state.
    std::function<bool()> downloading;
    // How log lines name a request (never by its URL).
    std::function<std::string(const core::FileDownloadRequest&)> name;
    std::function<void(const core::FileDownloadRequest&, double fraction)> progress;
    // Bytes arrive for a transfer whose total the server did not announce.
    std::function<void(const core::FileDownloadRequest&)> unsized;
    std::function<void(const core::FileDownloadRequest&, const TransferResult&)> completed;
    std::function<void(const core::FileDownloadRequest&, const std::string& error)> failed;
    // Takes the handle of each transfer as it begins (before the server
    // answered) while its run is current, so a stop can cancel it.
    std::function<void(std::shared_ptr<TransferHandle>)> keep;
    // A transfer whose start came back after the run was stopped; it is
    // cancelled by then. May be called after the controller is gone.
    std::function<void(const core::DownloadingFile&)> late;
};

// Starts one transfer per file (its URL into its download path) and awaits
// every start in order. The first start that failed while the run was
// current is rethrown once all of them were awaited.
QCoro::Task<void> startTransfers(std::shared_ptr<FileTransferService> service, std::vector<core::DownloadingFile> files,
                                 TransferEvents events, core::Logger logger);

} // namespace qh::sync

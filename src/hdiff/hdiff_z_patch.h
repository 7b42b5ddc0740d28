#pragma once
// Runs the diff and patch engine on one worker thread, so whole scene
// archives are diffed and patched without ever blocking the UI thread.
//
// The worker starts with the first request and runs until the process ends.
// Requests are numbered on the calling (UI) thread, queue up on the worker in
// the order they were sent, and are served one at a time; each one completes
// on the calling thread, and every one completes: false on any failure.
// Call from the UI thread only.

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCryptographicHash;

namespace qh::hdiff {

class HDiffZPatch {
public:
    HDiffZPatch() = delete;

    // Rebuilds `outPath` from `oldPath` and the diff at `patchPath`; an empty
    // old path means no old file (a base archive patched from nothing).
    // True exactly when the output file is complete.
    static QCoro::Task<bool> patchFileAsync(QString oldPath, QString patchPath, QString outPath);

    // The same, hashing the output as it is written: the MD5 digest (raw
    // bytes) of the complete output file, or nothing on any failure.
    // `alsoTo`, when set, sees the same bytes in order on the thread that
    // hashes them (see PatchFileOptions::onOutput) before the patch ends.
    static QCoro::Task<std::optional<QByteArray>>
    patchFileMd5Async(QString oldPath, QString patchPath, QString outPath,
                      std::function<void(const std::uint8_t*, std::size_t)> alsoTo = {});

    // Writes a zstd-compressed diff from `oldPath` to `newPath` into `outPath`
    // (an empty old path means no old file). True exactly when it succeeded.
    static QCoro::Task<bool> createDeltaAsync(QString oldPath, QString newPath, QString outPath);

    // Requests sent and not yet completed.
    static int pendingRequestCount();

private:
    // `md5`, for a patch, is fed the output as it is written.
    static QCoro::Task<int> commandAsync(QStringList arguments, bool isPatch,
                                         std::shared_ptr<QCryptographicHash> md5 = nullptr,
                                         std::function<void(const std::uint8_t*, std::size_t)> alsoTo = {});
};

} // namespace qh::hdiff

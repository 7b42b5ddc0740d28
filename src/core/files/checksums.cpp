#include "core/files/checksums.h"

#include "core/errors.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/files/shared_file_device.h"

#include <QCryptographicHash>
#include <QFile>

#include <cstring>

namespace qh::core {

Md5Digest md5OfFile(const std::filesystem::path& file)
{
    // Opened with every sharing: another program may replace or delete the
    // file while it is hashed (a file picked for upload, a store file).
    QFile f;
    if (const std::error_code ec = openSharedForReading(f, file)) {
        throw FileSystemError("Cannot read " + toUtf8(file) + ": " + ec.message());
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData(QIODevice*) reads in fixed-size chunks, so a scene archive of
    // several gigabytes never sits in memory.
    if (!hash.addData(&f) || f.error() != QFileDevice::NoError) {
        throw FileSystemError("Cannot read " + toUtf8(file) + ": " + f.errorString().toStdString());
    }
    const QByteArray result = hash.result();
    Md5Digest out{};
    std::memcpy(out.data(), result.constData(), out.size());
    return out;
}

QCoro::Task<std::string> getBase64Checksum(std::filesystem::path file)
{
    auto work = [file = std::move(file)] { return digestToBase64(md5OfFile(file)); };
    co_return co_await runOnWorker(std::move(work));
}

QCoro::Task<std::string> getFileHexChecksum(std::filesystem::path file)
{
    auto work = [file = std::move(file)] { return digestToHex(md5OfFile(file)); };
    co_return co_await runOnWorker(std::move(work));
}

} // namespace qh::core

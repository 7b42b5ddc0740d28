#include "sync/rebuild/scene_archive_rebuild.h"

#include "core/files/checksums.h"
#include "core/files/content_names.h"
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "hdiff/hdiff_z_patch.h"
#include "model/composable_version.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/tar_extractor.h"

#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace fs = std::filesystem;

fs::path getBlendFinalDepPath(std::string_view finalChecksum, const fs::path& storeDir)
{
    return core::checksumToFilePath(finalChecksum, storeDir, core::getExtension(core::FileDownloadType::tar));
}

namespace {

// Removes a file of the work folder on a worker; one that stays is only
// logged, since the work folder goes as a whole at the end.
QCoro::Task<void> removeIntermediate(fs::path file)
{
    auto work = [file] {
        std::error_code ec;
        fs::remove(file, ec);
        return ec ? ec.message() : std::string();
    };
    const std::string error = co_await core::runOnWorker(std::move(work));
    if (!error.empty()) {
        logger.warning("cannot remove " + core::toUtf8(file) + ": " + error);
    }
}

QCoro::Task<void> compactIn(const fs::path& work, const std::string& finalChecksum, const fs::path& finalArchive,
                            const model::ComposableVersion& version, const fs::path& storeDir,
                            const std::shared_ptr<ArchiveStream>& stream)
{
    const auto deps = DepHelpers::getComposableDeps(version);
    const core::FileDownloadRequest* base = nullptr;
    for (const auto& d : deps) {
        if (d.fileType == core::FileDownloadType::tarZst) {
            base = &d;
            break;
        }
    }
    if (!base) {
        throw std::runtime_error("failed to compact: no base archive");
    }
    std::vector<const core::FileDownloadRequest*> deltas;
    for (const auto& d : deps) {
        if (d.fileType == core::FileDownloadType::tarDelta) {
            deltas.push_back(&d);
        }
    }
    // One patch of the chain. The last one hashes the archive while writing
    // it, so the check costs no second read of the whole file; the others
    // give an empty digest. Nothing means the patch failed.
    // A stream sees the last output as it is hashed and ends with it.
    auto step = [stream](QString old, QString diff, QString out, bool last) -> QCoro::Task<std::optional<QByteArray>> {
        if (last) {
            std::function<void(const std::uint8_t*, std::size_t)> alsoTo;
            if (stream) {
                alsoTo = [stream](const std::uint8_t* data, std::size_t n) { stream->push(data, n); };
            }
            std::optional<QByteArray> digest = co_await hdiff::HDiffZPatch::patchFileMd5Async(old, diff, out, alsoTo);
            if (stream) {
                stream->end(digest.has_value());
            }
            co_return digest;
        }
        if (co_await hdiff::HDiffZPatch::patchFileAsync(old, diff, out)) {
            co_return QByteArray();
        }
        co_return std::nullopt;
    };
    std::optional<std::string> computed;

    const fs::path basePath = DepHelpers::depPath(*base, storeDir);
    fs::path current = work / "src.tar";
    logger.info("decompressing " + core::toUtf8(basePath) + " -> " + core::toUtf8(current) + " ....");
    // A base that does not decompress is that file's fault: a checksum of
    // nothing, or a delta that cannot apply to nothing, would hide which file is bad.
    const std::optional<QByteArray> baseDigest = co_await step(
        QString(), core::toQString(basePath), core::toQString(current), deltas.empty());
    if (!baseDigest) {
        throw core::FileSystemError("failed to decompress " + core::toUtf8(basePath));
    }
    if (deltas.empty()) {
        computed = baseDigest->toBase64().toStdString();
    }
    logger.info("done decompressing " + core::toUtf8(basePath) + " -> " + core::toUtf8(current));

    for (std::size_t i = 0; i < deltas.size(); ++i) {
        const core::FileDownloadRequest& d = *deltas[i];
        const fs::path deltaPath = DepHelpers::depPath(d, storeDir);
        const fs::path output = work / core::pathFromUtf8(core::base64ToHex(d.checksum) + ".tar");
        logger.info("compacting " + core::toUtf8(current) + " + " + core::toUtf8(deltaPath) + " -> "
                    + core::toUtf8(output));
        const bool last = i + 1 == deltas.size();
        const std::optional<QByteArray> digest = co_await step(
            core::toQString(current), core::toQString(deltaPath), core::toQString(output), last);
        if (!digest) {
            throw std::runtime_error("failed to compact");
        }
        if (last) {
            computed = digest->toBase64().toStdString();
        }
        // Each intermediate is a whole scene archive: kept only until the
        // next patch has been made from it.
        co_await removeIntermediate(current);
        current = output;
    }

    if (*computed != finalChecksum) {
        throw std::runtime_error("checksum mismatch " + *computed + " != " + finalChecksum);
    }
    auto move = [current, finalArchive] {
        moveFileInto(current, finalArchive);
        return true;
    };
    co_await core::runOnWorker(std::move(move));
    logger.info("compaction of " + core::toUtf8(finalArchive.filename()) + " successful");
}

} // namespace

QCoro::Task<void> compactVersion(std::string finalChecksum, fs::path finalArchive, model::ComposableVersion version,
                                 fs::path storeDir, fs::path tmpDir, std::shared_ptr<ArchiveStream> stream)
{
    logger.info("compacting blend scene");
    const fs::path work = tmpDir
                          / core::toPath(QStringLiteral("compact-")
                                         + QUuid::createUuid().toString(QUuid::WithoutBraces));
    auto makeWork = [work] {
        std::error_code ec;
        fs::create_directories(work, ec);
        if (ec) {
            throw core::FileSystemError("cannot create " + core::toUtf8(work) + ": " + ec.message());
        }
        return true;
    };
    try {
        co_await core::runOnWorker(std::move(makeWork));
    } catch (...) {
        if (stream) {
            stream->end(false);
        }
        throw;
    }

    std::exception_ptr failure;
    try {
        co_await compactIn(work, finalChecksum, finalArchive, version, storeDir, stream);
    } catch (...) {
        failure = std::current_exception();
    }
    if (stream && failure) {
        // A rebuild that failed before its last patch ended leaves the reader
        // no archive to finish.
        stream->end(false);
    }
    // The work folder goes whatever the outcome: a rebuild that keeps failing
    // must not fill the disk with archives until the next start.
    auto removeWork = [work] { return core::removalFailureText(core::removeTree(work)); };
    const std::string error = co_await core::runOnWorker(std::move(removeWork));
    if (!error.empty()) {
        logger.warning("cannot remove " + core::toUtf8(work) + ": " + error);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace qh::sync

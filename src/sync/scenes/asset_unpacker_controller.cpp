/*
 * Writes the built-in blend file to disk under its checksum's name and publishes the path as
 * state. Construction spawns setupAddonBundles, which awaits extractBlenderFile. The checksum is
 * read before the worker starts; the much larger step of loading and writing the blend happens on
 * the worker, and only if the target is missing. A failure throws before setState, so the state
 * then stays at unpacking.
 */
#include "sync/scenes/asset_unpacker_controller.h"

#include "core/files/file_name_sanitizer.h"
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/file_moves.h"

#include <QFile>

#include <fstream>
#include <system_error>

// The asset unpacker shares its logger with the start-up file clean-up.
QH_LOGGER("file_cleanup");

namespace qh::sync {

namespace fs = std::filesystem;

std::string AssetUnpackerState::toString() const
{
    if (const auto* u = unpacked()) {
        return "AssetUnpackerState.unpacked(compositorPath: " + u->compositorPath + ")";
    }
    return "AssetUnpackerState.unpacking()";
}

AssetUnpackerController::AssetUnpackerController(std::shared_ptr<const core::Folders> folders, AssetLoader loader)
    : StateHolder(AssetUnpackerState{AssetUnpacking{}}), m_folders(std::move(folders)), m_loader(std::move(loader))
{
    // A QCoro task runs at once up to its first suspension, and extractBlenderFile uses m_loader
    // in that stretch, so the members must be set by now.
    core::spawn(setupAddonBundles(), "setupAddonBundles", logger);
}

QByteArray AssetUnpackerController::builtInAsset(const QString& assetPath)
{
    // The ":/" prefix makes QFile read from the Qt resources compiled into the program.
    QFile file(QStringLiteral(":/") + assetPath);
    if (!file.open(QIODevice::ReadOnly)) {
        throw core::FileSystemError("no app asset " + assetPath.toStdString());
    }
    return file.readAll();
}

QCoro::Task<void> AssetUnpackerController::setupAddonBundles()
{
    // Taken before the await, because the controller may be gone when the worker finishes;
    // setState is then skipped.
    auto alive = guard();
    const std::string path = co_await extractBlenderFile();
    if (alive) {
        setState({AssetUnpacked{path}});
    }
}

QCoro::Task<std::string> AssetUnpackerController::extractBlenderFile()
{
    // Trimming drops a line end after the checksum, which would otherwise become part of the file
    // name.
    const std::string checksum =
        QString::fromUtf8(m_loader(QString::fromLatin1(kChecksumAsset))).trimmed().toStdString();
    logger.info("blendfile quorvel_compositing.blend checksum: <" + checksum + ">");
    // The checksum names the file: it must stay one plain name in the folder.
    if (checksum.empty() || core::sanitizeFileName(checksum, "") != checksum) {
        throw core::FileSystemError("the compositing asset's checksum is no file name: <" + checksum + ">");
    }
    // Local copies let the worker's lambda do without `this`, so it does not depend on the
    // controller's lifetime.
    auto folders = m_folders;
    auto loader = m_loader;
    auto work = [folders, loader, checksum] {
        const fs::path target = folders->blenderFilePath() / core::pathFromUtf8(checksum + ".blend");
        std::error_code ec;
        // Presence alone counts and the content is not read, so this name may only be given to a
        // completely written file. An error from exists yields false and leads to a new
        // extraction.
        if (fs::exists(target, ec)) {
            logger.finer("quorvel_compositing.blend exists @ " + core::toUtf8(target));
            return core::toUtf8(target);
        }
        logger.finer("blendfile quorvel_compositing.blend extraction started");
        const QByteArray bytes = loader(QString::fromLatin1(kBlendAsset));
        const fs::path part = temporarySibling(target);
        {
            // The block closes the stream before the move, since Windows may refuse to rename an
            // open file.
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(bytes.constData(), bytes.size());
            out.flush();
            // The flush above brings buffered write errors into the stream's state before this
            // check.
            if (!out) {
                out.close();
                fs::remove(part, ec);
                throw core::FileSystemError("cannot write " + core::toUtf8(target));
            }
        }
        moveFileInto(part, target);
        logger.finer("quorvel_compositing.blend extraction complete to " + core::toUtf8(target));
        return core::toUtf8(target);
    };
    co_return co_await core::runOnWorker(std::move(work));
}

const core::Provider<AssetUnpackerController> assetUnpackerProvider{
    "assetUnpackerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<AssetUnpackerController>(ref.read(core::foldersProvider),
                                                         &AssetUnpackerController::builtInAsset);
    }};

} // namespace qh::sync

#include "app/services/file_cleanup_controller.h"

#include "app/services/deps_storage_controller.h"
#include "app/services/storage_file_system.h"
#include "core/files/checksums.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/file_moves.h"

#include <string>

QH_LOGGER("file_cleanup");

namespace qh::app {

namespace fs = std::filesystem;

namespace {

std::string expectedChecksum(const fs::path& file)
{
    std::string name = core::toUtf8(file.stem());
    static const std::string kTag = "[Quorvel]";
    for (auto at = name.find(kTag); at != std::string::npos; at = name.find(kTag)) {
        name.erase(at, kTag.size());
    }
    return name;
}

} // namespace

FileCleanupController::FileCleanupController(core::ProviderContainer& container)
    : StateHolder(false), m_container(&container)
{
}

void FileCleanupController::onDispose()
{
    m_stop->store(true);
}

QCoro::Task<void> FileCleanupController::depsIntegrityCheck()
{
    auto* container = m_container;
    auto stop = m_stop;
    // Taken before anything is listed: a file written from now on is newer.
    const auto started = fs::file_time_type::clock::now();
    const fs::path folder = co_await depsStorePath(*container);
    auto files = container->read(storageFileSystemProvider);
    auto work = [files, folder, started, stop]() -> bool {
        if (!files->exists(folder)) {
            return false;
        }
        const auto entries = files->list(folder);
        for (const auto& entry : entries) {
            if (stop->load()) {
                break;
            }
            if (!files->exists(entry) || files->lastWriteTime(entry) > started) {
                continue;
            }
            // A file or an unpacked folder on its way into the store when a
            // run ended before it finished: nothing will ever finish it.
            if (sync::isTemporarySibling(entry.filename())) {
                logger.info(core::toUtf8(entry.filename()) + " was left unfinished, deleting...");
                try {
                    files->remove(entry);
                } catch (const HeldFilesError& e) {
                    // Still held (a folder moved aside while a player had a
                    // file of it open): the next start tries again.
                    logger.warning(std::string(e.what()) + "; left for a later start");
                }
                continue;
            }
            if (files->isDirectory(entry)) {
                continue;
            }
            std::string actual;
            try {
                actual = core::digestToHex(files->md5(entry));
            } catch (const std::exception&) {
                // Deleted meanwhile (a clear of the store): nothing left to check.
                if (!files->exists(entry)) {
                    continue;
                }
                throw;
            }
            if (actual == expectedChecksum(entry)) {
                continue;
            }
            logger.warning(core::toUtf8(entry.filename()) + " corrupted, deleting...");
            try {
                files->remove(entry);
                const fs::path extracted = fs::path(entry).replace_extension();
                if (extracted != entry && files->isDirectory(extracted)) {
                    files->remove(extracted);
                }
            } catch (const HeldFilesError& e) {
                // The check goes on with the other files; this one is
                // checked again at the next start.
                logger.warning(std::string(e.what()) + "; left for a later start");
            }
        }
        return true;
    };
    co_await core::runOnWorker(std::move(work));
}

const core::Provider<FileCleanupController> fileCleanupControllerProvider{
    "fileCleanupControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        auto controller = std::make_unique<FileCleanupController>(ref.container());
        core::spawn(controller->depsIntegrityCheck(), "dependency store integrity check", logger);
        return controller;
    }};

} // namespace qh::app

/*
 * Lists a composable's versions and resets it to one of them, moving its local scene folder aside
 * first. The list and the folder look-ups run as tasks spawned by their holders' constructors and
 * publish through setState. A folder look-up also records its answer in a shared FolderLookupEnd,
 * and resetToVersion waits on that through settled(). The reset goes from scene folder to backups
 * folder to move to service call, so a failure at one step keeps the later ones from running.
 */
#include "sync/holders/version_reset.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/service_clients.h"
#include "core/clock.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/scenes/scene_backup.h"

#include <QCoroSignal>

#include <chrono>

// The dialog that starts a reset names this file's records.
QH_LOGGER("reset_version_dialog");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

std::int64_t msSinceEpoch(core::Instant t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

QCoro::Task<std::optional<fs::path>> findSceneFolder(core::ProviderContainer& container, std::string composableUid)
{
    co_return co_await DepHelpers::getBlendSceneFolderByComposableUid(std::move(composableUid), container);
}

// Ends with a path or throws; an empty answer from this look-up therefore means that it failed.
QCoro::Task<std::optional<fs::path>> makeBackupsFolder(std::shared_ptr<core::Folders> folders)
{
    auto work = [folders] { return folders->backupScenesFolder(); };
    const fs::path folder = co_await core::runOnWorker(std::move(work));
    co_return folder;
}

} // namespace

// --- the version list

ComposableVersions::ComposableVersions(core::ProviderContainer& container, std::int64_t composableId)
    : StateHolder(VersionList{})
{
    core::spawn(fetch(container, composableId), "list versions", logger);
}

QCoro::Task<void> ComposableVersions::fetch(core::ProviderContainer& container, std::int64_t composableId)
{
    // Taken before the wait, since the holder may be gone when the service answers; past that
    // point no member is touched until the guard has been checked.
    const auto alive = guard();
    VersionList list;
    // Set up front, so a failed fetch also ends the loading state, with the error set and no
    // versions.
    list.loading = false;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        list.versions = co_await client->listVersions(composableId);
    } catch (const std::exception& e) {
        list.error = backend::userTextOf(e);
    }
    if (!alive) {
        co_return;
    }
    if (list.error) {
        logger.warning("listing the versions of c-" + std::to_string(composableId) + " failed: " + *list.error);
    }
    setState(std::move(list));
}

const core::FamilyProvider<ComposableVersions, std::int64_t> composableVersionsProvider{
    "_composableVersionsProvider", [](core::Ref& ref, const std::int64_t& composableId) {
        return std::make_unique<ComposableVersions>(ref.container(), composableId);
    }};

// --- folder look-ups

void FolderLookupEnd::finish(std::optional<fs::path> found)
{
    // The first answer stands: a second call neither changes the folder nor signals again.
    if (done) {
        return;
    }
    // The flag and the folder are set before the signal, because a waiter it wakes reads the
    // folder straight away.
    done = true;
    folder = std::move(found);
    Q_EMIT ended();
}

// The end is made before the body spawns the task, which copies m_end as its first work.
FolderLookup::FolderLookup(LookUp lookUp, std::string what)
    : StateHolder(FolderAnswer{}), m_end(std::make_shared<FolderLookupEnd>())
{
    core::spawn(run(std::move(lookUp), std::move(what)), "folder look-up", logger);
}

QCoro::Task<void> FolderLookup::run(LookUp lookUp, std::string what)
{
    const auto alive = guard();
    // The waiters hold the end, not the holder: they learn the answer even
    // when the dialog closed and let the holder go meanwhile.
    const std::shared_ptr<FolderLookupEnd> end = m_end;
    FolderAnswer answer;
    answer.loading = false;
    try {
        QCoro::Task<std::optional<fs::path>> task = lookUp();
        answer.folder = co_await task;
    } catch (const std::exception& e) {
        logger.warning(what + " failed: " + e.what());
        // Watchers can tell a failure from "no folder" by this flag; waiters get an empty folder
        // in both cases.
        answer.failed = true;
    }
    if (alive) {
        setState(answer);
    }
    // Reached after success and failure, whether or not the holder still lives; without it a reset
    // waiting in settled() would not resume.
    end->finish(answer.folder);
}

QCoro::Task<std::optional<fs::path>> FolderLookup::settled() const
{
    // The local copy keeps the end alive across the wait, and nothing of the holder is used
    // afterwards.
    const std::shared_ptr<FolderLookupEnd> end = m_end;
    // The signal comes once, so waiting for it after the look-up has ended would hang.
    if (!end->done) {
        co_await qCoro(end.get(), &FolderLookupEnd::ended);
    }
    co_return end->folder;
}

const core::FamilyProvider<FolderLookup, std::string> blendFolderProvider{
    "_blendFolderProvider", [](core::Ref& ref, const std::string& composableUid) {
        core::ProviderContainer* container = &ref.container();
        // The lambda is no coroutine: it passes its captures to findSceneFolder, which takes the
        // uid by value and so owns it while suspended.
        return std::make_unique<FolderLookup>(
            [container, composableUid] { return findSceneFolder(*container, composableUid); },
            "scene folder look-up of " + composableUid);
    }};

const core::Provider<FolderLookup> backupScenesFolderProvider{
    "backupScenesFolderProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        std::shared_ptr<core::Folders> folders = ref.container().read(core::foldersProvider);
        return std::make_unique<FolderLookup>([folders] { return makeBackupsFolder(folders); }, "scene backups folder");
    }};

// --- the reset

QCoro::Task<VersionResetOutcome> VersionReset::resetToVersion(core::ProviderContainer& container,
                                                              std::int64_t composableId, std::string composableUid,
                                                              std::int64_t versionId)
{
    // Everything is read before the first wait, so nothing here touches the
    // container once the reset has begun.
    std::shared_ptr<FolderLookup> folderLookup = container.read(blendFolderProvider, composableUid);
    const std::shared_ptr<FolderLookup> backupsLookup = container.read(backupScenesFolderProvider);
    const std::shared_ptr<ComposableStateController> composable = container.read(composableStateControllerProvider,
                                                                                 composableId);
    const std::shared_ptr<SceneBackup> backup = container.read(sceneBackupProvider);
    const std::shared_ptr<core::Clock> clock = container.read(core::clockProvider);

    const std::optional<fs::path> folder = co_await folderLookup->settled();
    // Its answer is about to go stale: a later opening looks again.
    folderLookup.reset();
    // With no local folder the backups folder is not asked for, so a missing one does not stop the
    // reset.
    if (folder) {
        const std::optional<fs::path> backups = co_await backupsLookup->settled();
        if (!backups) {
            logger.warning("No backup location selected");
            co_return VersionResetOutcome::noBackupLocation;
        }
        // The time is read after both waits and goes into the name: a folder "scene" moved at 1500
        // ms becomes "scene_backup_1500" in the backups folder.
        const fs::path target = SceneBackup::backupPath(*backups, *folder, msSinceEpoch(clock->now()));
        const std::string move = core::toUtf8(*folder) + " -> " + core::toUtf8(target);
        logger.info("Renaming " + move);
        std::optional<std::string> failure;
        try {
            // The work owns copies of the paths and a share of the backup object, so it borrows
            // nothing from this frame while on the worker.
            auto work = [backup, from = *folder, target] {
                backup->moveFolder(from, target);
                return true;
            };
            co_await core::runOnWorker(std::move(work));
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // Whatever the move threw leaves here as a BackupError with the same text, before the
        // service has been asked.
        if (failure) {
            logger.severe("backup failed: " + *failure);
            throw BackupError(*failure);
        }
        logger.info("Successfully renamed " + move);
    }
    // Comes last, once the old folder is out of the way; a failure here passes to the caller
    // unchanged.
    co_await composable->resetVersion(versionId);
    co_return VersionResetOutcome::reset;
}

} // namespace qh::sync

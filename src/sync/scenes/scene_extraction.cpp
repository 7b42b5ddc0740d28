#include "sync/scenes/scene_extraction.h"

#include "core/errors.h"
#include "core/files/content_names.h"
#include "core/files/file_name_sanitizer.h"
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/scene_file.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/downloads/file_moves.h"
#include "sync/rebuild/scene_archive_rebuild.h"
#include "sync/scenes/scene_folder_index.h"
#include "sync/scenes/tar_extractor.h"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

// The new scene folders this run is filling under a temporary name; any other
// folder of such a name in the scene location was left by a run that ended
// before it finished (a crash, a kill, a power cut).
std::mutex g_unpackingMutex;
std::set<fs::path> g_unpacking;

bool unpackingNow(const fs::path& folder)
{
    std::lock_guard lock(g_unpackingMutex);
    return g_unpacking.contains(folder);
}

// The scene folder's names are taken one at a time, so two extractions of
// one composable never pick the same one.
std::mutex g_placingMutex;

bool taken(const fs::path& folder)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder, ec));
}

} // namespace

SceneExtraction::UnpackingFolder::UnpackingFolder(fs::path wanted)
    : m_wanted(std::move(wanted)), m_path(temporarySibling(m_wanted))
{
    std::lock_guard lock(g_unpackingMutex);
    g_unpacking.insert(m_path);
}

SceneExtraction::UnpackingFolder::~UnpackingFolder()
{
    std::lock_guard lock(g_unpackingMutex);
    g_unpacking.erase(m_path);
}

void SceneExtraction::startSceneFolder(const UnpackingFolder& folder)
{
    const fs::path location = folder.wanted().parent_path();
    std::error_code ec;
    fs::create_directories(location, ec);
    for (fs::directory_iterator it(location, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path stale = it->path();
        if (isTemporarySibling(stale.filename()) && it->is_directory(ec) && !it->is_symlink(ec)
            && !unpackingNow(stale)) {
            logger.info("removing the unfinished scene folder " + core::toUtf8(stale));
            // What another program still holds stays for a later extraction.
            core::removeTree(stale);
        }
    }
    if (!fs::create_directory(folder.path(), ec)) {
        throw core::FileSystemError("cannot create " + core::toUtf8(folder.path()) + ": "
                                    + (ec ? ec.message() : std::string("it exists")));
    }
}

fs::path SceneExtraction::placeSceneFolder(const fs::path& filled, const fs::path& wanted)
{
    std::lock_guard lock(g_placingMutex);
    if (!taken(wanted)) {
        moveFolderInto(filled, wanted);
        return wanted;
    }
    logger.warning("new blend scene folder already exists @ " + core::toUtf8(wanted) + ", creating copy of folder");
    const QString name = QString::fromStdString(core::toUtf8(wanted.filename()));
    const QString stamp = QLatin1Char('_')
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
    // The suffix must survive the length limit, so the name gives way to it.
    auto named = [&](const QString& suffix) {
        QString head = name.left(std::max<qsizetype>(0, core::kMaxFileNameUnits - suffix.size()));
        if (!head.isEmpty() && head.back().isHighSurrogate()) {
            head.chop(1);
        }
        const std::string folder = (head + suffix).toStdString();
        return wanted.parent_path() / core::pathFromUtf8(core::sanitizeFileName(folder, folder));
    };
    fs::path candidate = named(stamp);
    for (int n = 2; taken(candidate); ++n) {
        candidate = named(stamp + QLatin1Char('_') + QString::number(n));
    }
    moveFolderInto(filled, candidate);
    return candidate;
}

void SceneExtraction::removeStaleTemporaries(const fs::path& sceneFolder)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sceneFolder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end;
         it.increment(ec)) {
        std::error_code entry;
        if (isTemporarySibling(it->path().filename()) && it->is_regular_file(entry) && !it->is_symlink(entry)) {
            logger.finer("removing the unfinished file " + core::toUtf8(it->path()));
            fs::remove(it->path(), entry);
        }
    }
}

void SceneExtraction::writeManifest(const fs::path& sceneFolder, const std::string& composableUid,
                                    const std::string& versionUid)
{
    model::SceneFile manifest;
    manifest.composableUid = composableUid;
    manifest.versionUid = versionUid;
    const std::string text = manifest.toYaml();
    const fs::path target = core::sceneManifestLocator(sceneFolder);
    const fs::path part = temporarySibling(target);
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(part, ec);
            throw core::FileSystemError("cannot write " + core::toUtf8(target));
        }
    }
    moveFileInto(part, target);
}

void SceneExtraction::copyCaptures(const model::ComposableVersion& version, const fs::path& storeDir,
                                   const fs::path& sceneFolder)
{
    const std::string cv = "cv-" + std::to_string(version.id);
    const std::string store = core::toUtf8(storeDir / "");
    std::error_code ec;
    const model::SceneTypeBlender* blender = version.composableType.blenderScene();
    if (blender && blender->environmentScan) {
        const auto& scan = *blender->environmentScan;
        logger.info(cv + " extracting environment scan");
        const fs::path source = core::pathFromUtf8(scan.depsPath(store));
        const fs::path destination = scan.blendScenePath(sceneFolder);
        if (!fs::exists(source, ec)) {
            throw std::runtime_error(cv + " environment scan deps path not found @ " + core::toUtf8(source));
        }
        if (fs::exists(destination, ec)) {
            logger.finest(cv + " environment scan scene path already exists @ " + core::toUtf8(destination)
                          + ", skipping extraction");
        } else {
            fs::create_directories(destination.parent_path(), ec);
            copyFileInto(source, destination);
            logger.info(cv + " done extracting environment scan");
        }
    }
    if (version.arSky) {
        logger.info(cv + " extracting ar sky arsk-" + version.arSky->uid);
        const model::ARSkyArtifact* hdr = version.arSky->hdrArtifact();
        if (!hdr) {
            throw std::runtime_error(cv + " ar sky artifact not found");
        }
        const fs::path source = core::pathFromUtf8(hdr->depsPath(store));
        const fs::path destination = hdr->blendScenePath(sceneFolder);
        if (!fs::exists(source, ec)) {
            throw std::runtime_error(cv + " ar sky deps path not found @ " + core::toUtf8(source));
        }
        if (fs::exists(destination, ec)) {
            logger.finest(cv + " ar sky scene path already exists @ " + core::toUtf8(destination)
                          + ", skipping extraction");
        } else {
            fs::create_directories(destination.parent_path(), ec);
            copyFileInto(source, destination);
            logger.info(cv + " done extracting ar sky arsk-" + version.arSky->uid);
        }
    }
}

QCoro::Task<fs::path> SceneExtraction::extractBlenderScene(core::ProviderContainer& container,
                                                           model::ComposableVersion version,
                                                           ComposableFetch fetchComposable)
{
    // The container may go during any await (the app quits): each step that
    // reads it again checks first.
    const core::AliveGuard life = container.guard();
    auto stopWhenGone = [&life, &version] {
        if (!life) {
            throw ExtractionAbandoned("cv-" + std::to_string(version.id) + " extraction stopped: the app is closing");
        }
    };
    const bool downloaded = co_await DepHelpers::composableVersionIsDownloaded(version, container);
    stopWhenGone();
    if (!downloaded) {
        throw std::runtime_error("composable version is not downloaded");
    }
    const auto* scene = version.composableType.get<model::ComposableTypeScene>();
    if (!scene) {
        throw core::UnhandledStateError(version.composableType.toString());
    }
    const auto* blender = scene->sceneType.get<model::SceneTypeBlender>();
    if (!blender) {
        throw core::UnhandledStateError(scene->sceneType.toString());
    }
    const model::BlendSceneArchiveChain* chain = blender->blendSceneStatus.archiveChain();
    if (!chain) {
        throw std::runtime_error("blend final checksum not found");
    }
    const std::string finalChecksum = chain->blendFinalChecksum;
    const model::Composable composable = co_await fetchComposable();
    stopWhenGone();

    auto folders = container.read(core::foldersProvider);
    auto paths = [folders] { return std::make_pair(folders->depsPath(), folders->tmpDirectory()); };
    const auto [store, tmp] = co_await core::runOnWorker(std::move(paths));
    const fs::path finalArchive = getBlendFinalDepPath(finalChecksum, store);

    const fs::path location = DepHelpers::sceneLocation(container);
    auto existing = co_await DepHelpers::getBlendSceneFolderByVersionUid(container, version.uid);
    stopWhenGone();
    logger.finer("existingBlendSceneFolder=" + (existing ? core::toUtf8(*existing) : std::string("null")));
    fs::path folder;
    // A new folder is filled under a temporary name and takes its own only
    // when it is complete, so a cut-short first extraction leaves no folder
    // that would be taken for the scene's.
    std::shared_ptr<UnpackingFolder> unpacking;
    if (existing) {
        folder = *existing;
        auto clean = [folder] {
            removeStaleTemporaries(folder);
            return true;
        };
        co_await core::runOnWorker(std::move(clean));
    } else {
        unpacking = std::make_shared<UnpackingFolder>(DepHelpers::newBlenderSceneFolder(composable, container));
        auto start = [unpacking] {
            startSceneFolder(*unpacking);
            return true;
        };
        co_await core::runOnWorker(std::move(start));
        folder = unpacking->path();
    }

    std::exception_ptr failed;
    try {
        if (unpacking) {
            // No one sees the new folder before it takes its name, and a
            // failed rebuild removes it: it is unpacked from the archive's
            // bytes while the last patch writes them, before the archive is
            // checked, and flushed whole when it takes its name.
            auto stream = std::make_shared<ArchiveStream>();
            auto unpacked = TarExtractor::extractStreamAsync(stream, folder, TarExtractor::Placement::direct);
            std::exception_ptr rebuildFailed;
            try {
                // Always rebuilt, also when the store holds it: the check costs as much as the rebuild.
                co_await compactVersion(finalChecksum, finalArchive, version, store, tmp, stream);
            } catch (...) {
                rebuildFailed = std::current_exception();
            }
            stream->end(false); // the rebuild has ended it already when it got so far
            try {
                co_await std::move(unpacked);
            } catch (const std::exception& e) {
                // Once the rebuild failed, the unpack could only fail with it.
                if (!rebuildFailed) {
                    logger.severe(std::string("error extracting ") + e.what());
                    throw;
                }
            }
            if (rebuildFailed) {
                std::rethrow_exception(rebuildFailed);
            }
        } else {
            co_await compactVersion(finalChecksum, finalArchive, version, store, tmp);
            stopWhenGone();
            co_await TarExtractor::extractTar(finalArchive, folder, TarExtractor::Placement::batched);
        }
        stopWhenGone();
        auto finish = [version, composable, store, folder] {
            writeManifest(folder, composable.uid, version.uid);
            copyCaptures(version, store, folder);
            return true;
        };
        // The folder's own files need nothing of the container; only its index does.
        co_await core::runOnWorker(std::move(finish));
        if (unpacking) {
            auto place = [filled = folder, wanted = unpacking->wanted()] { return placeSceneFolder(filled, wanted); };
            folder = co_await core::runOnWorker(std::move(place));
        }
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        if (unpacking) {
            // Nothing of it counts: the next extraction starts the folder afresh.
            auto drop = [filled = unpacking->path()] {
                core::removeTree(filled);
                return true;
            };
            co_await core::runOnWorker(std::move(drop));
        }
        std::rethrow_exception(failed);
    }
    unpacking.reset();
    stopWhenGone();
    container.read(sceneFolderIndexProvider)->remember(location, version.uid, folder);
    // Whether the version now counts as extracted, by its uid: the folder's
    // manifest must still name it.
    const bool complete = co_await DepHelpers::composableVersionIsExtracted(version, container);
    stopWhenGone();
    if (!complete) {
        throw std::runtime_error("composable version was unsuccessful");
    }
    co_return folder;
}

} // namespace qh::sync

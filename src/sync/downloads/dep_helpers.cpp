#include "sync/downloads/dep_helpers.h"

#include "core/files/content_names.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/provider.h"
#include "core/settings/scene_location_controller.h"
#include "model/ar_sky.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "sync/scenes/scene_folder_index.h"

#include <system_error>

QH_LOGGER("DepHelpers");

namespace qh::sync {

namespace fs = std::filesystem;
using core::FileDownloadRequest;
using core::FileDownloadType;

std::vector<FileDownloadRequest> DepHelpers::getARSkyDeps(const model::ARSky& sky)
{
    const model::ARSkyArtifact* hdr = sky.hdrArtifact();
    if (!hdr) {
        return {};
    }
    return {FileDownloadRequest{hdr->checksum, FileDownloadType::hdr, hdr->downloadUrl, hdr->downloadExpire, {}}};
}

std::vector<FileDownloadRequest> DepHelpers::getEnvironmentDeps(const model::ComposableEnvironmentScan& scan)
{
    return {FileDownloadRequest{
        scan.meshChecksum, FileDownloadType::glb, scan.meshDownloadUrl, scan.meshDownloadExpire, {}}};
}

std::vector<FileDownloadRequest> DepHelpers::getComposableDeps(const model::ComposableVersion& version)
{
    const model::SceneTypeBlender* blender = version.composableType.blenderScene();
    if (!blender) {
        return {};
    }
    const model::BlendSceneArchiveChain* chain = blender->blendSceneStatus.archiveChain();
    if (!chain) {
        return {};
    }
    std::vector<FileDownloadRequest> deps;
    if (version.arSky) {
        for (auto& r : getARSkyDeps(*version.arSky)) {
            deps.push_back(std::move(r));
        }
    }
    if (blender->environmentScan) {
        for (auto& r : getEnvironmentDeps(*blender->environmentScan)) {
            deps.push_back(std::move(r));
        }
    }
    deps.push_back({chain->blendSrcChecksum,
                    FileDownloadType::tarZst,
                    chain->blendSrcDownloadUrl,
                    chain->blendSrcDownloadExpire,
                    {}});
    for (const model::BlendDelta& delta : chain->blendDeltas) {
        deps.push_back(
            {delta.deltaChecksum, FileDownloadType::tarDelta, delta.deltaDownloadUrl, delta.deltaDownloadExpire, {}});
    }
    return deps;
}

std::vector<FileDownloadRequest> DepHelpers::getTakeCvDeps(const model::ComposableVersion& version)
{
    return version.arSky ? getARSkyDeps(*version.arSky) : std::vector<FileDownloadRequest>{};
}

fs::path DepHelpers::depPath(const FileDownloadRequest& request, const fs::path& storeDir)
{
    return core::checksumToFilePath(request.checksum, storeDir, core::getExtension(request.fileType));
}

fs::path DepHelpers::getExtractedDepPath(std::string_view checksum, const fs::path& storeDir)
{
    return core::checksumToFileDirectory(checksum, storeDir);
}

bool DepHelpers::depExists(const FileDownloadRequest& request, const fs::path& storeDir)
{
    std::error_code ec;
    return fs::exists(depPath(request, storeDir), ec);
}

bool DepHelpers::isDownloadedIn(const model::ComposableVersion& version, const fs::path& storeDir)
{
    const auto deps = getComposableDeps(version);
    if (deps.empty()) {
        return false;
    }
    for (const auto& dep : deps) {
        if (!depExists(dep, storeDir)) {
            return false;
        }
    }
    return true;
}

bool DepHelpers::isCompleteSceneFolder(const model::ComposableVersion& version, const fs::path& sceneFolder)
{
    std::error_code ec;
    if (!fs::exists(core::sceneBlendLocator(sceneFolder), ec)
        || !fs::exists(core::sceneManifestLocator(sceneFolder), ec)) {
        return false;
    }
    if (auto mesh = version.getBlendSceneEnvironmentMeshPath(sceneFolder); mesh && !fs::exists(*mesh, ec)) {
        logger.finest("environment scan not found @ " + core::toUtf8(*mesh));
        return false;
    }
    if (auto hdri = version.getBlendSceneHdriPath(sceneFolder); hdri && !fs::exists(*hdri, ec)) {
        logger.finest("hdri not found @ " + core::toUtf8(*hdri));
        return false;
    }
    return true;
}

fs::path DepHelpers::sceneLocation(core::ProviderContainer& container)
{
    // Read, not watched: the location is looked up at the moment of use.
    const auto location = container.read(core::sceneLocationControllerProvider);
    return core::pathFromUtf8(location->state().defaultSceneLocationPath());
}

QCoro::Task<bool> DepHelpers::composableVersionIsDownloaded(const model::ComposableVersion& version,
                                                            core::ProviderContainer& container)
{
    const fs::path store = container.read(core::foldersProvider)->depsPath();
    auto work = [version, store] { return isDownloadedIn(version, store); };
    co_return co_await core::runOnWorker(std::move(work));
}

QCoro::Task<bool> DepHelpers::composableVersionIsExtracted(const model::ComposableVersion& version,
                                                           core::ProviderContainer& container)
{
    auto folder = co_await getBlendSceneFolderByVersionUid(container, version.uid);
    if (!folder) {
        co_return false;
    }
    const fs::path found = *folder;
    auto work = [version, found] { return isCompleteSceneFolder(version, found); };
    co_return co_await core::runOnWorker(std::move(work));
}

QCoro::Task<std::optional<fs::path>> DepHelpers::getBlendSceneFolderByVersionUid(core::ProviderContainer& container,
                                                                                 std::string versionUid)
{
    const fs::path location = sceneLocation(container);
    const auto index = container.read(sceneFolderIndexProvider);
    co_return co_await index->findByVersionUid(location, std::move(versionUid));
}

QCoro::Task<std::optional<fs::path>> DepHelpers::getBlendSceneFolderByComposableUid(std::string composableUid,
                                                                                    core::ProviderContainer& container)
{
    const fs::path location = sceneLocation(container);
    const auto index = container.read(sceneFolderIndexProvider);
    co_return co_await index->findByComposableUid(location, std::move(composableUid));
}

QCoro::Task<std::int64_t> DepHelpers::getBlendSceneFolderMatchCountByVersionUid(core::ProviderContainer& container,
                                                                                std::string versionUid)
{
    const fs::path location = sceneLocation(container);
    const auto index = container.read(sceneFolderIndexProvider);
    co_return co_await index->countByVersionUid(location, std::move(versionUid));
}

fs::path DepHelpers::newBlenderSceneFolder(const model::Composable& composable, core::ProviderContainer& container)
{
    return sceneLocation(container) / core::pathFromUtf8(core::intialBlendSceneFolder(composable.name, composable.uid));
}

} // namespace qh::sync

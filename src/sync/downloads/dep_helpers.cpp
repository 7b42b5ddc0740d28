/*
 * Works out which files a composable version or a take needs, where each belongs in the dependency
 * store, and whether those files and the extracted scene folder are present. The get...Deps
 * functions turn model data into download requests; depPath and getExtractedDepPath map a checksum
 * to its place in the store, and the presence checks build on both. Functions that are given a
 * folder do their work on the calling thread. The coroutines taking a container look the folders
 * up first, and their presence checks run on a worker or through the scene folder index, which
 * finds scene folders by uid.
 */
#include "sync/downloads/dep_helpers.h"

#include "core/errors.h"
#include "core/files/checksums.h"
#include "core/files/content_names.h"
#include "core/files/file_name_sanitizer.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/provider.h"
#include "core/settings/scene_location_controller.h"
#include "core/settings/scene_location_state.h"
#include "model/ar_sky.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/take.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/scene_folder_index.h"

#include <functional>
#include <memory>
#include <system_error>

QH_LOGGER("DepHelpers");

namespace qh::sync {

namespace fs = std::filesystem;
using core::FileDownloadRequest;
using core::FileDownloadType;

// A sky without an HDR artifact needs no file, which gives an empty list and not an error. The
// trailing empty braces leave extractZipPath unset, since the file is used as it is.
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

// Lists the sky's HDR, the environment scan, the base archive and then the deltas in chain order.
// A version with all of these and two deltas gives five requests. The result is empty without a
// Blender scene or an archive chain, even if the version has a sky, and allInStore reads an empty
// list as not downloaded. Equal checksums are not merged here; the download controller does that.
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

// Of the version a take belongs to, only the sky's HDR counts for the take; the scene archives are
// left out.
std::vector<FileDownloadRequest> DepHelpers::getTakeCvDeps(const model::ComposableVersion& version)
{
    return version.arSky ? getARSkyDeps(*version.arSky) : std::vector<FileDownloadRequest>{};
}

namespace {

// One capture file of a take. Its checksum names the file in the store, so
// one that is not the base64 text of an MD5 digest refuses the whole set.
FileDownloadRequest takeFile(const model::Take& take, const char* what, std::string checksum, FileDownloadType type,
                             std::string url, core::Instant expire, std::optional<std::string> extractZipPath = {})
{
    // The exception passes through getTakeDeps, so its caller gets no list at all and not one that
    // silently lacks a file.
    if (!core::isValidChecksum(checksum)) {
        throw core::FormatError("t-" + std::to_string(take.id) + " " + what
                                + " checksum is not the base64 text of 16 bytes");
    }
    return FileDownloadRequest{std::move(checksum), type, std::move(url), expire, std::move(extractZipPath)};
}

// For fields that must accompany a download URL. The returned reference points into the optional
// passed in, so it is valid only as long as the take that holds it.
template <class T>
const T& required(const std::optional<T>& value, const model::Take& take, const char* field)
{
    if (!value) {
        throw core::ArgumentError("t-" + std::to_string(take.id) + " has a download URL without its " + field);
    }
    return *value;
}

// Returns the first match in list order and ignores later artifacts of the same type; null means
// there is none. The pointer goes into take.artifacts, so the take must outlive it.
template <class ArtifactType>
const model::TakeArtifact* firstArtifactOf(const model::Take& take)
{
    for (const auto& a : take.artifacts) {
        if (a.artifactType.is<ArtifactType>()) {
            return &a;
        }
    }
    return nullptr;
}

} // namespace

// A take is either a still or a video, and any other type gives an empty list. Two rules apply to
// partial data: frame data and backplate are skipped unless both URL and expiry are set, while a
// depth URL alone commits the take, so a missing checksum or expiry next to it throws. A bad
// checksum throws in either case.
std::vector<FileDownloadRequest> DepHelpers::getTakeDeps(const model::Take& take, const fs::path& storeDir)
{
    std::vector<FileDownloadRequest> deps;
    if (const auto* still = take.takeType.still()) {
        if (const auto* matte = firstArtifactOf<model::TakeArtifactTypeHumanMatteStill>(take)) {
            deps.push_back(takeFile(
                take, "human matte", matte->checksum, FileDownloadType::png, matte->downloadUrl, matte->downloadExpire));
        }
        // An absent URL or expiry means there is no such file to fetch; the checksum is not
        // optional here and is validated by takeFile.
        if (still->frameDataDownloadUrl && still->frameDataDownloadExpire) {
            deps.push_back(takeFile(take,
                                    "frame data",
                                    still->frameDataChecksum,
                                    FileDownloadType::json,
                                    *still->frameDataDownloadUrl,
                                    *still->frameDataDownloadExpire));
        }
        if (still->stillArBackplateDownloadUrl && still->stillArBackplateDownloadExpire) {
            deps.push_back(takeFile(take,
                                    "backplate",
                                    still->stillArBackplateChecksum,
                                    FileDownloadType::png,
                                    *still->stillArBackplateDownloadUrl,
                                    *still->stillArBackplateDownloadExpire));
        }
        // Only the URL decides. With a URL but no expiry, required throws an ArgumentError naming
        // the field, and the whole set is refused.
        if (still->stillArDepthDownloadUrl) {
            deps.push_back(
                takeFile(take,
                         "depth",
                         required(still->stillArDepthChecksum, take, "still_ar_depth_checksum"),
                         FileDownloadType::exr,
                         *still->stillArDepthDownloadUrl,
                         required(still->stillArDepthDownloadExpire, take, "still_ar_depth_download_expire")));
        }
        if (still->stillArHumanDepthDownloadUrl) {
            deps.push_back(takeFile(
                take,
                "human depth",
                required(still->stillArHumanDepthChecksum, take, "still_ar_human_depth_checksum"),
                FileDownloadType::exr,
                *still->stillArHumanDepthDownloadUrl,
                required(still->stillArHumanDepthDownloadExpire, take, "still_ar_human_depth_download_expire")));
        }
        // Ends the still branch here, so the video rules below never add to a still's list,
        // including an empty one.
        return deps;
    }
    const auto* video = take.takeType.video();
    if (video == nullptr) {
        return deps;
    }
    if (const auto* matte = firstArtifactOf<model::TakeArtifactTypeHumanMatteVideo>(take)) {
        deps.push_back(takeFile(
            take, "human matte", matte->checksum, FileDownloadType::mp4, matte->downloadUrl, matte->downloadExpire));
    }
    if (video->frameDataDownloadUrl && video->frameDataDownloadExpire) {
        deps.push_back(takeFile(take,
                                "frame data",
                                video->frameDataChecksum,
                                FileDownloadType::json,
                                *video->frameDataDownloadUrl,
                                *video->frameDataDownloadExpire));
    }
    if (video->videoArBackplateDownloadUrl && video->videoArBackplateDownloadExpire) {
        deps.push_back(takeFile(take,
                                "backplate",
                                video->videoArBackplateChecksum,
                                FileDownloadType::mp4,
                                *video->videoArBackplateDownloadUrl,
                                *video->videoArBackplateDownloadExpire));
    }
    // Mixes both rules: without a URL or an expiry the audio is skipped, but with both present a
    // missing checksum throws.
    if (video->videoArAudioDownloadUrl && video->videoArAudioDownloadExpire) {
        deps.push_back(takeFile(take,
                                "audio",
                                required(video->videoArAudioChecksum, take, "video_ar_audio_checksum"),
                                FileDownloadType::wav,
                                *video->videoArAudioDownloadUrl,
                                *video->videoArAudioDownloadExpire));
    }
    // Video depth arrives as a zip archive, where a still has a single EXR file. The request also
    // carries the folder the archive is to be unpacked into, named by the same checksum;
    // isTakeDownloadedIn later looks for that folder. The field names are passed in only for the
    // error text.
    auto depthArchive = [&](const char* what,
                            const std::optional<std::string>& url,
                            const std::optional<std::string>& checksum,
                            const std::optional<core::Instant>& expire,
                            const char* checksumField,
                            const char* expireField) {
        if (!url) {
            return;
        }
        const std::string& sum = required(checksum, take, checksumField);
        const core::Instant& until = required(expire, take, expireField);
        // Validated before a folder is named by it.
        auto request = takeFile(take, what, sum, FileDownloadType::zip, *url, until);
        request.extractZipPath = core::toUtf8(getExtractedDepPath(sum, storeDir));
        deps.push_back(std::move(request));
    };
    depthArchive("depth",
                 video->videoArDepthDownloadUrl,
                 video->videoArDepthChecksum,
                 video->videoArDepthDownloadExpire,
                 "video_ar_depth_checksum",
                 "video_ar_depth_download_expire");
    depthArchive("human depth",
                 video->videoArHumanDepthDownloadUrl,
                 video->videoArHumanDepthChecksum,
                 video->videoArHumanDepthDownloadExpire,
                 "video_ar_human_depth_checksum",
                 "video_ar_human_depth_download_expire");
    return deps;
}

// Tests presence only and hashes nothing. A null version skips the sky check. Exceptions from
// getTakeDeps are not caught, so a take with a malformed checksum throws here and does not count
// as missing.
bool DepHelpers::isTakeDownloadedIn(const model::Take& take, const model::ComposableVersion* version,
                                    const fs::path& storeDir)
{
    if (version != nullptr) {
        for (const auto& dep : getTakeCvDeps(*version)) {
            if (!depExists(dep, storeDir)) {
                return false;
            }
        }
    }
    const bool video = take.takeType.video() != nullptr;
    // An unknown take type has an empty dependency list, which the loop below would pass as
    // complete, so it is refused first.
    if (!video && take.takeType.still() == nullptr) {
        return false;
    }
    std::error_code ec;
    for (const auto& dep : getTakeDeps(take, storeDir)) {
        if (!depExists(dep, storeDir)) {
            logger.finer(std::string(video ? "video" : "still") + " take dep not found: " + dep.checksum
                         + std::string(core::getExtension(dep.fileType)));
            return false;
        }
        // For an archive the zip alone is not enough: its unpacked folder must exist too. A video
        // whose depth zip is stored but not yet unpacked counts as not downloaded. The error code
        // makes an unreadable path count as missing.
        if (video && dep.fileType == FileDownloadType::zip
            && !fs::is_directory(getExtractedDepPath(dep.checksum, storeDir), ec)) {
            return false;
        }
    }
    return true;
}

// Looks up the store folder and defers to the overload above. It has no wait of its own, and an
// exception from the list reaches the caller that awaits the task.
QCoro::Task<std::vector<FileDownloadRequest>> DepHelpers::getTakeDeps(const model::Take& take,
                                                                      core::ProviderContainer& container)
{
    const fs::path store = container.read(core::foldersProvider)->depsPath();
    co_return getTakeDeps(take, store);
}

QCoro::Task<bool> DepHelpers::takeIsDownloaded(const model::Take& take, std::optional<model::ComposableVersion> version,
                                               core::ProviderContainer& container)
{
    const fs::path store = container.read(core::foldersProvider)->depsPath();
    // The worker gets its own copies of the take and the version. The pointer passed on refers to
    // the lambda's copy, which lives as long as the call, and is null if no version was given.
    auto work = [take, version = std::move(version), store] {
        return isTakeDownloadedIn(take, version ? &*version : nullptr, store);
    };
    co_return co_await core::runOnWorker(std::move(work));
}

// The extension is part of the name, so one checksum requested as glb and as hdr gives two
// separate store files.
fs::path DepHelpers::depPath(const FileDownloadRequest& request, const fs::path& storeDir)
{
    return core::checksumToFilePath(request.checksum, storeDir, core::getExtension(request.fileType));
}

fs::path DepHelpers::getExtractedDepPath(std::string_view checksum, const fs::path& storeDir)
{
    return core::checksumToFileDirectory(checksum, storeDir);
}

// The error code overload returns false when the path cannot be examined, where the plain one
// would throw. Existence is all it tells; the content is compared with the checksum when a
// download is prepared.
bool DepHelpers::depExists(const FileDownloadRequest& request, const fs::path& storeDir)
{
    std::error_code ec;
    return fs::exists(depPath(request, storeDir), ec);
}

namespace {

// The checks below on what they need of the version, worked out before the
// hop to the worker: a copy of the whole version for each hop cost more than
// the checks themselves.

bool allInStore(const std::vector<core::FileDownloadRequest>& deps, const fs::path& storeDir)
{
    // An empty list means there is no Blender scene or no archive chain yet. Without this test the
    // loop would find nothing missing and report such a version as downloaded.
    if (deps.empty()) {
        return false;
    }
    for (const auto& dep : deps) {
        if (!DepHelpers::depExists(dep, storeDir)) {
            return false;
        }
    }
    return true;
}

// The blend file and the manifest are needed in every case. An empty mesh or hdri means that the
// version has none, so nothing is looked for; a path that is set must exist. Paths that cannot be
// examined count as missing.
bool completeSceneFolder(const fs::path& sceneFolder, const std::optional<fs::path>& mesh,
                         const std::optional<fs::path>& hdri)
{
    std::error_code ec;
    if (!fs::exists(core::sceneBlendLocator(sceneFolder), ec)
        || !fs::exists(core::sceneManifestLocator(sceneFolder), ec)) {
        return false;
    }
    if (mesh && !fs::exists(*mesh, ec)) {
        logger.finest("environment scan not found @ " + core::toUtf8(*mesh));
        return false;
    }
    if (hdri && !fs::exists(*hdri, ec)) {
        logger.finest("hdri not found @ " + core::toUtf8(*hdri));
        return false;
    }
    return true;
}

} // namespace

// Touches the disk on the calling thread; composableVersionIsDownloaded makes the same check on a
// worker.
bool DepHelpers::isDownloadedIn(const model::ComposableVersion& version, const fs::path& storeDir)
{
    return allInStore(getComposableDeps(version), storeDir);
}

bool DepHelpers::isCompleteSceneFolder(const model::ComposableVersion& version, const fs::path& sceneFolder)
{
    return completeSceneFolder(
        sceneFolder, version.getBlendSceneEnvironmentMeshPath(sceneFolder), version.getBlendSceneHdriPath(sceneFolder));
}

// The completeness checks below catch SceneLocationUnavailable and turn it into an answer. The
// folder lookups and newBlenderSceneFolder do not, so there it reaches their callers.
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
    // The dependency list is built here, before the first wait, so the worker needs only the
    // requests and the store path, and the version reference is not used after the hop begins.
    auto work = [deps = getComposableDeps(version), store] { return allInStore(deps, store); };
    co_return co_await core::runOnWorker(std::move(work));
}

namespace {

void warnUnusableLocation(const model::ComposableVersion& version, const std::exception& e)
{
    logger.warning("cv-" + std::to_string(version.id)
                   + " counted as not extracted, the scene location cannot be used: " + e.what());
}

} // namespace

// Has three outcomes: true for a complete folder, false for a missing or incomplete one, and
// nullopt if the scene location cannot be used. Callers that need to tell "not extracted" from
// "cannot know" use this one and not composableVersionIsExtracted.
QCoro::Task<std::optional<bool>> DepHelpers::sceneFolderComplete(const model::ComposableVersion& version,
                                                                 core::ProviderContainer& container)
{
    try {
        const fs::path location = sceneLocation(container);
        const auto index = container.read(sceneFolderIndexProvider);
        // The paths are taken from the version here; only they go to the worker.
        auto check = [&version](const fs::path& found) -> std::function<bool()> {
            return [found,
                    mesh = version.getBlendSceneEnvironmentMeshPath(found),
                    hdri = version.getBlendSceneHdriPath(found)] { return completeSceneFolder(found, mesh, hdri); };
        };
        const std::optional<bool> complete = co_await index->checkByVersionUid(location, version.uid, std::move(check));
        // An empty result means that no scene folder was found for the uid, which counts as not
        // extracted.
        co_return complete.value_or(false);
    } catch (const core::SceneLocationUnavailable& e) {
        warnUnusableLocation(version, e);
    }
    co_return std::nullopt;
}

QCoro::Task<bool> DepHelpers::composableVersionIsExtracted(const model::ComposableVersion& version,
                                                           core::ProviderContainer& container)
{
    const std::optional<bool> complete = co_await sceneFolderComplete(version, container);
    co_return complete.value_or(false);
}

// Gives extracted first and downloaded second. Both are answered in the folder check's single
// worker hop where a folder exists; otherwise the store is asked in a hop of its own. With all
// files stored but no scene folder the result is (false, true).
QCoro::Task<std::pair<bool, bool>>
DepHelpers::composableVersionIsExtractedAndDownloaded(const model::ComposableVersion& version,
                                                      core::ProviderContainer& container)
{
    const fs::path store = container.read(core::foldersProvider)->depsPath();
    auto inStore = [deps = getComposableDeps(version), store] { return allInStore(deps, store); };
    std::optional<fs::path> location;
    try {
        location = sceneLocation(container);
    } catch (const core::SceneLocationUnavailable& e) {
        warnUnusableLocation(version, e);
    }
    // The fallback waits for the worker, and C++ does not allow co_await inside a catch handler,
    // so the handler only logs and the empty location is dealt with here.
    if (!location) {
        const bool inStoreOnly = co_await core::runOnWorker(std::move(inStore));
        co_return std::make_pair(false, inStoreOnly);
    }
    const auto index = container.read(sceneFolderIndexProvider);
    // Set by the folder's check on the worker, right after it; read here once
    // that hop has ended.
    auto downloaded = std::make_shared<std::optional<bool>>();
    auto check = [&version, inStore, downloaded](const fs::path& found) -> std::function<bool()> {
        return [found,
                mesh = version.getBlendSceneEnvironmentMeshPath(found),
                hdri = version.getBlendSceneHdriPath(found),
                inStore,
                downloaded] {
            // Both tests always run, the folder's first. The store's answer is recorded even for
            // an incomplete folder, so it never has to be asked for again.
            const bool complete = completeSceneFolder(found, mesh, hdri);
            *downloaded = inStore();
            return complete;
        };
    };
    std::optional<bool> complete;
    // The location can also turn out unusable during the lookup. complete then stays empty and
    // counts as not extracted, while the store is still checked below if the folder check did not
    // get that far.
    try {
        complete = co_await index->checkByVersionUid(*location, version.uid, std::move(check));
    } catch (const core::SceneLocationUnavailable& e) {
        warnUnusableLocation(version, e);
    }
    if (!downloaded->has_value()) {
        // No scene folder: only the store is left to ask.
        auto work = inStore;
        *downloaded = co_await core::runOnWorker(std::move(work));
    }
    // The first star opens the shared pointer, the second the optional, which has a value on every
    // path by now: from the folder check or from the block above.
    co_return std::make_pair(complete.value_or(false), **downloaded);
}

// Looks the folder up through the index at the current scene location. The uid is taken by value
// because the task may outlive the caller's string.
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

// Gives the number of folders the index matches to the uid, for callers to whom it matters whether
// there is more than one.
QCoro::Task<std::int64_t> DepHelpers::getBlendSceneFolderMatchCountByVersionUid(core::ProviderContainer& container,
                                                                                std::string versionUid)
{
    const fs::path location = sceneLocation(container);
    const auto index = container.read(sceneFolderIndexProvider);
    co_return co_await index->countByVersionUid(location, std::move(versionUid));
}

// Only composes the path; no folder is created here. The name depends on the location as well,
// since a longer location leaves less room for it.
fs::path DepHelpers::newBlenderSceneFolder(const model::Composable& composable, core::ProviderContainer& container)
{
    const fs::path location = sceneLocation(container);
    return location / core::pathFromUtf8(newSceneFolderName(location, composable.name, composable.uid));
}

std::string DepHelpers::newSceneFolderName(const fs::path& location, std::string_view name, std::string_view uid)
{
    // Windows without long-path support takes paths of MAX_PATH (260) UTF-16
    // units with their terminating zero. A new scene folder is filled under
    // its temporary name, and the deepest file the app writes in it is a
    // capture copy on its way there:
    // "/environment_captures/.<32 hex digits>[Quorvel].glb.<uuid>.part".
    constexpr int kMaxPathUnits = 259;
    // The terms are the slash, "environment_captures", the next slash, the 32 hex digits, the
    // bracketed tag and ".glb", 67 units together. The leading dot and the ".<uuid>.part" ending
    // are in kTemporarySiblingExtraUnits.
    constexpr int kDeepestOwnFile = 1 + 20 + 1 + 32 + 9 + 4 + kTemporarySiblingExtraUnits;
    // Measured in UTF-16 units, as the Windows limit is. A character outside the basic plane
    // counts as two here, though it takes four bytes in UTF-8.
    const int location16 = static_cast<int>(core::toQString(location).size());
    // The temporary extra is taken off twice in all: once here for the folder's own temporary name
    // and once within kDeepestOwnFile for the file being copied. The single 1 is the separator
    // after the location. A location of 40 units leaves 259 - 40 - 1 - 67 = 151, less twice that
    // extra.
    const int room = kMaxPathUnits - location16 - 1 - kTemporarySiblingExtraUnits - kDeepestOwnFile;
    // Shortened on every OS, so a folder is named alike everywhere.
    return core::shortenFileName(core::intialBlendSceneFolder(name, uid), room);
}

} // namespace qh::sync

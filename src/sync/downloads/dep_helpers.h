#pragma once
// The dependency sets of composable versions and where their files live.
//
// The set of a Blender scene version is its sky HDR, its environment mesh,
// the compressed base archive and the deltas in the order they apply; every
// other version needs nothing. A file counts as present in the store when a
// file of its content name exists (its size and bytes are not looked at:
// the download verifies what it moves in, and nothing else writes there).
//
// The asynchronous checks run their file work on a worker thread, never on
// the UI thread; the plain path builders touch no file.

#include "core/files/file_download_request.h"
#include "model/composable_version.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh::core {
class ProviderContainer;
}

namespace qh::model {
struct ARSky;
struct Composable;
struct ComposableEnvironmentScan;
struct ComposableVersion;
struct Take;
} // namespace qh::model

namespace qh::sync {

class DepHelpers {
public:
    DepHelpers() = delete;

    // Built anew on each call; nothing is fetched, tested or de-duplicated.
    static std::vector<core::FileDownloadRequest> getComposableDeps(const model::ComposableVersion& version);
    // The sky's first HDR image, or nothing.
    static std::vector<core::FileDownloadRequest> getARSkyDeps(const model::ARSky& sky);
    static std::vector<core::FileDownloadRequest> getEnvironmentDeps(const model::ComposableEnvironmentScan& scan);
    // What a take of the version needs of it: the version's sky image.
    static std::vector<core::FileDownloadRequest> getTakeCvDeps(const model::ComposableVersion& version);

    // The capture files of a take, in the order the add-ons read them: the
    // human matte, the frame data, the backplate (and a video's audio), the
    // depth and the human depth, each where the take has it; a video's depth
    // archives carry the folder they are unpacked into. Placeholder and
    // unknown takes need nothing. A depth URL without its checksum or
    // expiry, or an audio URL without its checksum, fails with
    // core::ArgumentError; a checksum that is not the base64 text of 16
    // bytes with core::FormatError, so no file is named by it.
    static std::vector<core::FileDownloadRequest> getTakeDeps(const model::Take& take,
                                                              const std::filesystem::path& storeDir);
    // Every capture file (and, when a version is given, its sky image) is in
    // the store, and every depth archive of a video take is unpacked.
    // Placeholder and unknown takes are never downloaded. Blocking.
    static bool isTakeDownloadedIn(const model::Take& take, const model::ComposableVersion* version,
                                   const std::filesystem::path& storeDir);

    // <store>/<hex>[Quorvel]<extension>. Throws core::FormatError for a
    // malformed checksum, so no path is built from one.
    static std::filesystem::path depPath(const core::FileDownloadRequest& request,
                                         const std::filesystem::path& storeDir);
    // <store>/<hex>: the folder a ZIP dependency is unpacked into.
    static std::filesystem::path getExtractedDepPath(std::string_view checksum, const std::filesystem::path& storeDir);

    // Blocking forms, for work already on a worker thread.
    static bool depExists(const core::FileDownloadRequest& request, const std::filesystem::path& storeDir);
    // Every file of a non-empty set is in the store; an empty set is never downloaded.
    static bool isDownloadedIn(const model::ComposableVersion& version, const std::filesystem::path& storeDir);
    // The scene folder holds the scene, the manifest and the capture copies.
    static bool isCompleteSceneFolder(const model::ComposableVersion& version,
                                      const std::filesystem::path& sceneFolder);

    // The same questions through the run's providers (the store of
    // foldersProvider, the scene location of sceneLocationControllerProvider).
    static QCoro::Task<bool> composableVersionIsDownloaded(const model::ComposableVersion& version,
                                                           core::ProviderContainer& container);
    static QCoro::Task<std::vector<core::FileDownloadRequest>> getTakeDeps(const model::Take& take,
                                                                           core::ProviderContainer& container);
    static QCoro::Task<bool> takeIsDownloaded(const model::Take& take, std::optional<model::ComposableVersion> version,
                                              core::ProviderContainer& container);
    // A scene location that cannot be used (not known yet, not found, not
    // listable: a drive unplugged, a share gone) counts as not extracted, with
    // a warning: what only asks about the folder goes on, and the actions that
    // need the folder fail with the location's error themselves.
    static QCoro::Task<bool> composableVersionIsExtracted(const model::ComposableVersion& version,
                                                          core::ProviderContainer& container);
    // The same check, with none (and the warning) when the location cannot be used.
    static QCoro::Task<std::optional<bool>> sceneFolderComplete(const model::ComposableVersion& version,
                                                                core::ProviderContainer& container);
    // Both answers (extracted, downloaded), the folder asked about first; one
    // hop to the worker when the scene folder is known. The location counts
    // as above.
    static QCoro::Task<std::pair<bool, bool>>
    composableVersionIsExtractedAndDownloaded(const model::ComposableVersion& version,
                                              core::ProviderContainer& container);

    // The scene folder whose manifest names the version (or the composable);
    // the first in listing order when several do.
    static QCoro::Task<std::optional<std::filesystem::path>>
    getBlendSceneFolderByVersionUid(core::ProviderContainer& container, std::string versionUid);
    static QCoro::Task<std::optional<std::filesystem::path>>
    getBlendSceneFolderByComposableUid(std::string composableUid, core::ProviderContainer& container);
    static QCoro::Task<std::int64_t> getBlendSceneFolderMatchCountByVersionUid(core::ProviderContainer& container,
                                                                               std::string versionUid);

    // The scene location joined with the new-folder name of the composable;
    // neither created nor tested.
    static std::filesystem::path newBlenderSceneFolder(const model::Composable& composable,
                                                       core::ProviderContainer& container);
    // The new-folder name of a composable in `location`: `intialBlendSceneFolder`,
    // shortened (core::shortenFileName) where the folder's temporary name and
    // the app's own files in it would pass MAX_PATH, so the first extraction
    // works also where Windows' long-path support is off.
    static std::string newSceneFolderName(const std::filesystem::path& location, std::string_view name,
                                          std::string_view uid);

    // The folder of the scene location state; throws core::SceneLocationUnavailable
    // ("Scene location not initialized", "Scene location not found").
    static std::filesystem::path sceneLocation(core::ProviderContainer& container);
};

} // namespace qh::sync

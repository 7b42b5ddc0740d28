#pragma once
// Turns a downloaded Blender scene version into its scene folder: the final
// archive rebuilt, unpacked into the folder whose manifest names the version
// (or a new one), the manifest written and the captures copied beside the
// scene. Files already in the folder, the user's changes among them, stay as
// they are; only missing files are written.

#include "core/provider.h"

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace qh::model {
struct Composable;
struct ComposableVersion;
} // namespace qh::model

namespace qh::sync {

// The provider container went while an extraction awaited: it stops there,
// having read nothing more of it (the app is closing; nothing is left to
// show an outcome).
struct ExtractionAbandoned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SceneExtraction {
public:
    SceneExtraction() = delete;

    using ComposableFetch = std::function<QCoro::Task<model::Composable>()>;

    // Everything of an extraction after its state was set to extracting, up
    // to the check that the folder is complete. Answers the scene folder.
    // Fails with the texts the version's failure shows ("composable version
    // is not downloaded", "unhandled <type>", "blend final checksum not
    // found", "failed to compact", "checksum mismatch ...", the capture
    // errors, "composable version was unsuccessful") or a file-system error.
    // The composable is fetched only once the version passed its own checks,
    // so an offline extraction of a version without files says so.
    static QCoro::Task<std::filesystem::path> extractBlenderScene(core::ProviderContainer& container,
                                                                  model::ComposableVersion version,
                                                                  ComposableFetch fetchComposable);

    // A new scene folder on its way: its temporary name beside `wanted`
    // (".<name>.<uuid>.part"), known to this run as one being filled while
    // the object lives.
    class UnpackingFolder {
    public:
        explicit UnpackingFolder(std::filesystem::path wanted);
        ~UnpackingFolder();
        UnpackingFolder(const UnpackingFolder&) = delete;
        UnpackingFolder& operator=(const UnpackingFolder&) = delete;
        const std::filesystem::path& wanted() const { return m_wanted; }
        const std::filesystem::path& path() const { return m_path; }

    private:
        std::filesystem::path m_wanted;
        std::filesystem::path m_path;
    };

    // Creates the folder's temporary name, after removing the temporary
    // scene folders that no extraction of this run is filling (left by a run
    // that was cut short). Blocking; throws core::FileSystemError.
    static void startSceneFolder(const UnpackingFolder& folder);

    // Renames the filled folder to `wanted`, else, when that name is taken,
    // to its sibling named with "_" and the local date and time (to the
    // millisecond, in a form every file system takes), and answers the name.
    // Names are taken one at a time, so two extractions never share one. The
    // suffix stays whole within the file-name length limit: a long name is
    // shortened for it. Blocking; throws core::FileSystemError.
    static std::filesystem::path placeSceneFolder(const std::filesystem::path& filled,
                                                  const std::filesystem::path& wanted);

    // Removes the temporary files that a cut-short extraction left anywhere
    // in the scene folder. Blocking.
    static void removeStaleTemporaries(const std::filesystem::path& sceneFolder);

    // Writes the manifest through a temporary name, replacing one that is there. Blocking.
    static void writeManifest(const std::filesystem::path& sceneFolder, const std::string& composableUid,
                              const std::string& versionUid);

    // Copies the environment mesh and the sky image from the store into the
    // scene folder, leaving copies already there untouched. Blocking.
    static void copyCaptures(const model::ComposableVersion& version, const std::filesystem::path& storeDir,
                             const std::filesystem::path& sceneFolder);
};

} // namespace qh::sync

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

    // Creates and answers a new folder of `wanted`'s name: `wanted` itself,
    // else its sibling named with "_" and the local date and time (to the
    // millisecond, in a form every file system takes). The folder is taken
    // by its creation, so two extractions never share one. The suffix stays
    // whole within the file-name length limit: a long name is shortened for
    // it. Blocking; throws core::FileSystemError when no folder can be made.
    static std::filesystem::path takeSceneFolder(const std::filesystem::path& wanted);

    // Writes the manifest through a temporary name, replacing one that is there. Blocking.
    static void writeManifest(const std::filesystem::path& sceneFolder, const std::string& composableUid,
                              const std::string& versionUid);

    // Copies the environment mesh and the sky image from the store into the
    // scene folder, leaving copies already there untouched. Blocking.
    static void copyCaptures(const model::ComposableVersion& version, const std::filesystem::path& storeDir,
                             const std::filesystem::path& sceneFolder);
};

} // namespace qh::sync

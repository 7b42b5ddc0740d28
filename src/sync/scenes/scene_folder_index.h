#pragma once
// Finds the scene folders under the scene location by their manifests
// ("scene.yaml" in any sub-folder), and remembers what it found.
//
// A full scan lists and parses every manifest below the location, so it runs
// on a worker thread. Its result (version uid -> folder and composable uid ->
// folder, the first in listing order for each uid) is kept: a later look-up of
// a known uid only reads that folder's manifest again, and scans the whole
// location only when the manifest no longer names the uid. The scene views
// look a composable up on every state change of the version they show, so
// that look-up must not cost a scan each time. Everything is forgotten when
// the scene location changes. An unreadable or malformed manifest is logged
// and skipped, never fatal.

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/scene_file.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qh::sync {

class SceneFolderIndex {
public:
    struct Manifest {
        std::filesystem::path folder; // the folder that holds the manifest
        model::SceneFile file;
    };
    struct Scan {
        std::vector<Manifest> manifests; // parsed ones, in listing order
        std::size_t listed = 0;          // manifest files found, parsed or not
    };

    // Called with each sub-folder before it is listed (tests change the tree there).
    using FolderVisit = std::function<void(const std::filesystem::path& folder)>;
    // Blocking. Throws core::SceneLocationUnavailable when the location cannot
    // be listed; a sub-folder that cannot be listed is left out, and the scan
    // goes on with the rest. Folders still being unpacked under a temporary
    // name are left out too.
    static Scan scan(const std::filesystem::path& location, const FolderVisit& entering = {});
    // Blocking. None (with a warning) for a file that cannot be read or parsed.
    static std::optional<model::SceneFile> readManifest(const std::filesystem::path& manifestFile);

    QCoro::Task<std::optional<std::filesystem::path>> findByVersionUid(std::filesystem::path location,
                                                                       std::string versionUid);
    QCoro::Task<std::optional<std::filesystem::path>> findByComposableUid(std::filesystem::path location,
                                                                          std::string composableUid);
    // Given the folder, a check for the worker (made on the calling thread).
    using FolderCheck = std::function<std::function<bool()>(const std::filesystem::path& folder)>;
    // findByVersionUid, then the check on the folder found; none when there is
    // no folder. A known folder's manifest is read and the check run in the
    // same hop to the worker.
    QCoro::Task<std::optional<bool>> checkByVersionUid(std::filesystem::path location, std::string versionUid,
                                                       FolderCheck check);
    // Always scans.
    QCoro::Task<std::int64_t> countByVersionUid(std::filesystem::path location, std::string versionUid);

    // Records a folder this run has just written a manifest into.
    void remember(const std::filesystem::path& location, const std::string& versionUid,
                  const std::filesystem::path& folder);

    // Full scans run so far (for tests of the remembering).
    std::int64_t scanCount() const { return m_scans; }

    // The container lets go of the index: a look-up still waiting on the
    // worker answers what it finds but remembers nothing more.
    void dispose();

private:
    QCoro::Task<Scan> scanOnWorker(std::filesystem::path location);
    static QCoro::Task<Scan> scanInBackground(std::filesystem::path location);
    void resetFor(const std::filesystem::path& location);
    // Remembers the first folder of every uid the scan found.
    void learn(const Scan& scan);

    std::filesystem::path m_location;
    std::map<std::string, std::filesystem::path> m_byVersion;
    std::map<std::string, std::filesystem::path> m_byComposable;
    std::int64_t m_scans = 0;
    core::AliveToken m_alive;
};

// Kept alive: what it remembers is worth keeping for the run.
extern const core::Provider<SceneFolderIndex> sceneFolderIndexProvider;

} // namespace qh::sync

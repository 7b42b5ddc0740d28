#pragma once
// A scene saved in Blender becomes a new version: the scene folder is packed
// into a tar, a delta from the version's final archive to that tar is built
// and stored, uploaded through an upload slot, and posted as the version's
// update, whose answer is the new version. The version's holder shows the
// steps (buildingDelta, updating) and they are pushed to the add-ons of the
// composable.
//
// Saves of one version never interleave: a save that arrives while one runs
// waits for it. One save waits per saved folder (two Blenders may have two
// folders of the composable open): a further save of a folder replaces that
// folder's waiting one, since only the folder's newest content matters.
//
// The work outlives the holder: after disposal no state is set, but the
// upload, the update, the cache write and the pushes still happen.

#include "core/date_time.h"
#include "core/provider.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "sync/holders/composable_version_state.h"
#include "sync/holders/version_holder_port.h"

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::sync {

struct SceneSaveRequest {
    std::string finalChecksum; // of the version the scene was built from
    model::Composable composable;
    model::ComposableVersion version;
    // The file Blender saved. Its folder is packed when that folder's
    // manifest names the composable; otherwise the first folder that does.
    std::optional<std::filesystem::path> savedFile;
};

class SceneSave {
public:
    // Never fails with an exception of the save: every failure ends in the
    // holder's synced state with a building failure, pushed to the add-ons.
    static QCoro::Task<void> updateBlendScene(core::ProviderContainer& container,
                                              std::shared_ptr<VersionHolderPort> host, SceneSaveRequest request);

    // Requests a slot for the delta, uploads it, posts the version update and
    // writes the new version to the cache; answers the new version. Fails
    // with the error that ended it, after setting an update failure.
    static QCoro::Task<model::ComposableVersion>
    updateComposableVersion(core::ProviderContainer& container, std::shared_ptr<VersionHolderPort> host,
                            ComposableVersionState::Synced start, model::Composable composable,
                            std::string deltaChecksum, std::filesystem::path deltaPath, std::string newFinalChecksum);

    // The scene folder a save packs (see SceneSaveRequest::savedFile).
    static QCoro::Task<std::optional<std::filesystem::path>>
    sceneFolderFor(core::ProviderContainer& container, std::string composableUid,
                   std::optional<std::filesystem::path> savedFile);
};

// The saves running and waiting, per version id.
class SceneSaveRuns {
public:
    // True when the save may run now; otherwise it waits, in place of an
    // earlier waiting save of the same folder, and the running save takes it up.
    bool enter(std::int64_t versionId, SceneSaveRequest request);
    // The running save ends: the waiting request to run next (the oldest
    // waiting folder), if any.
    std::optional<SceneSaveRequest> leave(std::int64_t versionId);

private:
    struct Run {
        std::vector<SceneSaveRequest> waiting; // one per saved folder, oldest first
    };
    std::map<std::int64_t, Run> m_running;
};

extern const core::Provider<SceneSaveRuns> sceneSaveRunsProvider;

} // namespace qh::sync

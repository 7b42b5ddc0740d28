#pragma once
// The holder of one composable version: the entity kit's holder with the
// version's traits. Beyond the shared rules (entity_holder.h) a version's
// synced state carries its file checks (downloaded, extracted), a load that
// settles starts the automatic download and extraction check, a fetch or
// live update leaves a running operation alone, and a live update still
// pushes the version to the add-ons when its holder is gone.

#include "backend/rest/service_clients.h"
#include "core/provider.h"
#include "entity/entity_holder.h"
#include "model/composable.h"
#include "model/composable_version.h"
#include "model/splat.h"
#include "sync/holders/composable_version_state.h"
#include "sync/holders/version_holder_port.h"
#include "sync/holders/version_hooks.h"
#include "sync/scenes/scene_tar.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::core {
class Logger;
}

namespace qh::sync {

extern const core::Provider<EntityQueues> composableVersionQueuesProvider;

struct ComposableVersionTraits
    : entity::TraitDefaults<model::ComposableVersion, ComposableVersionState, ComposableVersionStateController> {

    static constexpr const char* kTextPrefix = "cv-";
    static constexpr const char* kRecordName = "composable version";
    static constexpr const char* kParseFailureName = "composable";
    static constexpr bool kSyncedSkipsCacheFeed = true;
    static constexpr bool kSpacesWholeLoad = true;
    using Client = backend::ComposableApiClient;
    static constexpr const core::Provider<Client>* kClient = &backend::composableApiClientProvider;
    static constexpr auto kFetch = &Client::getComposableVersionV2;
    static constexpr auto kFetchWs = &Client::getComposableVersionWsV2;

    static const core::Logger& log();
    static constexpr const core::Provider<EntityQueues>* kQueues = &composableVersionQueuesProvider;
    static constexpr auto kTable = &cache::CacheDatabase::composableVersionWrappers;

    // synced(version, source, now, downloaded, extracted): the two file
    // checks are awaited (extracted first) before the load time is taken.
    static QCoro::Task<State::Synced> synced(Ref ref, Data data, LoadSource source);
    // Starts the automatic download and extraction check (not awaited).
    static void settled(const Ref& ref, State::Synced synced);
    // A version that is not downloaded and one of whose file URLs expired.
    static QCoro::Task<bool> extraRefresh(Ref ref, Data data);
    // A cache-first refresh while not synced asks for a push instead.
    static FetchTable fetchTable(const LoadBehaviour& behaviour);
    static bool operationRunning(const State& state) { return state.isOperationRunning(); }

    static QCoro::Task<void> applyFetched(Ref ref, Data data, bool autoDownload);
    static QCoro::Task<void> applyDelta(Ref ref, Data data);
    static QCoro::Task<void> applyFull(Ref ref, Data data);
};

class ComposableVersionStateController final : public entity::EntityHolder<ComposableVersionTraits> {
    Q_OBJECT
public:
    ComposableVersionStateController(core::ProviderContainer& container, std::int64_t id);

    // Download finished / rebuild and unpack: done by the download side.
    QCoro::Task<void> onDownloaded();
    QCoro::Task<void> extract();

    // A scene saved in Blender becomes the next version (scenes/scene_save.h).
    // finalChecksum is the one of `version`, the version the scene was built
    // from; savedFile, when known, is the file Blender saved. Never fails with
    // the save's own errors: they end in the state as a building failure.
    QCoro::Task<void> updateBlendScene(std::string finalChecksum, model::Composable composable,
                                       model::ComposableVersion version,
                                       std::optional<std::filesystem::path> savedFile = std::nullopt);
    QCoro::Task<model::ComposableVersion>
    updateComposableVersion(ComposableVersionState::Synced start, model::Composable composable,
                            std::string deltaChecksum, std::filesystem::path deltaPath, std::string newFinalChecksum);
    // The scene tar of a folder (scenes/scene_tar.h), on a worker; answers its MD5.
    static QCoro::Task<std::string> createTar(std::filesystem::path folder, std::filesystem::path output);
    static std::vector<SceneTarEntry> findEntries(const std::filesystem::path& folder);

    // The version actions (holders/version_actions.h).
    QCoro::Task<model::ComposableVersion> retryComposableVersion(model::ComposableVersion shown);
    QCoro::Task<model::ComposableVersion> cancelComposableVersion(model::ComposableVersion shown);
    QCoro::Task<model::ComposableVersion> convertStandardScene();
    QCoro::Task<model::Splat> generateSplat(std::string composableUid);
    QCoro::Task<model::Splat> regenerateSplat(std::string composableUid, bool rerender = false);

    // This holder as long actions see it; usable after it is disposed.
    std::shared_ptr<VersionHolderPort> port() const;

    static QCoro::Task<ComposableVersionState::Synced>
    evaluatedSynced(core::ProviderContainer& container, model::ComposableVersion version, LoadSource source);
};

extern const core::FamilyProvider<ComposableVersionStateController, std::int64_t>
    composableVersionStateControllerProvider;

} // namespace qh::sync

extern template class qh::entity::EntityHolder<qh::sync::ComposableVersionTraits>;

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
#include "model/composable_version.h"
#include "sync/holders/composable_version_state.h"
#include "sync/holders/version_hooks.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>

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

    static QCoro::Task<ComposableVersionState::Synced>
    evaluatedSynced(core::ProviderContainer& container, model::ComposableVersion version, LoadSource source);
};

extern const core::FamilyProvider<ComposableVersionStateController, std::int64_t>
    composableVersionStateControllerProvider;

} // namespace qh::sync

extern template class qh::entity::EntityHolder<qh::sync::ComposableVersionTraits>;

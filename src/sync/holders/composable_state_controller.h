#pragma once
// The holder of one composable: the entity kit's holder (load under a
// LoadBehaviour, REST and channel fetches, live full and delta updates, the
// cache writes) with the composable's traits, plus the rename,
// reset-to-version and delete calls.

#include "backend/rest/service_clients.h"
#include "core/provider.h"
#include "entity/entity_holder.h"
#include "model/composable.h"
#include "sync/holders/composable_state.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

namespace qh::core {
class Logger;
}

namespace qh::sync {

class ComposableStateController;
using ComposableHolderRef = entity::HolderRef<ComposableStateController>;

extern const core::Provider<EntityQueues> composableQueuesProvider;

struct ComposableTraits : entity::TraitDefaults<model::Composable, ComposableState, ComposableStateController> {
    static constexpr const char* kTextPrefix = "c-";
    static constexpr const char* kRecordName = "composable";
    static constexpr const char* kParseFailureName = "composable";
    // A composable delta is applied 10 ms after it arrives.
    static constexpr std::chrono::milliseconds kDeltaDelay{10};
    using Client = backend::ComposableApiClient;
    static constexpr const core::Provider<Client>* kClient = &backend::composableApiClientProvider;
    static constexpr auto kFetch = &Client::getComposable;
    static constexpr auto kFetchWs = &Client::getComposableWsV2;

    static const core::Logger& log();
    static constexpr const core::Provider<EntityQueues>* kQueues = &composableQueuesProvider;
    static constexpr auto kTable = &cache::CacheDatabase::composableWrappers;

    static QCoro::Task<State::Synced> synced(Ref ref, Data data, LoadSource source);

    static QCoro::Task<void> applyFetched(Ref ref, Data data, bool autoDownload);
    static QCoro::Task<void> applyDelta(Ref ref, Data data);
    static QCoro::Task<void> applyFull(Ref ref, Data data);
};

class ComposableStateController final : public entity::EntityHolder<ComposableTraits> {
    Q_OBJECT
public:
    ComposableStateController(core::ProviderContainer& container, std::int64_t id);

    QCoro::Task<void> renameComposable(std::string name);
    QCoro::Task<void> resetVersion(std::int64_t versionId);
    QCoro::Task<void> deleteComposable();
};

extern const core::FamilyProvider<ComposableStateController, std::int64_t> composableStateControllerProvider;

} // namespace qh::sync

extern template class qh::entity::EntityHolder<qh::sync::ComposableTraits>;

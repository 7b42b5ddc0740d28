/*
 * Fits composables to the generic entity holder: ComposableTraits supplies compile-time settings
 * and static hooks, and the controller inherits from EntityHolder instantiated with those traits.
 * Other code obtains a holder by id through the family provider, while the queues come from a
 * provider without a key and are thus common to the holders.
 */
#pragma once
// The holder of one composable: the entity kit's holder (load under a
// LoadBehaviour, REST and channel fetches, live full and delta updates, the
// cache writes) with the composable's traits, plus the rename,
// reset-to-version and delete calls.

#include "core/provider.h"
#include "entity/entity_holder.h"
#include "model/composable.h"
#include "sync/composable_state.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

namespace qh::cache {
// Declarations are enough while these types are only named in signatures; code that calls table()
// needs the full definitions.
template<class R>
class Collection;
struct ComposableWrapper;
} // namespace qh::cache
namespace qh::core {
class Logger;
}

namespace qh::sync {

// Declared ahead because the traits name the holder, while the holder's base class needs the
// finished traits.
class ComposableStateController;
using ComposableHolderRef = entity::HolderRef<ComposableStateController>;

struct ComposableTraits {
    using Data = model::Composable;
    using State = ComposableState;
    using Holder = ComposableStateController;
    using Ref = ComposableHolderRef;

    static constexpr const char* kTextPrefix = "c-";
    static constexpr const char* kRecordName = "composable";
    static constexpr const char* kParseFailureName = "composable";
    static constexpr const char* kUnknownError = "An unknown error occured";
    static constexpr bool kLoadPolicy = true;
    static constexpr bool kSyncedSkipsCacheFeed = false;
    // Only the start of a load is spaced on the load queue.
    static constexpr bool kSpacesWholeLoad = false;
    static constexpr bool kRethrowServiceAnswers = true;
    static constexpr entity::OtherFailures kFetchOthers = entity::OtherFailures::severe;
    // Equals the 10 ms that deltaUpdateImpl waits before it reads the cache.
    static constexpr std::chrono::milliseconds kDeltaDelay{10};

    static const core::Logger& log();
    static const core::Provider<EntityQueues>& queues();
    static cache::Collection<cache::ComposableWrapper> table(cache::CacheDatabase& db);
    static QCoro::Task<Data> fetch(core::ProviderContainer& container, std::int64_t id);
    static QCoro::Task<void> fetchWs(core::ProviderContainer& container, std::int64_t id);

    static QCoro::Task<State::Synced> synced(Ref ref, Data data, LoadSource source);
    // Deliberately empty: nothing further happens once a composable has settled.
    static void settled(const Ref&, const State::Synced&) {}
    static QCoro::Task<bool> extraRefresh(Ref ref, Data data);
    static FetchTable fetchTable(const LoadBehaviour& behaviour) { return entity::sharedFetchTable(behaviour); }
    // ComposableState has only NotSynced and Synced, with no alternative for a running operation,
    // unlike ComposableVersionState.
    static bool operationRunning(const State&) { return false; }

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
extern const core::Provider<EntityQueues> composableQueuesProvider;

} // namespace qh::sync

// Stops including files from instantiating the template themselves; one source file must hold the
// matching explicit instantiation, or linking fails.
extern template class qh::entity::EntityHolder<qh::sync::ComposableTraits>;

#pragma once
// The one holder of an entity: a state holder per id, driven by the entity's
// traits (its record, cache table, service calls, queues and the state
// changes that are its own). Composables, versions and workspaces are traits
// of it; a new entity kind is a traits struct and a family provider.
//
// Rules every holder keeps:
// - Queued and started work never captures the holder: it carries a
//   HolderRef and asks mounted() after every co_await. A disposed holder's
//   state is never set; its fetches and live updates still write the cache.
// - Work carries the account session's generation of the moment it was
//   queued; after every await, before it sets a state or writes the cache, it
//   checks that generation, so nothing of a signed-out account reaches the
//   emptied cache (the session's database waits for its clearing).
// - A live update is compared with the cached record and written to the cache
//   before the state (a delta's put is held by the cache at once and committed
//   on its own thread); one older than the cache is dropped.
//
// The definitions are in entity_holder_impl.h, included only by the source
// file of each entity, which instantiates the template once.

#include "cache/cache_database.h"
#include "core/date_time.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "entity/delta_update.h"
#include "entity/entity_queues.h"
#include "entity/failure.h"
#include "entity/load_policy.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace qh::core {
class LogStopwatch;
}

namespace qh::entity {

class AccountSession;
class EntityQueues;

// A holder as work that may outlive it sees it: its container and id (valid
// for the whole run), the holder itself while it is mounted, and the account
// session's generation the work belongs to.
template <class Holder>
struct HolderRef {
    core::ProviderContainer* container = nullptr;
    std::int64_t id = 0;
    core::AliveGuard alive;
    QPointer<QObject> object;
    std::uint64_t generation = 0;
    // The container's life: work that outlives the holder (live updates,
    // pushes, cache writes) reads no provider once it is gone.
    core::AliveGuard containerAlive;

    // The holder while it is mounted, else null.
    Holder* mounted() const
    {
        if (!alive || object.isNull()) {
            return nullptr;
        }
        return static_cast<Holder*>(object.data());
    }
};

// The entity's types and the choices most entity kinds share; a traits
// struct derives from it and states only where its entity differs.
template <class DataType, class StateType, class HolderType>
struct TraitDefaults {
    using Data = DataType;
    using State = StateType;
    using Holder = HolderType;
    using Ref = HolderRef<HolderType>;

    static constexpr const char* kUnknownError = "An unknown error occured";
    static constexpr bool kLoadPolicy = true;
    static constexpr bool kSyncedSkipsCacheFeed = false;
    static constexpr bool kSpacesWholeLoad = false;
    static constexpr bool kRethrowServiceAnswers = true;
    static constexpr OtherFailures kFetchOthers = OtherFailures::severe;
    static constexpr std::chrono::milliseconds kDeltaDelay{0};
    // A full update older than the cached record is dropped (takes apply
    // theirs whatever its age).
    static constexpr bool kFullUpdateDropsOlder = true;
    // A delta whose stored record does not decode as a JSON object fails its
    // task (and is reported) instead of ending with the parse warning.
    static constexpr bool kDeltaFailsOnUndecodableRecord = false;
    // The cache-write line names the record by its uid instead of its id.
    static constexpr bool kCacheWriteNamesUid = false;
    // The warning of a fetch the gate refuses; null: "<id> already in fetch queue ws=<ws>".
    static constexpr const char* kFetchQueuedWarning = nullptr;
    // How the refresh line names the feed row's update time.
    static constexpr const char* kPeekLogName = "peekUpdatedAt";

    static FetchTable fetchTable(const LoadBehaviour& behaviour) { return sharedFetchTable(behaviour); }
    template <class S>
    static bool operationRunning(const S&)
    {
        return false;
    }
    template <class R, class S>
    static void settled(const R&, const S&)
    {}
    template <class R, class D>
    static QCoro::Task<bool> extraRefresh(R, D)
    {
        co_return false;
    }
};

// What a traits struct gives (see ComposableTraits in sync for an example):
//   TraitDefaults<Data, State (an EntityState), Holder (the class deriving from EntityHolder)>
//   kTextPrefix ("c-"), kRecordName ("composable"), kParseFailureName,
//   and where they differ kFullUpdateDropsOlder, kCacheWriteNamesUid,
//   kFetchQueuedWarning, kPeekLogName
//   log(), kQueues (its queues' provider), kTable (its CacheDatabase table)
//   Client, kClient (its provider), kFetch (the REST detail call) and, with a
//   load policy, kFetchWs (the call that asks for a push)
//   applyFetched(ref, data, autoDownload): the fetched entity into a mounted holder
//   applyFull(ref, data), applyDelta(ref, data): a live update after its cache write
//   kFetchOthers, kRethrowServiceAnswers, kUnknownError: how a failed fetch is
//   logged, passed on and shown
//   operationRunning(state): a long operation that fetch failures leave alone
// With a load policy (kLoadPolicy):
//   synced(ref, data, source), settled(ref, synced),
//   extraRefresh(ref, data), fetchTable(behaviour), kSyncedSkipsCacheFeed,
//   kSpacesWholeLoad, kDeltaDelay
template <class Traits>
class EntityHolder : public core::StateHolder<typename Traits::State> {
public:
    using State = typename Traits::State;
    using Data = typename Traits::Data;
    using Holder = typename Traits::Holder;
    using Ref = HolderRef<Holder>;

    EntityHolder(core::ProviderContainer& container, std::int64_t id);

    std::int64_t id() const { return m_id; }
    // "<prefix><id>", as log lines name the entity.
    std::string logId() const { return textId(m_id); }
    static std::string textId(std::int64_t id) { return Traits::kTextPrefix + std::to_string(id); }
    core::ProviderContainer& container() const { return *m_container; }
    Ref ref() const;

    // Queues the load decision and returns at once. autoDownload reaches only
    // the REST fetch the decision may start.
    void load(LoadBehaviour behaviour, bool autoDownload = false) requires Traits::kLoadPolicy;
    // The held entity, else the cached record, else a REST fetch.
    QCoro::Task<Data> getData();
    // The REST fetch: the state first, then the cache. A failure is kept in
    // the state; a kind that does not pass the service's answers on
    // (kRethrowServiceAnswers false) then completes with an empty entity.
    QCoro::Task<Data> fetchLatestData(bool autoDownload = false);
    // Asks the service to push the entity over the event channel.
    QCoro::Task<void> fetchLatestDataWs() requires Traits::kLoadPolicy;
    // Queue a live update and return.
    void fullUpdate(Data data);
    void deltaUpdate(DeltaUpdate update);

    // One put of the record; with fullUpdatedAt it carries the full-write
    // stamps; rawMap, when given, is stored as the record's JSON.
    static void writeToCache(const Data& data, cache::CacheDatabase& db,
                             std::optional<core::Instant> fullUpdatedAt = std::nullopt,
                             const core::Json* rawMap = nullptr);

    // Sets the state when the holder is still mounted; answers whether it did.
    bool setStateIfMounted(State next);

    // The work of a holder, for the entity's own additions.
    static bool sessionCurrent(const Ref& ref);
    static QCoro::Task<cache::CacheDatabase*> database(Ref ref);
    static bool setIfMounted(const Ref& ref, State next);
    static void queueFetch(const Ref& ref, FetchKind kind, bool autoDownload);
    static core::Instant nowOf(const Ref& ref);

private:
    static QCoro::Task<void> loadImpl(Ref ref, LoadBehaviour behaviour, bool autoDownload) requires Traits::kLoadPolicy;
    static QCoro::Task<void> loadNotSynced(Ref ref, LoadBehaviour behaviour,
                                           bool autoDownload) requires Traits::kLoadPolicy;
    static QCoro::Task<void> loadSynced(Ref ref, typename State::Synced held, LoadBehaviour behaviour,
                                        bool autoDownload) requires Traits::kLoadPolicy;
    static QCoro::Task<bool> needsRefresh(Ref ref, Data data, LoadSource source,
                                          core::Instant peekUpdatedAt) requires Traits::kLoadPolicy;
    static QCoro::Task<Data> fetchImpl(Ref ref, bool autoDownload);
    static QCoro::Task<void> fetchWsImpl(Ref ref) requires Traits::kLoadPolicy;
    static QCoro::Task<Data> getDataImpl(Ref ref);
    static QCoro::Task<void> deltaImpl(Ref ref, core::Json resultDiff);
    // A delta's put: the record's JSON (the merged object, or the entity's
    // own form for a kind whose record holds that) is kept beside it for the
    // next delta. With `diff`, `merged` is the own form that the last delta
    // put with `diff` merged into it (see Merged). Answers the put's stamp.
    static std::uint64_t writeMerged(const Data& data, cache::CacheDatabase& db, core::Json merged,
                                     const core::Json* diff);
    static void logCacheWrite(const core::LogStopwatch& stopwatch, const Data& data);
    static QCoro::Task<void> fullImpl(Ref ref, Data data);
    static void setFailureIfMounted(const Ref& ref, std::string text);
    // The id leaves the fetching set; a fetch refused meanwhile is asked
    // again when this one's holder has gone.
    static void fetchEnded(const Ref& ref, EntityQueues& queues);

    // What the last delta merged: the entity and the stamp of its cache put.
    // While the cache hands that put's JSON back, the next delta reads (and,
    // for an own-form record, writes) only the fields its diff names: at a
    // thousand events a second the whole record's JSON is most of the work.
    struct Merged {
        std::uint64_t stamp = 0;
        Data data;
    };
    static constexpr bool kReadsMerged = requires(const core::Json& j, Data d) { Data::fromMerged(j, j, d); };

    using CacheRecord = typename std::invoke_result_t<decltype(Traits::kTable), cache::CacheDatabase&>::Record;

    core::ProviderContainer* m_container;
    std::int64_t m_id;
    std::shared_ptr<AccountSession> m_session;
    std::optional<Merged> m_merged;
    // While the holder lives its record is removed last when the cache makes
    // room: an evicted record would take no live update until a fetch.
    cache::ShownRecord<CacheRecord> m_shown;
};

} // namespace qh::entity

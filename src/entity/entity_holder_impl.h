#pragma once
// The definitions of EntityHolder (entity_holder.h). Include this only in the
// source file that instantiates the holder of one entity kind.

#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "cache/record_adapters.h"
#include "core/clock.h"
#include "core/crash_reporter.h"
#include "core/errors.h"
#include "core/log_format.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "entity/account_session.h"
#include "entity/entity_holder.h"
#include "entity/failure.h"
#include "model/tagged_union.h"

#include <concepts>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qh::entity {

namespace holder_detail {

inline std::string iso(core::Instant t)
{
    return core::DateTimeHelpers::toIso8601(t);
}
inline std::string boolText(bool b)
{
    return b ? "true" : "false";
}

// The cached JSON a delta merges into; a text that is no JSON object fails
// the update.
inline core::Json cachedObject(const std::string& data, const char* recordName)
{
    core::Json j;
    try {
        j = core::Json::parse(data);
    } catch (const core::Json::parse_error& e) {
        throw core::FormatError(std::string("cached ") + recordName + " data is not JSON: " + e.what());
    }
    if (!j.is_object()) {
        throw core::TypeError(std::string("cached ") + recordName + " data is not a JSON object");
    }
    return j;
}

// core::deepMerge into `base` itself: the merged object is the base's own,
// not a copy of it.
inline void mergeInto(core::Json& base, const core::Json& diff)
{
    if (!base.is_object() || !diff.is_object()) {
        base = diff;
        return;
    }
    // An object's pairs have const keys, so a growing object copies every
    // value it holds: room for the keys the diff adds is made first, the
    // values moved over.
    auto& pairs = static_cast<core::Json::object_t::Container&>(base.get_ref<core::Json::object_t&>());
    std::size_t added = 0;
    for (const auto& [key, value] : diff.items()) {
        added += base.contains(key) ? 0 : 1;
    }
    if (pairs.size() + added > pairs.capacity()) {
        core::Json::object_t::Container grown;
        grown.reserve(pairs.size() + added);
        for (auto& [key, value] : pairs) {
            grown.emplace_back(key, std::move(value));
        }
        pairs = std::move(grown);
    }
    for (const auto& [key, value] : diff.items()) {
        const auto existing = base.find(key);
        if (existing != base.end() && existing->is_object() && value.is_object()) {
            mergeInto(*existing, value);
        } else {
            base[key] = value;
        }
    }
}

// The object a delta merges into: the one the cache kept from the record's
// last put when it has it, else the record's text read.
inline core::Json heldObject(std::optional<core::Json> held, const std::string& data, const char* recordName)
{
    if (held && held->is_object()) {
        return std::move(*held);
    }
    return cachedObject(data, recordName);
}

// The record of an entity in its own JSON form. The same entity is fetched
// and written again and again (an add-on asks for its version's summary every
// few seconds), so the last one encoded on this thread is kept and its record
// reused while the entity is equal to it: the text is only encoded anew when
// the entity changed. Equal here includes the kept texts of the unions'
// discriminators, which take no part in the entities' own equality: an
// unknown status changed for another unknown one is encoded anew.
template <class Data>
auto recordOf(const Data& data)
{
    using Record = decltype(cache::wrapperOf(data));
    if constexpr (std::equality_comparable<Data>) {
        struct Last {
            std::optional<Data> data;
            Record record;
        };
        thread_local Last last;
        const model::DiscriminatorsCompared exact;
        if (!last.data || !(*last.data == data)) {
            last.record = cache::wrapperOf(data);
            last.data = data;
        }
        return last.record;
    } else {
        return cache::wrapperOf(data);
    }
}

} // namespace holder_detail

template <class T>
EntityHolder<T>::EntityHolder(core::ProviderContainer& container, std::int64_t id)
    : core::StateHolder<State>(State{}), m_container(&container), m_id(id),
      m_session(container.read(accountSessionProvider)), m_shown(container.read(cache::shownRecordsProvider), id)
{}

template <class T>
typename EntityHolder<T>::Ref EntityHolder<T>::ref() const
{
    auto* self = const_cast<EntityHolder*>(this);
    return Ref{
        m_container, m_id, this->guard(), QPointer<QObject>(self), m_session->generation(), m_container->guard()};
}

template <class T>
bool EntityHolder<T>::sessionCurrent(const Ref& ref)
{
    return ref.containerAlive && ref.container->read(accountSessionProvider)->isCurrent(ref.generation);
}

// Null once the container has gone: every caller checks sessionCurrent() (or
// the pointer) before it uses the answer.
template <class T>
QCoro::Task<cache::CacheDatabase*> EntityHolder<T>::database(Ref ref)
{
    if (!ref.containerAlive) {
        co_return nullptr;
    }
    const std::shared_ptr<AccountSession> session = ref.container->read(accountSessionProvider);
    cache::CacheDatabase* db = co_await session->database();
    co_return db;
}

template <class T>
core::Instant EntityHolder<T>::nowOf(const Ref& ref)
{
    return ref.container->read(core::clockProvider)->now();
}

template <class T>
bool EntityHolder<T>::setIfMounted(const Ref& ref, State next)
{
    if (!sessionCurrent(ref)) {
        return false;
    }
    if (auto* holder = ref.mounted()) {
        return holder->setStateIfMounted(std::move(next));
    }
    return false;
}

template <class T>
bool EntityHolder<T>::setStateIfMounted(State next)
{
    if (!this->mounted()) {
        return false;
    }
    return this->setState(std::move(next));
}

// A failed fetch leaves a running operation's state alone: the operation's
// own outcome decides what comes next.
template <class T>
void EntityHolder<T>::setFailureIfMounted(const Ref& ref, std::string text)
{
    auto* holder = ref.mounted();
    if (holder == nullptr || !sessionCurrent(ref)) {
        return;
    }
    if (T::operationRunning(holder->state())) {
        T::log().finer(textId(ref.id) + " fetch failed during an operation, state kept");
        return;
    }
    holder->setStateIfMounted(typename State::NotSynced{Failure{std::move(text), nowOf(ref)}});
}

template <class T>
void EntityHolder<T>::queueFetch(const Ref& ref, FetchKind kind, bool autoDownload)
{
    if (kind == FetchKind::none) {
        return;
    }
    // Work that resumed after its container went has no queue to add to.
    if (!ref.containerAlive) {
        T::log().fine(textId(ref.id) + " container gone, no fetch queued");
        return;
    }
    const bool ws = kind == FetchKind::channel;
    auto queues = ref.container->read(*T::kQueues);
    bool queued = false;
    if (ref.mounted() != nullptr) {
        if constexpr (T::kLoadPolicy) {
            if (ws) {
                queued = core::postFetchOnce(
                    queues->fetchingIds(), ref.id, queues->fetchWs(), [ref] { return fetchWsImpl(ref); });
            }
        }
        if (!ws) {
            queued = core::postFetchOnce(queues->fetchingIds(), ref.id, queues->fetch(), [ref, autoDownload] {
                return fetchImpl(ref, autoDownload);
            });
        }
    }
    if (!queued) {
        if (ref.mounted() != nullptr && queues->fetchingIds()->contains(ref.id)) {
            queues->keepRefused(ref.id, [ref, kind, autoDownload] { queueFetch(ref, kind, autoDownload); });
        }
        if constexpr (T::kFetchQueuedWarning != nullptr) {
            T::log().warning(T::kFetchQueuedWarning);
        } else if constexpr (T::kLoadPolicy) {
            T::log().warning(textId(ref.id) + " already in fetch queue ws=" + holder_detail::boolText(ws));
        } else {
            T::log().warning(textId(ref.id) + " already in fetch queue");
        }
    }
}

template <class T>
void EntityHolder<T>::fetchEnded(const Ref& ref, EntityQueues& queues)
{
    queues.fetchingIds()->remove(ref.id);
    auto askAgain = queues.takeRefused(ref.id);
    if (askAgain && ref.mounted() == nullptr) {
        askAgain();
    }
}

// ---- load --------------------------------------------------------------------

template <class T>
void EntityHolder<T>::load(LoadBehaviour behaviour, bool autoDownload) requires T::kLoadPolicy
{
    auto queues = m_container->read(*T::kQueues);
    const Ref r = ref();
    // A load whose holder has gone by its turn (its row scrolled away) is
    // passed over: it would only say so.
    queues->load().post(
        [r, behaviour = std::move(behaviour), autoDownload] { return loadImpl(r, behaviour, autoDownload); },
        [r] {
            if (r.mounted() != nullptr) {
                return true;
            }
            T::log().warning(textId(r.id) + " not mounted");
            return false;
        });
}

template <class T>
QCoro::Task<void> EntityHolder<T>::loadImpl(Ref ref, LoadBehaviour behaviour, bool autoDownload) requires T::kLoadPolicy
{
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        T::log().warning(textId(ref.id) + " not mounted");
        co_return;
    }
    const State current = holder->state();
    if (current.template is<typename State::NotSynced>()) {
        if constexpr (T::kSpacesWholeLoad) {
            co_await loadNotSynced(ref, std::move(behaviour), autoDownload);
        } else {
            // Only the start of the load is spaced on the load queue: the
            // branch runs on by itself.
            core::spawn(loadNotSynced(ref, std::move(behaviour), autoDownload), textId(ref.id) + " load", T::log());
        }
    } else if (const auto* synced = current.synced()) {
        co_await loadSynced(ref, *synced, std::move(behaviour), autoDownload);
    }
}

template <class T>
QCoro::Task<bool> EntityHolder<T>::needsRefresh(Ref ref, Data data, LoadSource source,
                                                core::Instant peekUpdatedAt) requires T::kLoadPolicy
{
    if (std::holds_alternative<load_source::WebsocketDeltaUpdate>(source)) {
        T::log().finer(textId(ref.id) + " loadSource=" + toString(source));
        co_return true;
    }
    if (peekUpdatedAt > data.updatedAt) {
        T::log().finer(textId(ref.id) + " " + T::kPeekLogName + "=" + holder_detail::iso(peekUpdatedAt)
                       + " > data.updatedAt=" + holder_detail::iso(data.updatedAt));
        co_return true;
    }
    const bool extra = co_await T::extraRefresh(ref, data);
    co_return extra;
}

template <class T>
QCoro::Task<void> EntityHolder<T>::loadNotSynced(Ref ref, LoadBehaviour behaviour,
                                                 bool autoDownload) requires T::kLoadPolicy
{
    const auto id = ref.id;
    const auto& log = T::log();
    log.finest("notSynced " + textId(id) + " loadBehaviour=" + std::string(behaviourTypeName(behaviour)));
    const bool feedFromCache = feedDataSourceOf(behaviour) == FeedDataSource::cache;
    const auto table = T::fetchTable(behaviour);

    core::LogStopwatch readTime;
    auto* db = co_await database(ref);
    if (!sessionCurrent(ref)) {
        co_return;
    }
    auto record = ((*db).*T::kTable)().get(id);
    if (!record) {
        if (feedFromCache) {
            co_return;
        }
        log.finer(textId(id) + " not found data in cache, fetching");
        queueFetch(ref, table.noUsableCache, autoDownload);
        co_return;
    }

    std::string failure;
    // Only a record that does not decode is removed: a failure after it (a
    // folder that cannot be read while the state is made) says nothing
    // against the record.
    bool decoded = false;
    try {
        log.finest(readTime.line("cache-load", textId(id)));
        core::LogStopwatch parseTime;
        const Data data = cache::entityOf(*record);
        decoded = true;
        log.finest(parseTime.line("cache_parse_deserialize", textId(id)));
        const LoadSource source = load_source::Cache{record->fullCacheStoredAt};

        if (feedFromCache) {
            log.finest(textId(id) + " waiting for network feed to consider refresh");
            setIfMounted(ref, co_await T::synced(ref, data, source));
            co_return;
        }
        // After each await below: the container may have gone meanwhile (the
        // app quits), and then nothing of it is read again.
        const auto now = nowOf(ref);
        if (isTooFresh(data.updatedAt, now, minUpdatedAtDifferenceOf(behaviour))) {
            log.finest(textId(id) + " too fresh to consider refresh " + durationText(now - data.updatedAt)
                       + ", using cache");
            auto cached = co_await T::synced(ref, data, source);
            if (!ref.containerAlive) {
                co_return;
            }
            T::settled(ref, cached);
            setIfMounted(ref, std::move(cached));
            co_return;
        }
        const bool skipCacheSet = skipCacheSetOf(behaviour);
        if (!skipCacheSet) {
            setIfMounted(ref, co_await T::synced(ref, data, source));
            if (!ref.containerAlive) {
                co_return;
            }
        }
        const auto peek = peekUpdatedAtOf(behaviour);
        const bool refresh = !peek || co_await needsRefresh(ref, data, source, *peek);
        if (!ref.containerAlive) {
            co_return;
        }
        if (refresh) {
            log.finer(textId(id) + " needs refresh");
            queueFetch(ref, table.refreshNotSynced, autoDownload);
            co_return;
        }
        if (skipCacheSet) {
            setIfMounted(ref, co_await T::synced(ref, data, source));
            if (!ref.containerAlive) {
                co_return;
            }
        }
        if (const auto* ws = std::get_if<Websockets>(&behaviour)) {
            if (ws->alwaysRefresh) {
                log.finer(textId(id) + " always refresh websockets");
                queueFetch(ref, FetchKind::channel, autoDownload);
            } else {
                auto settledState = co_await T::synced(ref, data, source);
                if (!ref.containerAlive) {
                    co_return;
                }
                T::settled(ref, std::move(settledState));
            }
        } else if (std::holds_alternative<NetworkFirstWebsocketEager>(behaviour)) {
            log.finer(textId(id) + " eager websocket load [cache]");
            queueFetch(ref, FetchKind::channel, autoDownload);
        }
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }

    // A failure after an await may come once the container has gone: then
    // there is no cache row to remove and no fetch to queue.
    if (!ref.containerAlive) {
        log.fine(textId(id) + " load ended, its container has gone: " + failure);
        co_return;
    }
    if (decoded) {
        log.severe(textId(id) + " cached record kept, its state could not be made: " + failure);
    } else {
        log.severe(std::string("Failed to parse cached ") + T::kParseFailureName + " data: " + failure);
        db = co_await database(ref);
        if (!sessionCurrent(ref)) {
            co_return;
        }
        ((*db).*T::kTable)().remove(id);
    }
    if (feedFromCache) {
        log.finest(textId(id) + " corrupt cache, but waiting for network feed");
        co_return;
    }
    log.finer(textId(id) + " corrupt cache, fetching");
    queueFetch(ref, table.noUsableCache, autoDownload);
}

template <class T>
QCoro::Task<void> EntityHolder<T>::loadSynced(Ref ref, typename State::Synced held, LoadBehaviour behaviour,
                                              bool autoDownload) requires T::kLoadPolicy
{
    const auto id = ref.id;
    const auto& log = T::log();
    log.finest("synced " + textId(id) + " loadBehaviour=" + std::string(behaviourTypeName(behaviour)));
    if (T::kSyncedSkipsCacheFeed && feedDataSourceOf(behaviour) == FeedDataSource::cache) {
        log.finest(textId(id) + " cache load, skipping...");
        co_return;
    }
    auto now = nowOf(ref);
    if (isTooFresh(held.data.updatedAt, now, minUpdatedAtDifferenceOf(behaviour))) {
        log.finest(textId(id) + " too fresh to consider refresh " + durationText(now - held.data.updatedAt));
        T::settled(ref, held);
        co_return;
    }
    const auto peek = peekUpdatedAtOf(behaviour);
    const bool refresh = !peek || co_await needsRefresh(ref, held.data, held.loadSource, *peek);
    // The container may have gone during the check (the app quits).
    if (!ref.containerAlive) {
        co_return;
    }
    if (!refresh) {
        if (const auto* ws = std::get_if<Websockets>(&behaviour)) {
            if (ws->alwaysRefresh) {
                log.finer(textId(id) + " always refresh websockets");
                queueFetch(ref, FetchKind::channel, autoDownload);
            } else {
                T::settled(ref, held);
            }
        } else if (const auto* eager = std::get_if<NetworkFirstWebsocketEager>(&behaviour)) {
            now = nowOf(ref);
            const bool stale = isStaleSource(held.loadSource, now, eager->maxCacheAge);
            const auto sinceLoad = now - held.loadTime;
            if (!stale && sinceLoad <= eager->minTimeSinceLoad) {
                log.finest(textId(id) + " skipping eager websocket load, timeSinceLoad=" + durationText(sinceLoad)
                           + " loadSource" + toString(held.loadSource));
                T::settled(ref, held);
            } else {
                log.finer(textId(id) + " eager websocket load loadSource" + toString(held.loadSource)
                          + " timeSinceLoad=" + std::to_string(wholeSeconds(sinceLoad))
                          + " minTimeSinceLoad=" + std::to_string(wholeSeconds(eager->minTimeSinceLoad)));
                queueFetch(ref, FetchKind::channel, autoDownload);
            }
        }
        co_return;
    }
    log.finer(textId(id) + " needs refresh");
    queueFetch(ref, T::fetchTable(behaviour).refreshSynced, autoDownload);
}

// ---- fetches -----------------------------------------------------------------

template <class T>
QCoro::Task<typename EntityHolder<T>::Data> EntityHolder<T>::fetchLatestData(bool autoDownload)
{
    return fetchImpl(ref(), autoDownload);
}

template <class T>
QCoro::Task<void> EntityHolder<T>::fetchLatestDataWs() requires T::kLoadPolicy
{
    return fetchWsImpl(ref());
}

template <class T>
QCoro::Task<typename EntityHolder<T>::Data> EntityHolder<T>::fetchImpl(Ref ref, bool autoDownload)
{
    const auto id = ref.id;
    const auto& log = T::log();
    auto queues = ref.container->read(*T::kQueues);
    log.finer("fetching latest data " + textId(id));
    core::LogStopwatch stopwatch;
    std::exception_ptr error;
    try {
        const auto client = ref.container->read(*T::kClient);
        Data data = co_await ((*client).*T::kFetch)(id);
        log.finest(stopwatch.line("fetch", textId(id)));
        if (!sessionCurrent(ref)) {
            log.fine("dropped the fetch of " + textId(id) + ": its session has ended");
            fetchEnded(ref, *queues);
            co_return data;
        }
        if (ref.mounted() != nullptr) {
            co_await T::applyFetched(ref, data, autoDownload);
        } else {
            log.finest("wasted fetch for " + textId(id));
        }
        auto* db = co_await database(ref);
        if (sessionCurrent(ref)) {
            // The fetch itself succeeded: a cache that refuses the record
            // (its disk full) costs the next load a fetch, not this state.
            try {
                writeToCache(data, *db, data.updatedAt);
            } catch (const cache::CacheError& e) {
                log.severe("cache-write " + textId(id) + " failed, the fetched state stands: " + e.what());
            }
        }
        fetchEnded(ref, *queues);
        co_return data;
    } catch (...) {
        error = std::current_exception();
    }
    const auto text = failureText(error, log, T::kFetchOthers, T::kUnknownError);
    setFailureIfMounted(ref, text);
    fetchEnded(ref, *queues);
    if (T::kRethrowServiceAnswers || !isServiceAnswer(error)) {
        std::rethrow_exception(error);
    }
    co_return Data{};
}

template <class T>
QCoro::Task<void> EntityHolder<T>::fetchWsImpl(Ref ref) requires T::kLoadPolicy
{
    const auto id = ref.id;
    const auto& log = T::log();
    auto queues = ref.container->read(*T::kQueues);
    log.finer("fetching latest data ws " + textId(id));
    core::LogStopwatch stopwatch;
    std::exception_ptr error;
    try {
        const auto client = ref.container->read(*T::kClient);
        co_await ((*client).*T::kFetchWs)(id);
        log.finest(stopwatch.line("fetch ws", textId(id)));
    } catch (...) {
        error = std::current_exception();
    }
    fetchEnded(ref, *queues);
    if (!error) {
        co_return;
    }
    const auto text = failureText(error, log, OtherFailures::shout, T::kUnknownError);
    setFailureIfMounted(ref, text);
    if (isServiceAnswer(error)) {
        co_return;
    }
    throw std::runtime_error(whatOf(error, T::kUnknownError));
}

template <class T>
QCoro::Task<typename EntityHolder<T>::Data> EntityHolder<T>::getData()
{
    return getDataImpl(ref());
}

template <class T>
QCoro::Task<typename EntityHolder<T>::Data> EntityHolder<T>::getDataImpl(Ref ref)
{
    if (auto* holder = ref.mounted()) {
        if (const auto* data = holder->state().data()) {
            Data copy = *data;
            co_return copy;
        }
    }
    core::LogStopwatch readTime;
    auto* db = co_await database(ref);
    if (db == nullptr) {
        throw std::runtime_error(textId(ref.id) + " has no cache: its container has gone");
    }
    auto record = ((*db).*T::kTable)().get(ref.id);
    T::log().finest(readTime.line("cache-load", textId(ref.id)));
    if (!record) {
        Data fetched = co_await fetchImpl(ref, false);
        co_return fetched;
    }
    core::LogStopwatch parseTime;
    Data data = cache::entityOf(*record);
    T::log().finest(parseTime.line("cache_parse_deserialize", textId(ref.id)));
    co_return data;
}

// ---- live updates ------------------------------------------------------------

template <class T>
void EntityHolder<T>::deltaUpdate(DeltaUpdate update)
{
    auto queues = m_container->read(*T::kQueues);
    // A queued job runs once: what it holds is handed on, not copied.
    queues->update().post(
        [r = ref(), diff = std::move(update.resultDiff)]() mutable { return deltaImpl(r, std::move(diff)); });
}

template <class T>
void EntityHolder<T>::fullUpdate(Data data)
{
    auto queues = m_container->read(*T::kQueues);
    queues->update().post([r = ref(), data = std::move(data)]() mutable { return fullImpl(r, std::move(data)); });
}

template <class T>
QCoro::Task<void> EntityHolder<T>::deltaImpl(Ref ref, core::Json resultDiff)
{
    const auto id = ref.id;
    const auto& log = T::log();
    // The diff is written out only when the line is published: at a
    // thousand events a second its text is a large share of the update.
    log.finer([&] { return "deltaUpdate " + textId(id) + " " + core::redactSecrets(resultDiff.dump()); });
    if constexpr (T::kDeltaDelay.count() > 0) {
        auto clock = ref.container->read(core::clockProvider);
        co_await clock->delay(T::kDeltaDelay);
    }
    core::LogStopwatch stopwatch;
    auto* db = co_await database(ref);
    if (!sessionCurrent(ref)) {
        co_return;
    }
    // The record as the last put left it, its JSON with it when the cache
    // still holds that: the text is only read again when it does not.
    auto held = ((*db).*T::kTable)().getForUpdate(id);
    if (!held) {
        log.warning(std::string(T::kRecordName) + " wrapper not found " + textId(id));
        co_return;
    }
    // The entity the last delta merged, while the JSON handed over is the
    // one that delta put: taken, since this delta leaves its own.
    std::optional<Data> previous;
    if constexpr (kReadsMerged) {
        if (auto* holder = static_cast<EntityHolder*>(ref.mounted()); holder != nullptr && holder->m_merged) {
            if (held->stamp != 0 && holder->m_merged->stamp == held->stamp) {
                previous = std::move(holder->m_merged->data);
            }
            holder->m_merged.reset();
        }
    }
    core::Json merged;
    std::optional<Data> data;
    if constexpr (T::kDeltaFailsOnUndecodableRecord) {
        // A stored record that is no JSON object is a fault of the cache, not
        // of the delta: it ends the task and reaches the app's error report.
        try {
            merged = holder_detail::heldObject(std::move(held->data), held->record.data, T::kRecordName);
        } catch (const std::exception&) {
            core::CrashReporter::instance().captureException(std::current_exception(), textId(id) + " delta update");
            throw;
        }
    }
    try {
        if constexpr (!T::kDeltaFailsOnUndecodableRecord) {
            merged = holder_detail::heldObject(std::move(held->data), held->record.data, T::kRecordName);
        }
        holder_detail::mergeInto(merged, resultDiff);
        if constexpr (kReadsMerged) {
            data = previous ? Data::fromMerged(merged, resultDiff, std::move(*previous)) : Data::fromJson(merged);
        } else {
            data = Data::fromJson(merged);
        }
    } catch (const std::exception& e) {
        log.warning(std::string("failed to parse updatedMap: ") + e.what());
        co_return;
    }
    if (data->updatedAt < held->record.updatedAt) {
        log.warning(textId(id) + " update (" + holder_detail::iso(data->updatedAt) + ") is older than cache ("
                    + holder_detail::iso(held->record.updatedAt) + ")");
        co_return;
    }
    const auto stamp = writeMerged(*data, *db, std::move(merged), previous ? &resultDiff : nullptr);
    if constexpr (kReadsMerged) {
        if (auto* holder = static_cast<EntityHolder*>(ref.mounted())) {
            holder->m_merged = Merged{stamp, *data};
        }
    }
    co_await T::applyDelta(ref, std::move(*data));
    log.finest([&] { return stopwatch.line("delta-update", textId(id)); });
}

template <class T>
QCoro::Task<void> EntityHolder<T>::fullImpl(Ref ref, Data data)
{
    const auto id = ref.id;
    const auto& log = T::log();
    log.finer("fullUpdate " + textId(id));
    core::LogStopwatch stopwatch;
    auto* db = co_await database(ref);
    if (!sessionCurrent(ref)) {
        co_return;
    }
    if constexpr (T::kFullUpdateDropsOlder) {
        auto record = ((*db).*T::kTable)().get(id);
        // An equal time is applied: the service may send the same entity again
        // with a change that did not move the time.
        if (record && record->updatedAt > data.updatedAt) {
            log.warning(textId(id) + " full update is older than cache " + holder_detail::iso(record->updatedAt) + " > "
                        + holder_detail::iso(data.updatedAt));
            co_return;
        }
    }
    writeToCache(data, *db, data.updatedAt);
    co_await T::applyFull(ref, data);
    log.finest(stopwatch.line("full-update", textId(id)));
}

template <class T>
void EntityHolder<T>::logCacheWrite(const core::LogStopwatch& stopwatch, const Data& data)
{
    // Made only when the line is published: a live update writes on every event.
    if constexpr (T::kCacheWriteNamesUid) {
        T::log().finest([&] { return stopwatch.line("cache-write", T::kTextPrefix + data.uid); });
    } else {
        T::log().finest([&] { return stopwatch.line("cache-write", textId(data.id)); });
    }
}

template <class T>
std::uint64_t EntityHolder<T>::writeMerged(const Data& data, cache::CacheDatabase& db, core::Json merged,
                                           const core::Json* diff)
{
    core::LogStopwatch stopwatch;
    auto table = (db.*T::kTable)();
    std::uint64_t stamp = 0;
    // The record's text is written out on the cache's own thread.
    if constexpr (requires { cache::wrapperOf(data, &merged); }) {
        stamp = table.putBehindFromData(cache::columnsOf(data), std::move(merged));
    } else if constexpr (requires { data.writeMerged(merged, *diff); }) {
        // The record holds the entity's own form, not the merged object:
        // made from the last one when the diff went into that.
        if (diff != nullptr) {
            data.writeMerged(merged, *diff);
        } else {
            merged = data.toJson();
        }
        stamp = table.putBehindFromData(cache::columnsOf(data), std::move(merged));
    } else {
        stamp = table.putBehindFromData(cache::columnsOf(data), data.toJson());
    }
    logCacheWrite(stopwatch, data);
    return stamp;
}

template <class T>
void EntityHolder<T>::writeToCache(const Data& data, cache::CacheDatabase& db,
                                   std::optional<core::Instant> fullUpdatedAt, const core::Json* rawMap)
{
    core::LogStopwatch stopwatch;
    const auto record = [&] {
        // A kind whose record always holds its entity's own JSON form takes no raw map.
        if constexpr (requires { cache::wrapperOf(data, rawMap); }) {
            if (rawMap != nullptr) {
                return cache::wrapperOf(data, rawMap);
            }
        }
        return holder_detail::recordOf(data);
    }();
    auto table = (db.*T::kTable)();
    if (fullUpdatedAt) {
        table.putFull(record, *fullUpdatedAt);
    } else {
        table.put(record);
    }
    logCacheWrite(stopwatch, data);
}

} // namespace qh::entity

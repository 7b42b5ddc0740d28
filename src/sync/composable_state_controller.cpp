/*
 * Keeps one composable's state in step with the local cache, the REST service and live updates. A
 * load is posted to a queue, then judged against the held or cached data, and may queue a REST or
 * channel fetch; updates go through a queue of their own. The work runs in free coroutines that
 * carry a ComposableHolderRef rather than the controller, since the holder may be gone when they
 * resume. Holders share one EntityQueues, whose fetchingIds set keeps an id from being queued
 * twice, so each fetch must take its id out again on success and on failure.
 */
#include "sync/composable_state_controller.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "cache/cache_database.h"
#include "cache/cache_database_provider.h"
#include "core/clock.h"
#include "core/log_format.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"

#include <exception>
#include <stdexcept>
#include <utility>

QH_LOGGER("composable_state_controller");

namespace qh::sync {

namespace {

using State = ComposableState;
using model::Composable;

constexpr const char* kUnknownError = "An unknown error occured";

std::string cid(std::int64_t id) { return "c-" + std::to_string(id); }
std::string iso(core::Instant t) { return core::DateTimeHelpers::toIso8601(t); }
std::string boolText(bool b) { return b ? "true" : "false"; }

core::Instant nowOf(core::ProviderContainer& container) { return container.read(core::clockProvider)->now(); }

QCoro::Task<cache::CacheDatabase*> database(core::ProviderContainer& container)
{
    auto provider = container.read(cache::cacheDatabaseProvider);
    co_return co_await provider->database();
}

// A result that arrives after the holder has gone is dropped silently, so coroutines can call this
// after a suspension without a test of their own.
void setIfMounted(const ComposableHolderRef& ref, State next)
{
    if (auto* holder = ref.mounted()) {
        holder->setStateIfMounted(std::move(next));
    }
}

QCoro::Task<Composable> fetchLatestDataImpl(ComposableHolderRef ref);
QCoro::Task<void> fetchLatestDataWsImpl(ComposableHolderRef ref);

// Both kinds of fetch go through the same fetchingIds set, so a REST fetch and a channel fetch for
// one id exclude each other as well as themselves. FetchKind::none is a valid table entry and does
// nothing. The lambda owns a copy of the ref because it runs later, from the queue.
void queueFetch(const ComposableHolderRef& ref, FetchKind kind)
{
    if (kind == FetchKind::none) {
        return;
    }
    const bool ws = kind == FetchKind::channel;
    auto queues = ref.container->read(composableQueuesProvider);
    bool queued = false;
    if (ref.mounted() != nullptr) {
        if (ws) {
            queued = core::postFetchOnce(queues->fetchingIds(), ref.id, queues->fetchWs(),
                                         [ref] { return fetchLatestDataWsImpl(ref); });
        } else {
            queued = core::postFetchOnce(queues->fetchingIds(), ref.id, queues->fetch(),
                                         [ref] { return fetchLatestDataImpl(ref); });
        }
    }
    if (!queued) {
        logger.warning(cid(ref.id) + " already in fetch queue ws=" + boolText(ws));
    }
}

// Decides by source first and by time second. With data updated at 10:00, a peek of 10:05 asks for
// a refresh, while a peek of 10:00 does not, as the comparison is strict.
bool needsRefresh(std::int64_t id, const Composable& data, const LoadSource& source, core::Instant peekUpdatedAt)
{
    // deltaUpdateImpl gives this source to a state it builds for a holder that had none, from a
    // cached record plus a diff. Such data is fetched anew whatever its timestamp says.
    if (std::holds_alternative<load_source::WebsocketDeltaUpdate>(source)) {
        logger.finer(cid(id) + " loadSource=" + toString(source));
        return true;
    }
    if (peekUpdatedAt > data.updatedAt) {
        logger.finer(cid(id) + " peekUpdatedAt=" + iso(peekUpdatedAt) + " > data.updatedAt=" + iso(data.updatedAt));
        return true;
    }
    return false;
}

// The step after a refresh test that answered false.
void noRefreshNeeded(const ComposableHolderRef& ref, const LoadBehaviour& behaviour, bool fromCache,
                     const std::optional<State::Synced>& held)
{
    const auto id = ref.id;
    if (const auto* ws = std::get_if<Websockets>(&behaviour)) {
        if (ws->alwaysRefresh) {
            logger.finer(cid(id) + " always refresh websockets");
            queueFetch(ref, FetchKind::channel);
        }
        return;
    }
    const auto* eager = std::get_if<NetworkFirstWebsocketEager>(&behaviour);
    // Behaviours other than Websockets and NetworkFirstWebsocketEager are content with the data
    // they have.
    if (eager == nullptr) {
        return;
    }
    // Data just read from the cache goes straight to a channel fetch; the age tests below need a
    // held state, which this path does not have.
    if (fromCache) {
        logger.finer(cid(id) + " eager websocket load [cache]");
        queueFetch(ref, FetchKind::channel);
        return;
    }
    const auto now = nowOf(*ref.container);
    // The optional is filled here: the caller that passes std::nullopt also passes fromCache as
    // true and has returned above. Keep that pairing when adding a caller.
    const bool stale = isStaleSource(held->loadSource, now, eager->maxCacheAge);
    const auto sinceLoad = now - held->loadTime;
    // Both conditions must hold to skip the load. With a minTimeSinceLoad of 60 s, data loaded 45
    // s ago is left alone if its source is not stale, but a stale source is loaded again even
    // then.
    if (!stale && sinceLoad <= eager->minTimeSinceLoad) {
        logger.finest(cid(id) + " skipping eager websocket load, timeSinceLoad=" + durationText(sinceLoad) +
                      " loadSource" + toString(held->loadSource));
        return;
    }
    logger.finer(cid(id) + " eager websocket load loadSource" + toString(held->loadSource) +
                 " timeSinceLoad=" + std::to_string(wholeSeconds(sinceLoad)) +
                 " minTimeSinceLoad=" + std::to_string(wholeSeconds(eager->minTimeSinceLoad)));
    queueFetch(ref, FetchKind::channel);
}

// The parameters are taken by value because this coroutine is spawned and outlives its caller's
// frame; references would dangle after the first suspension.
QCoro::Task<void> loadNotSynced(ComposableHolderRef ref, LoadBehaviour behaviour)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    logger.finest("notSynced " + cid(id) + " loadBehaviour=" + std::string(behaviourTypeName(behaviour)));
    // When the feed row itself came from the cache, no path below queues a fetch: a usable record
    // is shown, and a missing or corrupt one leaves the state alone until the network feed brings
    // a new load.
    const bool feedFromCache = feedDataSourceOf(behaviour) == FeedDataSource::cache;
    const auto table = sharedFetchTable(behaviour);

    core::LogStopwatch readTime;
    auto* db = co_await database(container);
    auto record = db->composableWrappers().get(id);
    if (!record) {
        if (feedFromCache) {
            co_return;
        }
        logger.finer(cid(id) + " not found data in cache, fetching");
        queueFetch(ref, table.noUsableCache);
        co_return;
    }

    std::string failure;
    try {
        logger.finest(readTime.line("cache-load", cid(id)));
        core::LogStopwatch parseTime;
        const auto composable = Composable::fromJson(core::Json::parse(record->data));
        logger.finest(parseTime.line("cache_parse_deserialize", cid(id)));
        const LoadSource source = load_source::Cache{record->fullCacheStoredAt};
        const auto now = nowOf(container);
        const State cached = State::Synced{composable, source, now};

        if (feedFromCache) {
            logger.finest(cid(id) + " waiting for network feed to consider refresh");
            setIfMounted(ref, cached);
            co_return;
        }
        // This test comes before the peek comparison, so a record judged too fresh is used as it
        // is even when the peek is newer.
        if (isTooFresh(composable.updatedAt, now, minUpdatedAtDifferenceOf(behaviour))) {
            logger.finest(cid(id) + " too fresh to consider refresh " + durationText(now - composable.updatedAt) +
                          ", using cache");
            setIfMounted(ref, cached);
            co_return;
        }
        // Decides when the cached value may be shown. Normally it is set at once and a refresh
        // replaces it later; with skipCacheSet it is held back until no refresh proves necessary,
        // so a holder that needs one gets no cached value from this load.
        const bool skipCacheSet = skipCacheSetOf(behaviour);
        if (!skipCacheSet) {
            setIfMounted(ref, cached);
        }
        const auto peek = peekUpdatedAtOf(behaviour);
        // Without a peek time there is nothing to compare with, so a refresh is assumed. The
        // source here is Cache, which leaves needsRefresh with the timestamps alone.
        if (!peek || needsRefresh(id, composable, source, *peek)) {
            logger.finer(cid(id) + " needs refresh");
            queueFetch(ref, table.refreshNotSynced);
            co_return;
        }
        if (skipCacheSet) {
            setIfMounted(ref, cached);
        }
        noRefreshNeeded(ref, behaviour, true, std::nullopt);
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }

    logger.severe("Failed to parse cached composable data: " + failure);
    // Removing the record makes the next load take the path for missing data instead of failing on
    // the same text again.
    db->composableWrappers().remove(id);
    if (feedFromCache) {
        logger.finest(cid(id) + " corrupt cache, but waiting for network feed");
        co_return;
    }
    logger.finer(cid(id) + " corrupt cache, fetching");
    queueFetch(ref, table.noUsableCache);
}

// Judges the held data in place and never touches the state itself; a change can come only from
// the fetch it queues. The order matches loadNotSynced: freshness first, then the peek, then the
// extra channel load.
void loadSynced(const ComposableHolderRef& ref, const State::Synced& held, const LoadBehaviour& behaviour)
{
    const auto id = ref.id;
    logger.finest("synced " + cid(id) + " loadBehaviour=" + std::string(behaviourTypeName(behaviour)));
    const auto now = nowOf(*ref.container);
    if (isTooFresh(held.data.updatedAt, now, minUpdatedAtDifferenceOf(behaviour))) {
        logger.finest(cid(id) + " too fresh to consider refresh " + durationText(now - held.data.updatedAt));
        return;
    }
    const auto peek = peekUpdatedAtOf(behaviour);
    // A missing peek falls through to the refresh, as it does for cached data.
    if (peek && !needsRefresh(id, held.data, held.loadSource, *peek)) {
        noRefreshNeeded(ref, behaviour, false, held);
        return;
    }
    logger.finer(cid(id) + " needs refresh");
    queueFetch(ref, sharedFetchTable(behaviour).refreshSynced);
}

QCoro::Task<void> loadDataImpl(ComposableHolderRef ref, LoadBehaviour behaviour)
{
    // The holder is looked up when the queue runs this, not when load() posted it, so it may have
    // gone in between.
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        logger.warning(cid(ref.id) + " not mounted");
        co_return;
    }
    // Only the start of a composable load is spaced on the load queue: the
    // branch runs on by itself.
    if (const auto* synced = holder->state().getIf<State::Synced>()) {
        // The pointer aims into the holder's state. That works because loadSynced is a plain
        // function that finishes before this coroutine can suspend; a coroutine in its place would
        // need a copy.
        loadSynced(ref, *synced, behaviour);
    } else {
        core::spawn(loadNotSynced(ref, std::move(behaviour)), cid(ref.id) + " load", logger);
    }
}

// Logs the failure with secrets redacted and returns the text to show the user. Just an
// ApiException gets a text drawn from the service's answer; for other errors the details stay in
// the log and the user sees kUnknownError. The flag raises the log level of other standard
// exceptions from severe to shout.
std::string failureText(const std::exception_ptr& error, bool shoutOthers)
{
    try {
        std::rethrow_exception(error);
    } catch (const backend::ApiException& e) {
        logger.severe(core::redactSecrets(e.data() ? e.data()->dump() : std::string("null")));
        logger.severe(core::redactSecrets(std::string(e.what())));
        return backend::getErrorMessage2(e.data());
    } catch (const std::exception& e) {
        if (shoutOthers) {
            logger.shout(core::redactSecrets(std::string(e.what())));
        } else {
            logger.severe(core::redactSecrets(std::string(e.what())));
        }
    } catch (...) {
        logger.severe("unknown error");
    }
    return kUnknownError;
}

// Fetches over REST, sets the state, then writes the cache. The cache is written even when the
// holder has gone, so the answer still serves a later load. On failure the error goes two ways:
// into the state for the holder's watchers and, rethrown, to whoever awaits the task.
QCoro::Task<Composable> fetchLatestDataImpl(ComposableHolderRef ref)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    auto queues = container.read(composableQueuesProvider);
    logger.finer("fetching latest data " + cid(id));
    core::LogStopwatch stopwatch;
    std::exception_ptr error;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        auto composable = co_await client->getComposable(id);
        logger.finest(stopwatch.line("fetch", cid(id)));
        if (ref.mounted() != nullptr) {
            setIfMounted(ref, State::Synced{composable, load_source::Network{}, nowOf(container)});
        } else {
            logger.finest("wasted fetch for " + std::to_string(id));
        }
        auto* db = co_await database(container);
        ComposableStateController::writeToCache(composable, *db, composable.updatedAt);
        // The id is released after the cache write, so it stays marked as in flight until the
        // record is stored.
        queues->fetchingIds()->remove(id);
        co_return composable;
    } catch (...) {
        error = std::current_exception();
    }
    const auto text = failureText(error, false);
    // The error state replaces whatever was held, including a Synced value with its data.
    setIfMounted(ref, State::NotSynced{SyncError{text, nowOf(container)}});
    queues->fetchingIds()->remove(id);
    std::rethrow_exception(error);
}

// The client call yields no composable, so success changes neither the state nor the cache here.
// Failure does set the error state, as in the REST fetch.
QCoro::Task<void> fetchLatestDataWsImpl(ComposableHolderRef ref)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    auto queues = container.read(composableQueuesProvider);
    logger.finer("fetching latest data ws " + cid(id));
    core::LogStopwatch stopwatch;
    std::exception_ptr error;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        co_await client->getComposableWsV2(id);
        logger.finest(stopwatch.line("fetch ws", cid(id)));
    } catch (...) {
        error = std::current_exception();
    }
    // Released before the outcome is examined, so the one line serves both success and failure.
    queues->fetchingIds()->remove(id);
    if (!error) {
        co_return;
    }
    // A service error ends as state alone, while other errors are also thrown to the caller. An
    // exception saying "timeout" thus puts kUnknownError in the state, through failureText, and
    // throws a runtime_error saying "timeout".
    bool isApiError = false;
    std::string message = kUnknownError;
    try {
        std::rethrow_exception(error);
    } catch (const backend::ApiException&) {
        isApiError = true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    const auto text = failureText(error, true);
    setIfMounted(ref, State::NotSynced{SyncError{text, nowOf(container)}});
    if (!isApiError) {
        throw std::runtime_error(message);
    }
}

// Tries the held data, then the cache, then the network, and returns the first found. Cached data
// is returned without an age check and without being put in the state; only the network step
// changes the holder. A record that fails to parse throws to the caller.
QCoro::Task<Composable> getDataImpl(ComposableHolderRef ref)
{
    if (auto* holder = ref.mounted()) {
        if (const auto* data = holder->state().data()) {
            co_return *data;
        }
    }
    core::LogStopwatch readTime;
    auto* db = co_await database(*ref.container);
    auto record = db->composableWrappers().get(ref.id);
    logger.finest(readTime.line("cache-load", cid(ref.id)));
    if (!record) {
        co_return co_await fetchLatestDataImpl(ref);
    }
    core::LogStopwatch parseTime;
    auto composable = Composable::fromJson(core::Json::parse(record->data));
    logger.finest(parseTime.line("cache_parse_deserialize", cid(ref.id)));
    co_return composable;
}

// Merges the diff into the cached JSON, not into the held composable, so the cache is the base
// even when the holder is synced. The result is parsed and checked for age before anything is
// written; a rejected update leaves both cache and state as they were.
QCoro::Task<void> deltaUpdateImpl(ComposableHolderRef ref, ComposableDeltaUpdate update)
{
    using namespace std::chrono_literals;
    const auto id = ref.id;
    auto& container = *ref.container;
    logger.finer("deltaUpdate " + cid(id) + " " + core::redactSecrets(update.resultDiff.dump()));
    auto clock = container.read(core::clockProvider);
    co_await clock->delay(10ms);
    core::LogStopwatch stopwatch;
    auto* db = co_await database(container);
    auto record = db->composableWrappers().get(id);
    // A diff alone is not a whole composable, so without a cached base it is dropped.
    if (!record) {
        logger.warning("composable wrapper not found " + cid(id));
        co_return;
    }
    const auto merged = core::deepMerge(core::Json::parse(record->data), update.resultDiff);
    std::optional<Composable> composable;
    try {
        composable = Composable::fromJson(merged);
    } catch (const std::exception& e) {
        logger.warning(std::string("failed to parse updatedMap: ") + e.what());
        co_return;
    }
    // Only a strictly older result is refused: against a record of 10:00, one of 09:59 is dropped
    // and one of 10:00 is applied.
    if (composable->updatedAt < record->updatedAt) {
        logger.warning(cid(id) + " update (" + iso(composable->updatedAt) + ") is older than cache (" +
                       iso(record->updatedAt) + ")");
        co_return;
    }
    // Passing no full time stores this as a partial write. The merged JSON goes in as it stands,
    // because a round trip through Composable would lose any key that toJson does not write, and
    // the next diff builds on this text.
    ComposableStateController::writeToCache(*composable, *db, std::nullopt, &merged);
    if (auto* holder = ref.mounted()) {
        if (const auto* synced = holder->state().getIf<State::Synced>()) {
            // The old source and load time are kept, so a delta does not count as a load and the
            // age tests in noRefreshNeeded still measure from the last real one.
            holder->setStateIfMounted(State::Synced{*composable, synced->loadSource, synced->loadTime});
        } else {
            holder->setStateIfMounted(
                State::Synced{*composable, load_source::WebsocketDeltaUpdate{}, nowOf(container)});
        }
    }
    logger.finest(stopwatch.line("updated cached record", cid(id)));
}

// Replaces cache and state whole. Age is judged against the cached record, not the held state;
// equal times pass, and with no record the update is accepted.
QCoro::Task<void> fullUpdateImpl(ComposableHolderRef ref, Composable composable)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    logger.finer("fullUpdate " + cid(id));
    core::LogStopwatch stopwatch;
    auto* db = co_await database(container);
    auto record = db->composableWrappers().get(id);
    if (record && record->updatedAt > composable.updatedAt) {
        logger.warning(cid(id) + " full update is older than cache " + iso(record->updatedAt) + " > " +
                       iso(composable.updatedAt));
        co_return;
    }
    ComposableStateController::writeToCache(composable, *db, composable.updatedAt);
    setIfMounted(ref, State::Synced{composable, load_source::WebsocketFullUpdate{}, nowOf(container)});
    logger.finest(stopwatch.line("updated cached record", cid(id)));
}

} // namespace

// The QPointer turns null when Qt destroys the object, and the alive guard is tested besides it.
// The static cast relies on ref() having stored a ComposableStateController. Call this again after
// each suspension rather than keeping its result.
ComposableStateController* ComposableHolderRef::mounted() const
{
    if (!alive || object.isNull()) {
        return nullptr;
    }
    return static_cast<ComposableStateController*>(object.data());
}

ComposableStateController::ComposableStateController(core::ProviderContainer& container, std::int64_t id)
    : StateHolder(State::NotSynced{})
    , m_container(&container)
    , m_id(id)
{
}

// QPointer<QObject> needs a non-const pointer, hence the cast in a const method. The container
// travels as a plain pointer, so it must outlive the tasks that carry the ref.
ComposableHolderRef ComposableStateController::ref() const
{
    return ComposableHolderRef{m_container, m_id, guard(),
                               QPointer<QObject>(const_cast<ComposableStateController*>(this))};
}

void ComposableStateController::load(LoadBehaviour behaviour)
{
    auto queues = m_container->read(composableQueuesProvider);
    // The lambda owns its captures, and loadDataImpl copies them into its own frame through value
    // parameters, so the task does not depend on the lambda living on.
    queues->load().post([r = ref(), behaviour = std::move(behaviour)] { return loadDataImpl(r, behaviour); });
}

QCoro::Task<Composable> ComposableStateController::getData() { return getDataImpl(ref()); }
QCoro::Task<Composable> ComposableStateController::fetchLatestData() { return fetchLatestDataImpl(ref()); }
QCoro::Task<void> ComposableStateController::fetchLatestDataWs() { return fetchLatestDataWsImpl(ref()); }

// Shares the update queue with fullUpdate, apart from loads and fetches.
void ComposableStateController::deltaUpdate(ComposableDeltaUpdate update)
{
    auto queues = m_container->read(composableQueuesProvider);
    queues->update().post([r = ref(), update = std::move(update)] { return deltaUpdateImpl(r, update); });
}

void ComposableStateController::fullUpdate(Composable composable)
{
    auto queues = m_container->read(composableQueuesProvider);
    queues->update().post([r = ref(), composable = std::move(composable)] { return fullUpdateImpl(r, composable); });
}

QCoro::Task<void> ComposableStateController::renameComposable(std::string name)
{
    // Taken before the await, since the controller may be destroyed while the request runs; past
    // that point only locals are used. A failed request throws to the caller and leaves the state
    // untouched.
    const auto r = ref();
    auto& container = *m_container;
    logger.finer("renaming " + cid(r.id));
    auto client = container.read(backend::composableApiClientProvider);
    core::Json body = core::Json::object();
    body["name"] = std::move(name);
    auto composable = co_await client->updateComposableV2(r.id, std::move(body));
    setIfMounted(r, State::Synced{std::move(composable), load_source::Network{}, nowOf(container)});
    logger.finer("done renaming " + cid(r.id));
}

// Works as renameComposable does: the service's answer becomes the new state, and the cache is not
// written.
QCoro::Task<void> ComposableStateController::resetVersion(std::int64_t versionId)
{
    const auto r = ref();
    auto& container = *m_container;
    const auto what = cid(r.id) + " to version " + std::to_string(versionId);
    logger.finer("resetting " + what);
    auto client = container.read(backend::composableApiClientProvider);
    auto composable = co_await client->resetVersion(r.id, versionId);
    logger.finer("done resetting " + what);
    setIfMounted(r, State::Synced{std::move(composable), load_source::Network{}, nowOf(container)});
}

// Leaves the state and the cached record alone; reacting to the deletion is up to the caller. A
// failure is logged and thrown again with the id in front, as "failed to delete 7: ..." for id 7.
QCoro::Task<void> ComposableStateController::deleteComposable()
{
    const auto r = ref();
    auto& container = *m_container;
    logger.finer("deleting " + cid(r.id));
    std::string failure;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        co_await client->deleteComposableV2(r.id);
        logger.finer("done deleted " + cid(r.id));
        co_return;
    } catch (const std::exception& e) {
        failure = "failed to delete " + std::to_string(r.id) + ": " + e.what();
    }
    logger.severe(failure);
    throw std::runtime_error(failure);
}

// The two optional arguments are independent. A full time selects putFull, which REST fetches and
// full updates use, and its absence selects put, for deltas. A raw map is stored in place of the
// composable's own JSON, while the other columns still come from the composable, so both must
// describe the same data.
void ComposableStateController::writeToCache(const Composable& composable, cache::CacheDatabase& db,
                                             std::optional<core::Instant> fullUpdatedAt, const core::Json* rawMap)
{
    core::LogStopwatch stopwatch;
    cache::ComposableWrapper record;
    record.id = composable.id;
    record.uid = composable.uid;
    record.name = composable.name;
    record.description = composable.description;
    record.createdAt = composable.createdAt;
    record.updatedAt = composable.updatedAt;
    record.data = rawMap != nullptr ? rawMap->dump() : composable.toJson().dump();
    auto table = db.composableWrappers();
    if (fullUpdatedAt) {
        table.putFull(record, *fullUpdatedAt);
    } else {
        table.put(record);
    }
    logger.finest(stopwatch.line("cache-write", cid(composable.id)));
}

// Returns false when the holder is no longer mounted; otherwise the answer is that of setState.
bool ComposableStateController::setStateIfMounted(ComposableState next)
{
    if (!mounted()) {
        return false;
    }
    return setState(std::move(next));
}

// A new holder starts as NotSynced and loads nothing by itself; someone must call load or one of
// the fetches.
const core::FamilyProvider<ComposableStateController, std::int64_t> composableStateControllerProvider{
    "composableStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<ComposableStateController>(ref.container(), id);
    }};

// Kept alive because the set of ids in flight lives here: queues rebuilt halfway would forget the
// fetches still running.
const core::Provider<EntityQueues> composableQueuesProvider{
    "composableQueuesProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<EntityQueues>(ref.read(core::clockProvider)); }};

} // namespace qh::sync

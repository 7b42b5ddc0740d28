/*
 * Brings one version's state and cache record up to date. A load first branches on the held state:
 * an unsynced holder starts from the cache record, a synced one from the data it holds, and either
 * may end by queueing a REST fetch or a request for a channel push. REST results come back inside
 * the fetch itself, while pushed data arrives separately through the delta and full update paths.
 * The coroutines carry a reference instead of the holder and look the holder up again after
 * awaits, because it can be disposed or change state meanwhile. Both fetch kinds share one set of
 * ids in flight, and each fetch must take its id out again when it ends.
 */
#include "sync/composable_version_state_controller.h"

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
#include "sync/plugin_updates.h"

#include <exception>
#include <stdexcept>
#include <utility>

QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace {

using State = ComposableVersionState;
using model::ComposableVersion;

// Shown to the user for failures that are not API errors, and the fallback message when a caught
// object is not a std::exception.
constexpr const char* kUnknownError = "An unknown error occured";

std::string cv(std::int64_t id) { return "cv-" + std::to_string(id); }
std::string iso(core::Instant t) { return core::DateTimeHelpers::toIso8601(t); }
std::string boolText(bool b) { return b ? "true" : "false"; }

// Time comes from the container's clock provider, so age and expiry checks use the same clock as
// the load times stored in the state.
core::Instant nowOf(core::ProviderContainer& container) { return container.read(core::clockProvider)->now(); }

QCoro::Task<cache::CacheDatabase*> database(core::ProviderContainer& container)
{
    auto provider = container.read(cache::cacheDatabaseProvider);
    co_return co_await provider->database();
}

// The version holder's fetch table: a cache-first refresh while not synced
// asks for a push instead of fetching over REST.
FetchTable versionFetchTable(const LoadBehaviour& behaviour)
{
    // Only the unsynced refresh entry changes. The entries for an unusable cache and for a synced
    // refresh stay as the shared table has them.
    auto table = sharedFetchTable(behaviour);
    if (std::holds_alternative<CacheFirstNetworkFallback>(behaviour)) {
        table.refreshNotSynced = FetchKind::channel;
    }
    return table;
}

// False means the state was not set, either because the holder is gone or because the holder
// declined. Callers may await inside the argument: the mounted check runs in this body, after that
// await has finished.
bool setIfMounted(const VersionHolderRef& ref, State next)
{
    if (auto* holder = ref.mounted()) {
        return holder->setStateIfMounted(std::move(next));
    }
    return false;
}

// A failed fetch or push request leaves a running operation's state alone:
// the operation's own outcome decides what comes next.
void setFailureIfMounted(const VersionHolderRef& ref, std::string text, core::Instant now)
{
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        return;
    }
    if (holder->state().isOperationRunning()) {
        logger.finer(cv(ref.id) + " fetch failed during an operation, state kept");
        return;
    }
    // A state with no operation running is replaced by NotSynced, so the error text and its time
    // become the whole state.
    holder->setStateIfMounted(State::NotSynced{SyncError{std::move(text), now}});
}

// The check is spawned, not awaited, so the calling load or update goes on without its result. It
// works on the state passed in, which need not be the one the holder has by then.
void startAutomaticCheck(const VersionHolderRef& ref, State::Synced state)
{
    auto hooks = ref.container->read(versionHooksProvider);
    core::spawn(hooks->checkForAutoDownloadAndExtraction(ref, std::move(state)), cv(ref.id) + " automatic check",
                logger);
}

QCoro::Task<ComposableVersion> fetchLatestDataImpl(VersionHolderRef ref, bool autoDownload);
QCoro::Task<void> fetchLatestDataWsImpl(VersionHolderRef ref);

// Posts at most one fetch per id. The REST and channel queues are guarded by the same id set, so a
// waiting REST fetch for id 7 also turns away a channel request for id 7. autoDownload has no
// effect on a channel request.
void queueFetch(const VersionHolderRef& ref, FetchKind kind, bool autoDownload)
{
    if (kind == FetchKind::none) {
        return;
    }
    const bool ws = kind == FetchKind::channel;
    auto queues = ref.container->read(composableVersionQueuesProvider);
    bool queued = false;
    if (ref.mounted() != nullptr) {
        if (ws) {
            queued = core::postFetchOnce(queues->fetchingIds(), ref.id, queues->fetchWs(),
                                         [ref] { return fetchLatestDataWsImpl(ref); });
        } else {
            queued = core::postFetchOnce(queues->fetchingIds(), ref.id, queues->fetch(),
                                         [ref, autoDownload] { return fetchLatestDataImpl(ref, autoDownload); });
        }
    }
    // This branch also covers a holder that is no longer mounted, for which nothing was posted.
    if (!queued) {
        logger.warning(cv(ref.id) + " already in fetch queue ws=" + boolText(ws));
    }
}

// Decides whether known data must be fetched again, cheapest test first. The peeked time must be
// strictly newer: with data from 10:00, a peek of 10:05 refreshes, while a peek of 10:00 goes on
// to the file and link checks.
QCoro::Task<bool> needsRefresh(VersionHolderRef ref, ComposableVersion version, LoadSource source,
                               core::Instant peekUpdatedAt)
{
    // Data built from a delta is refreshed whatever its times say, since it did not come from a
    // full response.
    if (std::holds_alternative<load_source::WebsocketDeltaUpdate>(source)) {
        logger.finer(cv(ref.id) + " loadSource=" + toString(source));
        co_return true;
    }
    if (peekUpdatedAt > version.updatedAt) {
        logger.finer(cv(ref.id) + " peekUpdatedAt=" + iso(peekUpdatedAt) + " > data.updatedAt=" +
                     iso(version.updatedAt));
        co_return true;
    }
    auto hooks = ref.container->read(versionHooksProvider);
    // Once the files are downloaded, expired download links no longer matter and the dependency
    // scan can be skipped.
    if (co_await hooks->composableVersionIsDownloaded(version)) {
        co_return false;
    }
    const auto now = nowOf(*ref.container);
    for (const auto& dep : hooks->getComposableDeps(version)) {
        // One expired link is enough, because fresh links come only with a new copy of the
        // version. A link expiring exactly now still counts as valid.
        if (dep.urlExpiresAt < now) {
            logger.finer(cv(ref.id) + " dep=" + dep.checksum + std::string(core::getExtension(dep.fileType)) + " " +
                         iso(now) + " > " + iso(dep.urlExpiresAt));
            co_return true;
        }
    }
    co_return false;
}

// Load path for a holder without data. A missing or unreadable record leads to the noUsableCache
// fetch, a usable one is shown and then weighed for a refresh. When the feed itself came from the
// cache, this path never queues a fetch, as the network feed is expected to trigger another load.
QCoro::Task<void> loadNotSynced(VersionHolderRef ref, LoadBehaviour behaviour, bool autoDownload)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    logger.finest("notSynced " + cv(id) + " loadBehaviour=" + std::string(behaviourTypeName(behaviour)));
    const bool feedFromCache = feedDataSourceOf(behaviour) == FeedDataSource::cache;
    const auto table = versionFetchTable(behaviour);

    core::LogStopwatch readTime;
    auto* db = co_await database(container);
    auto record = db->composableVersionWrappers().get(id);
    if (!record) {
        if (feedFromCache) {
            co_return;
        }
        logger.finer(cv(id) + " not found data in cache, fetching");
        queueFetch(ref, table.noUsableCache, autoDownload);
        co_return;
    }

    // The error is kept as text because co_await is not allowed inside a catch handler, and the
    // recovery below has to await the database.
    std::string failure;
    try {
        logger.finest(readTime.line("cache-load", cv(id)));
        core::LogStopwatch parseTime;
        const auto version = ComposableVersion::fromJson(core::Json::parse(record->data));
        logger.finest(parseTime.line("cache_parse_deserialize", cv(id)));
        const LoadSource source = load_source::Cache{record->fullCacheStoredAt};

        if (feedFromCache) {
            logger.finest(cv(id) + " waiting for network feed to consider refresh");
            // No automatic check is started here; that is left to a load driven by the network
            // feed.
            setIfMounted(ref, co_await ComposableVersionStateController::evaluatedSynced(container, version, source));
            co_return;
        }
        const auto now = nowOf(container);
        if (isTooFresh(version.updatedAt, now, minUpdatedAtDifferenceOf(behaviour))) {
            logger.finest(cv(id) + " too fresh to consider refresh " + durationText(now - version.updatedAt) +
                          ", using cache");
            auto cached = co_await ComposableVersionStateController::evaluatedSynced(container, version, source);
            // The check gets its own copy before the next statement moves the state into the
            // holder. Swapping the two would hand the check a moved-from value.
            startAutomaticCheck(ref, cached);
            setIfMounted(ref, std::move(cached));
            co_return;
        }
        // With skipCacheSet the cached data is held back until a refresh has been ruled out. If a
        // refresh is queued, it is not shown at all, and the holder stays as it is until the fetch
        // or push delivers.
        const bool skipCacheSet = skipCacheSetOf(behaviour);
        if (!skipCacheSet) {
            setIfMounted(ref, co_await ComposableVersionStateController::evaluatedSynced(container, version, source));
        }
        const auto peek = peekUpdatedAtOf(behaviour);
        // Without a peeked time there is nothing to compare, so a refresh is assumed. The short
        // circuit also keeps the empty optional from being dereferenced.
        const bool refresh = !peek || co_await needsRefresh(ref, version, source, *peek);
        if (refresh) {
            logger.finer(cv(id) + " needs refresh");
            queueFetch(ref, table.refreshNotSynced, autoDownload);
            co_return;
        }
        if (skipCacheSet) {
            setIfMounted(ref, co_await ComposableVersionStateController::evaluatedSynced(container, version, source));
        }
        // From here the cached data counts as current. A behaviour that is neither of the two
        // below ends without any further fetch or check.
        if (const auto* ws = std::get_if<Websockets>(&behaviour)) {
            if (ws->alwaysRefresh) {
                logger.finer(cv(id) + " always refresh websockets");
                // The push is requested although nothing looked outdated. The automatic check is
                // not started on this branch, because a full update that gets applied starts it
                // itself.
                queueFetch(ref, FetchKind::channel, autoDownload);
            } else {
                startAutomaticCheck(
                    ref, co_await ComposableVersionStateController::evaluatedSynced(container, version, source));
            }
        } else if (std::holds_alternative<NetworkFirstWebsocketEager>(behaviour)) {
            logger.finer(cv(id) + " eager websocket load [cache]");
            queueFetch(ref, FetchKind::channel, autoDownload);
        }
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }

    logger.severe("Failed to parse cached composable data: " + failure);
    db = co_await database(container);
    // Dropping the record makes the next load take the missing-record path instead of failing on
    // the same data again.
    db->composableVersionWrappers().remove(id);
    if (feedFromCache) {
        logger.finest(cv(id) + " corrupt cache, but waiting for network feed");
        co_return;
    }
    logger.finer(cv(id) + " corrupt cache, fetching");
    queueFetch(ref, table.noUsableCache, autoDownload);
}

// Load path for a holder that already has data. It does not read the cache record; all decisions
// use the held copy, which was taken when the load began.
QCoro::Task<void> loadSynced(VersionHolderRef ref, State::Synced held, LoadBehaviour behaviour, bool autoDownload)
{
    const auto id = ref.id;
    logger.finest("synced " + cv(id) + " loadBehaviour=" + std::string(behaviourTypeName(behaviour)));
    if (feedDataSourceOf(behaviour) == FeedDataSource::cache) {
        logger.finest(cv(id) + " cache load, skipping...");
        co_return;
    }
    auto now = nowOf(*ref.container);
    if (isTooFresh(held.data.updatedAt, now, minUpdatedAtDifferenceOf(behaviour))) {
        logger.finest(cv(id) + " too fresh to consider refresh " + durationText(now - held.data.updatedAt));
        startAutomaticCheck(ref, held);
        co_return;
    }
    const auto peek = peekUpdatedAtOf(behaviour);
    // True only when a peeked time exists and no refresh is needed. A missing peek falls through
    // to the refresh at the end, as in loadNotSynced.
    if (peek && !(co_await needsRefresh(ref, held.data, held.loadSource, *peek))) {
        if (const auto* ws = std::get_if<Websockets>(&behaviour)) {
            if (ws->alwaysRefresh) {
                logger.finer(cv(id) + " always refresh websockets");
                queueFetch(ref, FetchKind::channel, autoDownload);
            } else {
                startAutomaticCheck(ref, held);
            }
        } else if (const auto* eager = std::get_if<NetworkFirstWebsocketEager>(&behaviour)) {
            // The clock is read again because needsRefresh may have suspended for a while, and the
            // ages below should not be measured from before that wait.
            now = nowOf(*ref.container);
            const bool stale = isStaleSource(held.loadSource, now, eager->maxCacheAge);
            const auto sinceLoad = now - held.loadTime;
            // Both limits must hold to skip the push. With minTimeSinceLoad at 60 s, a load 45 s
            // ago from a source that is not stale is skipped, one 61 s ago is not, and a stale
            // source asks for the push however recent the load was.
            if (!stale && sinceLoad <= eager->minTimeSinceLoad) {
                logger.finest(cv(id) + " skipping eager websocket load, timeSinceLoad=" + durationText(sinceLoad) +
                              " loadSource" + toString(held.loadSource));
                startAutomaticCheck(ref, held);
            } else {
                logger.finer(cv(id) + " eager websocket load loadSource" + toString(held.loadSource) +
                             " timeSinceLoad=" + std::to_string(wholeSeconds(sinceLoad)) +
                             " minTimeSinceLoad=" + std::to_string(wholeSeconds(eager->minTimeSinceLoad)));
                queueFetch(ref, FetchKind::channel, autoDownload);
            }
        }
        co_return;
    }
    logger.finer(cv(id) + " needs refresh");
    // Uses the synced column of the table, which the cache-first override in versionFetchTable
    // does not touch.
    queueFetch(ref, versionFetchTable(behaviour).refreshSynced, autoDownload);
}

QCoro::Task<void> loadDataImpl(VersionHolderRef ref, LoadBehaviour behaviour, bool autoDownload)
{
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        logger.warning(cv(ref.id) + " not mounted");
        co_return;
    }
    // A copy, because the pointer taken from it below has to stay valid while the holder's own
    // state may change. States other than NotSynced and Synced match neither branch, so a load
    // leaves them alone.
    const State current = holder->state();
    if (current.is<State::NotSynced>()) {
        co_await loadNotSynced(ref, std::move(behaviour), autoDownload);
    } else if (const auto* synced = current.getIf<State::Synced>()) {
        co_await loadSynced(ref, *synced, std::move(behaviour), autoDownload);
    }
}

// The user text of a failed fetch, logged as the Part's severe line says.
std::string failureText(const std::exception_ptr& error, bool shoutOthers)
{
    // Rethrowing is how the stored exception is sorted by type. An API error yields a text built
    // from its response data; everything else yields the generic text, with the detail going only
    // to the log. Log lines pass through redactSecrets first. shoutOthers changes the log level,
    // not the returned text.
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

// Sets the state first, then writes the cache, then frees the id. An exception in any of these
// steps counts as a failed fetch: the error goes into the state and is thrown on to the caller.
QCoro::Task<ComposableVersion> fetchLatestDataImpl(VersionHolderRef ref, bool autoDownload)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    auto queues = container.read(composableVersionQueuesProvider);
    logger.finer("fetching latest data " + cv(id));
    core::LogStopwatch stopwatch;
    std::exception_ptr error;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        auto version = co_await client->getComposableVersionV2(id);
        logger.finest(stopwatch.line("fetch", cv(id)));
        if (auto* holder = ref.mounted()) {
            // The running operation keeps its state, but the fetched version is still cached and
            // returned below.
            if (holder->state().isOperationRunning()) {
                logger.finer(cv(id) + " fetched during an operation, state kept");
            } else {
                auto synced = co_await ComposableVersionStateController::evaluatedSynced(
                    container, version, load_source::Network{});
                // The check runs only if this fetch really set the state. It is awaited here,
                // unlike in the load paths, so the cache write waits for it and an exception from
                // it ends up in the handler below.
                if (setIfMounted(ref, synced) && autoDownload) {
                    auto hooks = container.read(versionHooksProvider);
                    co_await hooks->checkForAutoDownloadAndExtraction(ref, std::move(synced));
                }
            }
        } else {
            logger.finest("wasted fetch for " + cv(id));
        }
        auto* db = co_await database(container);
        // A REST response is a complete copy, so the record gets its full-write stamp, taken from
        // the version's own update time.
        ComposableVersionStateController::writeToCache(version, *db, version.updatedAt);
        queues->fetchingIds()->remove(id);
        co_return version;
    } catch (...) {
        error = std::current_exception();
    }
    const auto text = failureText(error, false);
    setFailureIfMounted(ref, text, nowOf(container));
    // Must happen on the failure path too. An id left in the set would make queueFetch turn away
    // every later fetch of this version.
    queues->fetchingIds()->remove(id);
    std::rethrow_exception(error);
}

// A successful call changes neither state nor cache, since it only asks for a push and the data
// arrives later as an update.
QCoro::Task<void> fetchLatestDataWsImpl(VersionHolderRef ref)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    auto queues = container.read(composableVersionQueuesProvider);
    logger.finer("fetching latest data ws " + cv(id));
    core::LogStopwatch stopwatch;
    std::exception_ptr error;
    try {
        auto client = container.read(backend::composableApiClientProvider);
        co_await client->getComposableVersionWsV2(id);
        logger.finest(stopwatch.line("fetch ws", cv(id)));
    } catch (...) {
        error = std::current_exception();
    }
    // Freed before the error is looked at, so success and failure share this one removal. The id
    // is free again as soon as the request ends, even if the pushed data has not arrived.
    queues->fetchingIds()->remove(id);
    if (!error) {
        co_return;
    }
    bool isApiError = false;
    try {
        std::rethrow_exception(error);
    } catch (const backend::ApiException&) {
        isApiError = true;
    } catch (...) {
    }
    const auto text = failureText(error, true);
    setFailureIfMounted(ref, text, nowOf(container));
    // An API error ends here, already logged and put into the state, and the caller sees a normal
    // finish. Only other failures are thrown on.
    if (isApiError) {
        co_return;
    }
    std::string message = kUnknownError;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
    }
    // The original exception type is lost here; callers get a runtime_error with the same message.
    throw std::runtime_error(message);
}

// Reading from the cache does not set the holder's state. Only the REST fallback does, through
// fetchLatestDataImpl. A record that cannot be parsed throws to the caller and stays in the cache,
// unlike in loadNotSynced.
QCoro::Task<ComposableVersion> getDataImpl(VersionHolderRef ref)
{
    if (auto* holder = ref.mounted()) {
        if (const auto* data = holder->state().data()) {
            co_return *data;
        }
    }
    core::LogStopwatch readTime;
    auto* db = co_await database(*ref.container);
    auto record = db->composableVersionWrappers().get(ref.id);
    logger.finest(readTime.line("cache-load", cv(ref.id)));
    if (!record) {
        co_return co_await fetchLatestDataImpl(ref, false);
    }
    core::LogStopwatch parseTime;
    auto version = ComposableVersion::fromJson(core::Json::parse(record->data));
    logger.finest(parseTime.line("cache_parse_deserialize", cv(ref.id)));
    co_return version;
}

// Applies a partial change on top of the cached record. Without a record there is no base to merge
// into, so the update is dropped.
QCoro::Task<void> deltaUpdateImpl(VersionHolderRef ref, ComposableVersionDeltaUpdate update)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    logger.finer("deltaUpdate " + cv(id) + " " + core::redactSecrets(update.resultDiff.dump()));
    core::LogStopwatch stopwatch;
    auto* db = co_await database(container);
    auto record = db->composableVersionWrappers().get(id);
    if (!record) {
        logger.warning("composable version wrapper not found " + cv(id));
        co_return;
    }
    const auto merged = core::deepMerge(core::Json::parse(record->data), update.resultDiff);
    const auto version = ComposableVersion::fromJson(merged);
    // The age can be judged only after merging, because the time is read from the merged version.
    // Against a record from 12:00, a result dated 11:59 is dropped and one dated 12:00 is applied.
    if (version.updatedAt < record->updatedAt) {
        logger.warning(cv(id) + " update (" + iso(version.updatedAt) + ") is older than cache (" +
                       iso(record->updatedAt) + ")");
        co_return;
    }
    // The merged JSON is stored as it is, so keys the model does not write back are kept for the
    // next merge. No full-write time is passed, because a delta is not a complete copy.
    ComposableVersionStateController::writeToCache(version, *db, std::nullopt, &merged);

    if (auto* holder = ref.mounted()) {
        const State current = holder->state();
        if (const auto* synced = current.getIf<State::Synced>()) {
            // Only the data is exchanged. Load source, load time and file flags stay, so the delta
            // does not make the holder look freshly loaded.
            auto next = *synced;
            next.data = version;
            holder->setStateIfMounted(std::move(next));
        } else if (current.is<State::Retrying>() || current.is<State::NotSynced>()) {
            // Here the delta becomes the load source, which makes needsRefresh ask for a full copy
            // at the next load that reaches it.
            auto next = co_await ComposableVersionStateController::evaluatedSynced(
                container, version, load_source::WebsocketDeltaUpdate{});
            // The holder is looked up again because it may have been disposed, or an operation may
            // have started, while the file checks were awaited.
            auto* again = ref.mounted();
            if (again == nullptr) {
                logger.warning("not mounted " + cv(id));
            } else if (!again->state().isOperationRunning()) {
                again->setStateIfMounted(std::move(next));
            }
        }
    } else {
        logger.warning("not mounted 2 " + cv(id));
    }
    logger.finest(stopwatch.line("delta-update", cv(id)));

    // Evaluated separately for the add-ons, so they are told even when the holder is gone or kept
    // its state.
    auto pushed = co_await ComposableVersionStateController::evaluatedSynced(container, version,
                                                                            load_source::WebsocketDeltaUpdate{});
    auto plugins = container.read(pluginUpdatesProvider);
    co_await plugins->sendPluginConnectionUpdate(version.composableId, std::move(pushed));
}

// Replaces the cached record with a complete pushed copy, then updates the holder, then informs
// the add-ons, and last starts the automatic check. A missing record is no obstacle, since nothing
// has to be merged.
QCoro::Task<void> fullUpdateImpl(VersionHolderRef ref, ComposableVersion version)
{
    const auto id = ref.id;
    auto& container = *ref.container;
    logger.finer("fullUpdate " + cv(id));
    core::LogStopwatch stopwatch;
    auto* db = co_await database(container);
    auto record = db->composableVersionWrappers().get(id);
    // Only a strictly newer record wins. A push with the same time as the record is applied again.
    if (record && record->updatedAt > version.updatedAt) {
        logger.warning(cv(id) + " full update is older than cache " + iso(record->updatedAt) + " > " +
                       iso(version.updatedAt));
        co_return;
    }
    ComposableVersionStateController::writeToCache(version, *db, version.updatedAt);

    if (auto* holder = ref.mounted()) {
        const bool wasSynced = holder->state().is<State::Synced>();
        if (wasSynced || holder->state().is<State::NotSynced>()) {
            auto evaluated = co_await ComposableVersionStateController::evaluatedSynced(
                container, version, load_source::WebsocketFullUpdate{});
            if (auto* again = ref.mounted()) {
                // The state is read again after the await. If it is still Synced, the local-build
                // mark and the failure are carried over, since evaluatedSynced clears both. If an
                // operation has begun meanwhile, its state is left alone.
                const State now = again->state();
                if (const auto* synced = now.getIf<State::Synced>()) {
                    evaluated.wasLocalBuilding = synced->wasLocalBuilding;
                    evaluated.failure = synced->failure;
                    again->setStateIfMounted(std::move(evaluated));
                } else if (now.is<State::NotSynced>()) {
                    again->setStateIfMounted(std::move(evaluated));
                }
            }
        }
    }

    auto pushed = co_await ComposableVersionStateController::evaluatedSynced(container, version,
                                                                            load_source::WebsocketFullUpdate{});
    auto plugins = container.read(pluginUpdatesProvider);
    co_await plugins->sendPluginConnectionUpdate(version.composableId, std::move(pushed));

    // Files can change while the add-on push is awaited, so the check receives newly evaluated
    // flags rather than the pushed copy.
    startAutomaticCheck(ref, co_await ComposableVersionStateController::evaluatedSynced(
                                 container, version, load_source::WebsocketFullUpdate{}));
    logger.finest(stopwatch.line("full-update", cv(id)));
}

} // namespace

// A new holder starts empty and reads nothing by itself; data comes only through a later load,
// fetch or update.
ComposableVersionStateController::ComposableVersionStateController(core::ProviderContainer& container,
                                                                   std::int64_t id)
    : StateHolder(State::NotSynced{})
    , m_container(&container)
    , m_id(id)
{
}

std::string ComposableVersionStateController::logId() const { return cv(m_id); }

VersionHolderRef ComposableVersionStateController::ref() const
{
    // The guard and the QPointer let queued work find out whether the holder still exists. The
    // const_cast is needed because QPointer takes a non-const object.
    return VersionHolderRef{m_container, m_id, guard(), QPointer<QObject>(const_cast<ComposableVersionStateController*>(this))};
}

void ComposableVersionStateController::load(LoadBehaviour behaviour, bool autoDownload)
{
    auto queues = m_container->read(composableVersionQueuesProvider);
    // The lambda captures a reference bundle instead of this, as it may run after the holder is
    // gone. loadDataImpl takes its arguments by value, so the coroutine keeps its own copies once
    // the lambda is destroyed.
    queues->load().post([r = ref(), behaviour = std::move(behaviour), autoDownload] {
        return loadDataImpl(r, behaviour, autoDownload);
    });
}

QCoro::Task<ComposableVersion> ComposableVersionStateController::getData() { return getDataImpl(ref()); }

// Calls the coroutine directly instead of posting it, so the id set does not hold it back when a
// fetch is already queued.
QCoro::Task<ComposableVersion> ComposableVersionStateController::fetchLatestData(bool autoDownload)
{
    return fetchLatestDataImpl(ref(), autoDownload);
}

QCoro::Task<void> ComposableVersionStateController::fetchLatestDataWs() { return fetchLatestDataWsImpl(ref()); }

// Delta and full updates are posted to the same queue, separate from the load and fetch queues.
void ComposableVersionStateController::deltaUpdate(ComposableVersionDeltaUpdate update)
{
    auto queues = m_container->read(composableVersionQueuesProvider);
    queues->update().post([r = ref(), update = std::move(update)] { return deltaUpdateImpl(r, update); });
}

void ComposableVersionStateController::fullUpdate(ComposableVersion version)
{
    auto queues = m_container->read(composableVersionQueuesProvider);
    queues->update().post([r = ref(), version = std::move(version)] { return fullUpdateImpl(r, version); });
}

QCoro::Task<void> ComposableVersionStateController::onDownloaded()
{
    auto hooks = m_container->read(versionHooksProvider);
    return hooks->onDownloaded(ref());
}

QCoro::Task<void> ComposableVersionStateController::extract()
{
    auto hooks = m_container->read(versionHooksProvider);
    return hooks->extract(ref());
}

void ComposableVersionStateController::writeToCache(const ComposableVersion& version, cache::CacheDatabase& db,
                                                    std::optional<core::Instant> fullUpdatedAt,
                                                    const core::Json* rawMap)
{
    core::LogStopwatch stopwatch;
    cache::ComposableVersionWrapper record;
    record.id = version.id;
    record.uid = version.uid;
    record.contentVersion = version.contentVersion;
    record.createdAt = version.createdAt;
    record.updatedAt = version.updatedAt;
    // The other columns come from the version even when rawMap is given, so rawMap must describe
    // that same version.
    record.data = rawMap != nullptr ? rawMap->dump() : version.toJson().dump();
    auto table = db.composableVersionWrappers();
    if (fullUpdatedAt) {
        table.putFull(record, *fullUpdatedAt);
    } else {
        table.put(record);
    }
    logger.finest(stopwatch.line("cache-write", cv(version.id)));
}

bool ComposableVersionStateController::setStateIfMounted(ComposableVersionState next)
{
    if (!mounted()) {
        return false;
    }
    // The result of setState is passed on, so a false answer can also come from a mounted holder.
    return setState(std::move(next));
}

QCoro::Task<ComposableVersionState::Synced>
ComposableVersionStateController::evaluatedSynced(core::ProviderContainer& container, ComposableVersion version,
                                                  LoadSource source)
{
    auto hooks = container.read(versionHooksProvider);
    const bool extracted = co_await hooks->composableVersionIsExtracted(version);
    const bool downloaded = co_await hooks->composableVersionIsDownloaded(version);
    const auto now = nowOf(container);
    // The version is moved only now because both file checks needed it. The last two values clear
    // the local-build mark and the failure; a caller that wants to keep them must copy them over.
    co_return State::Synced{std::move(version), std::move(source), now, downloaded, extracted, false, std::nullopt};
}

// Holders are created per id, so the id passed here decides which version a holder stands for.
const core::FamilyProvider<ComposableVersionStateController, std::int64_t> composableVersionStateControllerProvider{
    "composableVersionStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<ComposableVersionStateController>(ref.container(), id);
    }};

// Kept alive so that queued work and the set of ids in flight do not depend on any single holder's
// lifetime.
const core::Provider<EntityQueues> composableVersionQueuesProvider{
    "composableVersionQueuesProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<EntityQueues>(ref.read(core::clockProvider)); }};

} // namespace qh::sync

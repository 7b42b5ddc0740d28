/*
 * Turns add-on requests into reads of the provider container's state holders and of the account's
 * cache database. A cached composable found by uid or id is the key for the other requests, which
 * get the composable first and then the version it points at. Handlers that go back to the
 * container after a wait take its guard beforehand and check it first. Summaries and take feeds
 * are returned to the caller, while a save is only validated here and then runs on by itself. In
 * the other direction, version states are pushed to the plugin controller when a connected add-on
 * has that composable open.
 */
#include "bridge/holder_request_handlers.h"

#include "bridge/plugin_controller.h"
#include "bridge/take_record.h"
#include "cache/cache_database.h"
#include "cache/status_type.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/remote_config_getters.h"
#include "core/spawn.h"
#include "entity/account_session.h"
#include "media/take_state_controller.h"
#include "sync/downloads/dep_helpers.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "sync/holders/local_building_marker.h"
#include "sync/scenes/asset_unpacker_controller.h"

#include <algorithm>
#include <exception>

QH_LOGGER("holder_request_handlers");

namespace qh::bridge {

namespace {

using sync::ComposableVersionState;

// The handlers run on while the app quits: after each wait they ask whether
// the container is still there before they read it again, and end with this
// failure when it is not (nobody is left to answer).
void requireAlive(const core::AliveGuard& containerAlive)
{
    if (!containerAlive) {
        throw std::runtime_error("the app is closing");
    }
}

// Carries over just the id and the name; an empty lookup stays empty, so callers see "not cached"
// and not an error.
std::optional<CachedComposable> cachedOf(const std::optional<cache::ComposableWrapper>& wrapper)
{
    if (!wrapper) {
        return std::nullopt;
    }
    return CachedComposable{wrapper->id, wrapper->name};
}

// The container is used before the wait only, so no guard is needed here. The holder is a local of
// the coroutine and so is kept until the fetch has ended; callers check their own guard once this
// returns.
QCoro::Task<model::Composable> fetchComposable(core::ProviderContainer& container, std::int64_t id)
{
    auto holder = container.read(sync::composableStateControllerProvider, id);
    co_return co_await holder->fetchLatestData();
}

// A fetch from the service with the automatic download and extraction check,
// as the version views start it.
QCoro::Task<model::ComposableVersion> fetchVersion(core::ProviderContainer& container, std::int64_t id)
{
    auto holder = container.read(sync::composableVersionStateControllerProvider, id);
    co_return co_await holder->fetchLatestData(true);
}

// Holds the version holder for as long as the save runs: the reply goes out
// before it ends.
QCoro::Task<void> runSave(std::shared_ptr<sync::ComposableVersionStateController> holder, std::string checksum,
                          model::Composable composable, model::ComposableVersion version,
                          std::filesystem::path savedFile)
{
    co_await holder->updateBlendScene(
        std::move(checksum), std::move(composable), std::move(version), std::move(savedFile));
}

// A cached take with its own version and whether its files are all there.
struct TakeLookup {
    model::Take take;
    // The version the take belongs to, which can be older than the composable's current one;
    // takeRecord gets both.
    model::ComposableVersion version;
    bool downloaded = false;
};

// Both holders are read before the first wait, so the container is needed again only for the
// download check, and the guard is asked just ahead of that. The check needs the take and its
// version together, hence the order of the three waits.
QCoro::Task<TakeLookup> lookUpTake(core::ProviderContainer& container, std::int64_t takeId, std::int64_t versionId)
{
    const core::AliveGuard containerAlive = container.guard();
    auto takeHolder = container.read(media::takeStateControllerProvider, takeId);
    auto versionHolder = container.read(sync::composableVersionStateControllerProvider, versionId);
    TakeLookup found;
    found.take = co_await takeHolder->getData();
    found.version = co_await versionHolder->getData();
    requireAlive(containerAlive);
    found.downloaded = co_await sync::DepHelpers::takeIsDownloaded(found.take, found.version, container);
    co_return found;
}

// Awaits every task of the takes named, even after one failed; the first
// failure then. A take whose files are refused (a checksum that names no
// file) is left out with a warning, so it does not hide the others.
template <class T>
QCoro::Task<std::vector<T>> awaitTakes(std::vector<QCoro::Task<T>> tasks, std::vector<std::int64_t> takeIds)
{
    // Results keep the order of the tasks but not their index, because a left-out take leaves no
    // gap: for takes 4, 7 and 9 with a FormatError on 7, the result holds 4 and 9. takeIds must
    // run parallel to tasks, as it names the take in the warning.
    std::vector<T> results;
    results.reserve(tasks.size());
    std::exception_ptr failure;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        try {
            results.push_back(co_await std::move(tasks[i]));
        } catch (const core::FormatError& e) {
            logger.warning("t-" + std::to_string(takeIds[i]) + " left out of the take feed: " + e.what());
        } catch (...) {
            // Other failures do not stop the loop. If take 4 fails this way, 7 and 9 are still
            // awaited, then 4's exception is rethrown and the results collected so far are
            // dropped.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return results;
}

// There is nothing to wait for here. The coroutine form stores an exception from jdiTakeOf in the
// task, so it comes out in awaitTakes, where a FormatError costs one take and not the whole feed.
QCoro::Task<protocol::JdiTake> takeRecord(TakeLookup found, model::ComposableVersion current, TakeRecordSources sources)
{
    co_return jdiTakeOf(found.take, found.version, current, sources);
}

} // namespace

QCoro::Task<std::optional<CachedComposable>> HolderRequestHandlers::cachedComposableByUid(std::string uid)
{
    auto session = m_container.read(entity::accountSessionProvider);
    cache::CacheDatabase* db = co_await session->database();
    // Without a database the answer is the same as for an unknown uid: empty, with no exception.
    if (db == nullptr) {
        co_return std::nullopt;
    }
    co_return cachedOf(db->composableWrappers().getByUid(uid));
}

QCoro::Task<std::optional<CachedComposable>> HolderRequestHandlers::cachedComposableById(std::int64_t id)
{
    auto session = m_container.read(entity::accountSessionProvider);
    cache::CacheDatabase* db = co_await session->database();
    if (db == nullptr) {
        co_return std::nullopt;
    }
    co_return cachedOf(db->composableWrappers().get(id));
}

// Fetches the composable, then answers from one of two sources: the live state of a version being
// built locally, or a Synced state put together from a fresh fetch of the version.
QCoro::Task<protocol::ComposableInfoResult> HolderRequestHandlers::composableInfo(CachedComposable cached)
{
    core::ProviderContainer& container = m_container;
    const core::AliveGuard containerAlive = container.guard();
    const model::Composable composable = co_await fetchComposable(container, cached.id);
    requireAlive(containerAlive);
    const auto clock = container.read(core::clockProvider);

    // A save being built: the add-on sees the live state of the version it
    // builds ("Creating Delta", "Updating"...), not the service's.
    const auto marker = container.read(sync::localBuildingComposableVersionProvider, composable.id);
    // This comes before the version ids are looked at, so a composable whose first version is
    // still being built gets an answer instead of "composable version not found".
    if (const auto marked = marker->state()) {
        const auto holder = container.read(sync::composableVersionStateControllerProvider, *marked);
        co_return PluginController::generateInfoResult(composable.name, holder->state(), clock->now());
    }

    // A version that is being updated wins over the current one: with updating 41 and current 40
    // the add-on is told about 41. The current one counts only when no update is set.
    const auto versionId = composable.updatingComposableVersionId ? composable.updatingComposableVersionId
                                                                  : composable.currentComposableVersionId;
    if (!versionId) {
        throw std::runtime_error("composable version not found");
    }
    const auto versionHolder = container.read(sync::composableVersionStateControllerProvider, *versionId);
    model::ComposableVersion version = co_await versionHolder->fetchLatestData(true);
    requireAlive(containerAlive);
    bool extracted = false;
    bool downloaded = false;
    // The fetch has just asked the same of the files, for the state it gave
    // the holder: that answer stands unless something came between.
    if (const auto* held = versionHolder->state().synced(); held != nullptr && held->data == version) {
        extracted = held->extracted;
        downloaded = held->downloaded;
    } else {
        std::tie(extracted,
                 downloaded) = co_await sync::DepHelpers::composableVersionIsExtractedAndDownloaded(version, container);
    }
    // Synced takes downloaded before extracted, the reverse of the pair returned by the file check
    // above. Both are bool, so a swap would compile unnoticed.
    ComposableVersionState::Synced synced{
        std::move(version), entity::load_source::Network{}, clock->now(), downloaded, extracted, false, std::nullopt};
    co_return PluginController::generateInfoResult(
        composable.name, ComposableVersionState(std::move(synced)), clock->now());
}

// Returning normally means the save was accepted, not that it is done. Refusals are thrown from
// here and reach the caller; what happens inside updateBlendScene comes after this coroutine has
// ended.
QCoro::Task<void> HolderRequestHandlers::saveComposable(CachedComposable cached,
                                                        protocol::ComposableSaveRequest request)
{
    core::ProviderContainer& container = m_container;
    const core::AliveGuard containerAlive = container.guard();
    const model::Composable composable = co_await fetchComposable(container, cached.id);
    requireAlive(containerAlive);
    if (!composable.currentComposableVersionId) {
        throw std::runtime_error("latest composable version not found");
    }
    const model::ComposableVersion current = co_await fetchVersion(container, *composable.currentComposableVersionId);
    requireAlive(containerAlive);

    std::optional<model::ComposableVersion> chosen;
    std::optional<std::string> refusal;
    bool refetch = false;
    // The lambdas only record the decision, because a plain lambda cannot co_await on behalf of
    // the coroutine around it. A default version is used as it is, a cancelled or failed one is
    // fetched once more below, and a deleted, building or unknown one is refused, for example with
    // "composable version 12 is in an unknown state".
    current.status.match(
        [&](const model::ComposableVersionStatusDefault&) { chosen = current; },
        [&](const model::ComposableVersionStatusDeleted&) { refusal = "composable version is deleted"; },
        [&](const model::ComposableVersionStatusBuilding&) { refusal = "composable version is currently building"; },
        [&](const model::ComposableVersionStatusCancelled&) { refetch = true; },
        [&](const model::ComposableVersionStatusFailed&) { refetch = true; },
        [&](const model::ComposableVersionStatusUnknown&) {
            refusal = "composable version " + std::to_string(current.contentVersion) + " is in an unknown state";
        });
    if (refusal) {
        throw std::runtime_error(*refusal);
    }
    if (refetch) {
        if (!composable.currentComposableVersionId) {
            throw std::runtime_error("current composable version not found");
        }
        chosen = co_await fetchVersion(container, *composable.currentComposableVersionId);
        requireAlive(containerAlive);
    }

    // From here on chosen holds a value: each status either set it, led to the second fetch that
    // sets it, or ended in the throw above.
    const bool downloaded = co_await sync::DepHelpers::composableVersionIsDownloaded(*chosen, container);
    requireAlive(containerAlive);
    if (!downloaded) {
        throw std::runtime_error("composable version " + std::to_string(chosen->contentVersion) + " not downloaded");
    }

    // Both pointers lead into current, which must therefore stay alive and unchanged until the
    // checksum has been copied. A version that is no Blender scene and a scene without an archive
    // chain end in the same error.
    const model::SceneTypeBlender* blender = current.composableType.blenderScene();
    const model::BlendSceneArchiveChain* chain = blender ? blender->blendSceneStatus.archiveChain() : nullptr;
    if (chain == nullptr) {
        throw std::runtime_error("Dependency data for update not found.");
    }

    // The id is read here, in a statement of its own, because chosen is moved from in the next
    // one, where the order in which arguments are evaluated is not fixed.
    auto holder = container.read(sync::composableVersionStateControllerProvider, chosen->id);
    // runSave takes its arguments by value, so the checksum and the composable are copied into its
    // own frame. That matters because current and composable are locals of this coroutine and are
    // gone once it returns, while the save is still running.
    core::spawn(runSave(std::move(holder),
                        chain->blendFinalChecksum,
                        composable,
                        std::move(*chosen),
                        core::pathFromUtf8(request.blendFilePath)),
                "scene save",
                logger);
}

// Works in two rounds over the cached takes: look up each take with its version and files, drop
// those not downloaded, then build a record for each one left. Both rounds go through awaitTakes,
// so a FormatError in either leaves out that take alone.
QCoro::Task<std::vector<protocol::JdiTake>> HolderRequestHandlers::downloadedTakes(CachedComposable cached,
                                                                                   protocol::TakeFeedRequest request)
{
    core::ProviderContainer& container = m_container;
    // Copied before the first wait; after it the coroutine uses its locals and no member of the
    // handler.
    const RemoteConfigSource remoteConfig = m_remoteConfig;
    const core::AliveGuard containerAlive = container.guard();
    model::ComposableVersion current;
    // Any std::exception up to the current version, the closing app's included, is rethrown as
    // TakeFeedComposableError with the same text. Failures further down keep their own type, so a
    // caller can tell the two apart.
    try {
        auto composableHolder = container.read(sync::composableStateControllerProvider, cached.id);
        const model::Composable composable = co_await composableHolder->getData();
        requireAlive(containerAlive);
        if (!composable.currentComposableVersionId) {
            throw std::runtime_error("composable has no current version");
        }
        auto versionHolder = container.read(sync::composableVersionStateControllerProvider,
                                            *composable.currentComposableVersionId);
        current = co_await versionHolder->getData();
    } catch (const std::exception& e) {
        throw TakeFeedComposableError(e.what());
    }
    requireAlive(containerAlive);
    logger.finer("fetching takes for c-" + request.composableUid);

    auto session = container.read(entity::accountSessionProvider);
    cache::CacheDatabase* db = co_await session->database();
    requireAlive(containerAlive);
    std::vector<cache::TakeWrapper> records;
    // With no database the list stays empty and the code goes on, so the result is an empty feed,
    // provided a remote configuration exists.
    if (db != nullptr) {
        records = db->takeWrappers()
                      .filter()
                      .composableIdEqualTo(cached.id)
                      .statusTypeEqualTo(std::string(cache::kDefaultTakeStatus))
                      .findAll();
    }
    std::vector<QCoro::Task<TakeLookup>> lookups;
    std::vector<std::int64_t> ids;
    lookups.reserve(records.size());
    for (const cache::TakeWrapper& record : records) {
        // A QCoro task starts running when it is created, so the lookups overlap instead of
        // running one after another; awaitTakes then only collects them. The id is pushed in the
        // same pass to keep both lists parallel.
        lookups.push_back(lookUpTake(container, record.id, record.composableVersionId));
        ids.push_back(record.id);
    }
    std::vector<TakeLookup> found = co_await awaitTakes(std::move(lookups), std::move(ids));
    logger.finer("found " + std::to_string(found.size()) + " takes");
    std::erase_if(found, [](const TakeLookup& t) { return !t.downloaded; });
    logger.finer("found " + std::to_string(found.size()) + " downloaded takes");
    requireAlive(containerAlive);

    const auto unpacker = container.read(sync::assetUnpackerProvider);
    // One copy of the unpacker's state serves the whole feed, so every record is built against the
    // same state even if the unpacker moves on.
    const sync::AssetUnpackerState asset = unpacker->state();
    const std::shared_ptr<core::RemoteConfigGetters> config = remoteConfig(container);
    if (!config) {
        throw std::runtime_error("no remote configuration");
    }
    // sources holds plain pointers to asset and config, and copying it copies only the pointers.
    // Both locals must outlive the record tasks, which they do because awaitTakes finishes before
    // this frame ends.
    TakeRecordSources sources;
    sources.storeFolder = core::toUtf8(container.read(core::foldersProvider)->depsPath()) + "/";
    // The folder of the scene, not the file: /work/shot/a.blend gives /work/shot. Unlike
    // storeFolder it gets no slash at the end.
    sources.sceneFolder = core::pathFromUtf8(request.blendFilePath).parent_path();
    sources.compositingAsset = &asset;
    sources.remoteConfig = config.get();
    std::vector<QCoro::Task<protocol::JdiTake>> builds;
    std::vector<std::int64_t> builtIds;
    builds.reserve(found.size());
    for (TakeLookup& take : found) {
        // The id has to be taken before the next line moves the take away.
        builtIds.push_back(take.take.id);
        builds.push_back(takeRecord(std::move(take), current, sources));
    }
    co_return co_await awaitTakes(std::move(builds), std::move(builtIds));
}

bool HolderPluginUpdates::anyConnectedTo(std::int64_t composableId) const
{
    // The bridge is kept alive from start-up; where it was never started
    // nobody can be connected, and reading it here would start it.
    if (!m_container.exists(pluginControllerProvider)) {
        return false;
    }
    const auto controller = m_container.read(pluginControllerProvider);
    const auto* current = controller->state().initialised();
    return current != nullptr
           && std::any_of(current->connections.begin(), current->connections.end(), [&](const PluginConnection& c) {
                  // An entry in the list is not enough: a connection that is not in the connected
                  // state does not count, even when its composable matches.
                  return c.connected() != nullptr && c.composableId() == composableId;
              });
}

QCoro::Task<void> HolderPluginUpdates::sendPluginConnectionUpdate(std::int64_t composableId,
                                                                  sync::ComposableVersionState state)
{
    // There is no wait between this check and the read below, so both work on the controller as it
    // is at this moment. The read cannot start the bridge either, since the check fails when the
    // controller does not exist.
    if (!anyConnectedTo(composableId)) {
        logger.finest("no add-on connected to c-" + std::to_string(composableId) + ", nothing pushed");
        co_return;
    }
    co_await m_container.read(pluginControllerProvider)->sendPluginConnectionUpdate(composableId, std::move(state));
}

// Call this before either provider is first read through the container. The factories run later,
// after this function has returned, so the first one captures remoteConfig by value.
void useHolderBridge(core::ProviderContainer& container, RemoteConfigSource remoteConfig)
{
    container.overrideWith(pluginRequestHandlersProvider,
                           [remoteConfig](core::Ref& ref) -> std::unique_ptr<PluginRequestHandlers> {
                               return std::make_unique<HolderRequestHandlers>(ref.container(), remoteConfig);
                           });
    container.overrideWith(sync::pluginUpdatesProvider, [](core::Ref& ref) -> std::unique_ptr<sync::PluginUpdates> {
        return std::make_unique<HolderPluginUpdates>(ref.container());
    });
}

} // namespace qh::bridge

/*
 * Fills in what the entity holder leaves open for composable versions: how a loaded, fetched or
 * pushed version becomes a state, and what follows from it. Data comes in as a model version,
 * passes through evaluatedSynced, which adds the file checks, and is then set on the holder if
 * that is still mounted; a push to the add-ons or the automatic download check may follow. The
 * holder or the whole container can go during an await, so both are asked for again afterwards and
 * no earlier answer is relied on. Longer actions are handed on with a port instead of the holder,
 * so they can finish after it is disposed.
 */
#include "sync/holders/composable_version_state_controller.h"

#include "backend/rest/service_clients.h"
#include "core/files/content_names.h"
#include "entity/entity_holder_impl.h"
#include "sync/holders/composable_state_controller.h"
#include "sync/holders/plugin_updates.h"
#include "sync/holders/version_actions.h"
#include "sync/scenes/scene_save.h"

#include <stdexcept>

QH_LOGGER("composable_version_state_controller");

// The header declares this instantiation extern, so the template's members are compiled here.
// Without this line, the files that include the header would fail to link.
template class qh::entity::EntityHolder<qh::sync::ComposableVersionTraits>;

namespace qh::sync {

namespace {

using State = ComposableVersionState;
using Holder = ComposableVersionStateController;

std::string cv(std::int64_t id)
{
    return Holder::textId(id);
}
std::string iso(core::Instant t)
{
    return core::DateTimeHelpers::toIso8601(t);
}

// Whether an add-on has the version's composable open: almost never during
// a burst, so the push's coroutine and its copy of the version are only made
// when one has.
bool addOnsHaveOpen(core::ProviderContainer* container, const model::ComposableVersion& version)
{
    // The base class answers true, so a sender that does not override anyConnectedTo gets the push
    // every time.
    return container->read(pluginUpdatesProvider)->anyConnectedTo(version.composableId);
}

// A synced state with another version, the rest of it kept.
ComposableVersionState::Synced syncedWith(const ComposableVersionState::Synced& from, model::ComposableVersion version)
{
    // The values are positional and must follow the order of Synced's fields. The file checks and
    // the load time stay those of the earlier load: a delta swaps the version without judging its
    // files again or counting as a new load.
    return {std::move(version),
            from.loadSource,
            from.loadTime,
            from.downloaded,
            from.extracted,
            from.wasLocalBuilding,
            from.failure};
}

QCoro::Task<void> pushToAddOns(core::ProviderContainer* container, model::ComposableVersion version, LoadSource source)
{
    // Taken before the first await: the container is a plain pointer here, and the guard is what
    // tells afterwards whether it may still be read.
    const core::AliveGuard life = container->guard();
    // The version is copied into the check, not moved, because its composableId is needed for the
    // send below.
    auto pushed = co_await ComposableVersionStateController::evaluatedSynced(*container, version, std::move(source));
    if (!life) {
        co_return;
    }
    auto plugins = container->read(pluginUpdatesProvider);
    co_await plugins->sendPluginConnectionUpdate(version.composableId, std::move(pushed));
}

} // namespace

const core::Logger& ComposableVersionTraits::log()
{
    return logger;
}

QCoro::Task<State::Synced> ComposableVersionTraits::synced(Ref ref, Data data, LoadSource source)
{
    auto s = co_await ComposableVersionStateController::evaluatedSynced(
        *ref.container, std::move(data), std::move(source));
    co_return s;
}

void ComposableVersionTraits::settled(const Ref& ref, State::Synced synced)
{
    // Reading the hooks needs a living container, so a load that settles while the app closes
    // starts nothing.
    if (!ref.containerAlive) {
        return;
    }
    auto hooks = ref.container->read(versionHooksProvider);
    // Spawned, so the caller goes on at once and never sees the result of the check; the label and
    // logger passed along identify it.
    core::spawn(
        hooks->checkForAutoDownloadAndExtraction(ref, std::move(synced)), cv(ref.id) + " automatic check", logger);
}

QCoro::Task<bool> ComposableVersionTraits::extraRefresh(Ref ref, Data data)
{
    auto hooks = ref.container->read(versionHooksProvider);
    // The order matters: containerAlive is read after the await has finished, so it also covers a
    // container that went meanwhile. A downloaded version needs no file URLs, so their expiry is
    // not looked at.
    if (co_await hooks->composableVersionIsDownloaded(data) || !ref.containerAlive) {
        co_return false;
    }
    // One instant for the whole loop, so all files are measured against the same time.
    const auto now = Holder::nowOf(ref);
    for (const auto& dep : hooks->getComposableDeps(data)) {
        // Strictly earlier: with now at 12:00:00, a URL that expires at 12:00:00 does not count as
        // expired, one that expired at 11:59:59 does. The first such file settles the answer.
        if (dep.urlExpiresAt < now) {
            logger.finer(cv(ref.id) + " dep=" + dep.checksum + std::string(core::getExtension(dep.fileType)) + " "
                         + iso(now) + " > " + iso(dep.urlExpiresAt));
            co_return true;
        }
    }
    co_return false;
}

FetchTable ComposableVersionTraits::fetchTable(const LoadBehaviour& behaviour)
{
    // Starts from the shared table and changes one entry, so the other cases keep following the
    // shared rules.
    auto table = entity::sharedFetchTable(behaviour);
    if (std::holds_alternative<CacheFirstNetworkFallback>(behaviour)) {
        table.refreshNotSynced = FetchKind::channel;
    }
    return table;
}

QCoro::Task<void> ComposableVersionTraits::applyFetched(Ref ref, Data data, bool autoDownload)
{
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        co_return;
    }
    // Asked before the files are judged, so a version fetched during an operation costs no file
    // check and is dropped whole: no state change and no automatic check.
    if (holder->state().isOperationRunning()) {
        logger.finer(cv(ref.id) + " fetched during an operation, state kept");
        co_return;
    }
    auto synced = co_await ComposableVersionStateController::evaluatedSynced(
        *ref.container, std::move(data), load_source::Network{});
    if (!ref.containerAlive) {
        co_return;
    }
    // The state goes in by copy because the check below still needs it. The set comes first in the
    // condition, so it happens with autoDownload off too; a state that was not taken starts no
    // download.
    if (Holder::setIfMounted(ref, synced) && autoDownload) {
        auto hooks = ref.container->read(versionHooksProvider);
        co_await hooks->checkForAutoDownloadAndExtraction(ref, std::move(synced));
    }
}

// Applies a partial live update. A synced holder takes the new version at once and keeps its
// earlier file checks; a retrying or not yet synced one gets a newly judged state; in other states
// the holder is left as it is. The add-ons are sent the version in each case, even when no holder
// is mounted.
QCoro::Task<void> ComposableVersionTraits::applyDelta(Ref ref, Data version)
{
    core::ProviderContainer* container = ref.container;
    if (auto* holder = ref.mounted()) {
        // Read before the state changes, never after.
        const State& current = holder->state();
        if (const auto* synced = current.synced()) {
            // Made without a copy of the version it replaces, and with the
            // delta's own one unless an add-on is sent it too: a delta comes
            // at every event. The push still follows the state.
            if (!addOnsHaveOpen(container, version)) {
                // syncedWith has finished copying from the old state before the set replaces it,
                // so the pointer into that state is not used too late.
                holder->setStateIfMounted(syncedWith(*synced, std::move(version)));
                co_return;
            }
            holder->setStateIfMounted(syncedWith(*synced, version));
            // This path makes its own push and returns, so the one at the end does not send the
            // same delta twice.
            co_await pushToAddOns(container, std::move(version), load_source::WebsocketDeltaUpdate{});
            co_return;
        } else if (current.is<State::Retrying>() || current.is<State::NotSynced>()) {
            // The version is copied because the push at the end still needs it. `current` refers
            // to the holder's state and must not be read after this await, as the state may be
            // replaced meanwhile.
            auto next = co_await ComposableVersionStateController::evaluatedSynced(
                *container, version, load_source::WebsocketDeltaUpdate{});
            auto* again = ref.mounted();
            if (again == nullptr) {
                // The holder was there before the files were judged and went during it; the push
                // below still follows.
                logger.warning("not mounted " + cv(ref.id));
            } else if (!again->state().isOperationRunning() && Holder::sessionCurrent(ref)) {
                // Set only if no operation began during the file check and the session is still
                // the one the delta came in, so a late answer does not overwrite newer work.
                again->setStateIfMounted(std::move(next));
            }
        }
    } else {
        logger.warning("not mounted 2 " + cv(ref.id));
    }
    // The push goes on after the holder was disposed, not after the container went.
    if (!ref.containerAlive) {
        co_return;
    }
    // The version is still whole here: the branches that moved it have already returned.
    if (addOnsHaveOpen(container, version)) {
        co_await pushToAddOns(container, std::move(version), load_source::WebsocketDeltaUpdate{});
    }
}

// Applies a complete live update in three steps: the holder's state if it may be replaced, then
// the push to the add-ons, then the automatic check. The last two do not depend on whether the
// state was taken.
QCoro::Task<void> ComposableVersionTraits::applyFull(Ref ref, Data version)
{
    core::ProviderContainer* container = ref.container;
    // A retry waits for the service's next word on the version: a full update
    // newer than the version shown is one, as a delta or a fetch is.
    const auto replaces = [&version](const State& state) {
        if (state.is<State::Synced>() || state.is<State::NotSynced>()) {
            return true;
        }
        // With a retried version updated at 10:00, an update also stamped 10:00 leaves the retry
        // showing, while one stamped 10:01 ends it. States other than these three, such as a
        // running build, are not replaced.
        const auto* retrying = state.as<State::Retrying>();
        return retrying != nullptr && retrying->data.updatedAt < version.updatedAt;
    };
    if (auto* holder = ref.mounted()) {
        if (replaces(holder->state())) {
            // Copied, not moved: the lambda above holds the version by reference and reads its
            // updatedAt again after this await.
            auto evaluated = co_await ComposableVersionStateController::evaluatedSynced(
                *container, version, load_source::WebsocketFullUpdate{});
            auto* again = ref.mounted();
            if (again != nullptr && Holder::sessionCurrent(ref)) {
                // A copy of the state as it is now, since it may have changed during the file
                // check. Being a copy, it keeps `synced` valid while the set below replaces the
                // holder's own state.
                const State now = again->state();
                if (const auto* synced = now.synced()) {
                    // The failure stays; the local-building mark does not: the
                    // service has now said what became of the saved version
                    // (failed or tested), so the version is no longer shown
                    // as waiting for its test render.
                    evaluated.failure = synced->failure;
                    again->setStateIfMounted(std::move(evaluated));
                } else if (replaces(now)) {
                    // Tested a second time: if a build started while the files were judged, the
                    // build stays and this result is dropped.
                    again->setStateIfMounted(std::move(evaluated));
                }
            }
        }
    }
    // The push and the automatic check go on after the holder was disposed,
    // not after the container went.
    if (!ref.containerAlive) {
        co_return;
    }
    if (addOnsHaveOpen(container, version)) {
        co_await pushToAddOns(container, version, load_source::WebsocketFullUpdate{});
    }
    if (!ref.containerAlive) {
        co_return;
    }
    // Judged again because the earlier result exists only inside the branch for a mounted holder,
    // and may have been moved into the state.
    auto checked = co_await ComposableVersionStateController::evaluatedSynced(
        *container, version, load_source::WebsocketFullUpdate{});
    if (!ref.containerAlive) {
        co_return;
    }
    settled(ref, std::move(checked));
}

ComposableVersionStateController::ComposableVersionStateController(core::ProviderContainer& container, std::int64_t id)
    : EntityHolder(container, id)
{}

QCoro::Task<void> ComposableVersionStateController::onDownloaded()
{
    auto hooks = container().read(versionHooksProvider);
    // Not a coroutine itself: the hooks' task is returned as it is, so a failure in it reaches
    // whoever awaits this call. The hooks get a reference to the holder, not the holder.
    return hooks->onDownloaded(ref());
}

QCoro::Task<void> ComposableVersionStateController::extract()
{
    auto hooks = container().read(versionHooksProvider);
    return hooks->extract(ref());
}

namespace {

// The holder as the long actions see it: through its reference, so the port
// outlives the holder and then sets nothing (nor once the session ended).
class HolderPort final : public VersionHolderPort {
public:
    explicit HolderPort(Holder::Ref ref) : m_ref(std::move(ref)) {}

    std::int64_t versionId() const override { return m_ref.id; }
    bool mounted() const override { return m_ref.mounted() != nullptr; }
    State state() const override
    {
        const Holder* holder = m_ref.mounted();
        // A disposed holder gives a default state instead of an error. A caller that has to tell
        // the two apart asks mounted() first.
        return holder ? holder->state() : State{};
    }
    // Whether the state was taken is not reported, so an action continues the same way with or
    // without a holder.
    void setStateIfMounted(State next) override { Holder::setIfMounted(m_ref, std::move(next)); }
    QCoro::Task<State::Synced> judged(model::ComposableVersion version, LoadSource source) override
    {
        if (!m_ref.containerAlive) {
            // This method is not a coroutine, so the error is thrown by the call itself and not by
            // the await. A caller that has both in one try block catches it either way.
            throw std::runtime_error("the app is closing: the files of " + cv(m_ref.id) + " are not judged");
        }
        return Holder::evaluatedSynced(*m_ref.container, std::move(version), std::move(source));
    }
    QCoro::Task<void> writeToCache(model::ComposableVersion version,
                                   std::optional<core::Instant> fullUpdatedAt) override
    {
        // The reference is copied into a static coroutine, so the write does not need the port to
        // stay alive.
        return write(m_ref, std::move(version), fullUpdatedAt);
    }
    void handComposableDelta(std::int64_t composableId, core::Json resultDiff) override
    {
        if (!m_ref.containerAlive) {
            logger.fine(cv(m_ref.id) + " container gone, composable delta dropped");
            return;
        }
        // The delta goes to the holder of the composable, not to that of this version, so the
        // version's own state does not change here.
        auto composables = m_ref.container->read(composableStateControllerProvider, composableId);
        composables->deltaUpdate(DeltaUpdate{"-", composableId, std::move(resultDiff)});
    }

    QCoro::Task<void> extractionEnded() override
    {
        // Copied into the coroutine, so nothing after the await reads a member of the port.
        const Holder::Ref ref = m_ref;
        if (!ref.containerAlive) {
            co_return;
        }
        auto hooks = ref.container->read(versionHooksProvider);
        co_await hooks->extractionEnded(ref.id);
    }

private:
    static QCoro::Task<void> write(Holder::Ref ref, model::ComposableVersion version,
                                   std::optional<core::Instant> fullUpdatedAt)
    {
        cache::CacheDatabase* db = co_await Holder::database(ref);
        // Checked after the await, because the session can end while the database is being opened.
        // An answer from an ended session must not land in the cache of the next one.
        if (db == nullptr || !Holder::sessionCurrent(ref)) {
            logger.fine(cv(ref.id) + " session ended, cache write dropped");
            co_return;
        }
        Holder::writeToCache(version, *db, fullUpdatedAt);
    }

    Holder::Ref m_ref;
};

} // namespace

std::shared_ptr<VersionHolderPort> ComposableVersionStateController::port() const
{
    // Shared ownership lets an action's coroutine keep the port for as long as it runs, while the
    // port itself does not keep the holder alive.
    return std::make_shared<HolderPort>(ref());
}

QCoro::Task<void> ComposableVersionStateController::updateBlendScene(std::string finalChecksum,
                                                                     model::Composable composable,
                                                                     model::ComposableVersion version,
                                                                     std::optional<std::filesystem::path> savedFile)
{
    // The request is filled by position, so its values must stay in the order of
    // SceneSaveRequest's fields.
    return SceneSave::updateBlendScene(
        container(),
        port(),
        SceneSaveRequest{std::move(finalChecksum), std::move(composable), std::move(version), std::move(savedFile)});
}

QCoro::Task<model::ComposableVersion>
ComposableVersionStateController::updateComposableVersion(State::Synced start, model::Composable composable,
                                                          std::string deltaChecksum, std::filesystem::path deltaPath,
                                                          std::string newFinalChecksum)
{
    return SceneSave::updateComposableVersion(container(),
                                              port(),
                                              std::move(start),
                                              std::move(composable),
                                              std::move(deltaChecksum),
                                              std::move(deltaPath),
                                              std::move(newFinalChecksum));
}

QCoro::Task<std::string> ComposableVersionStateController::createTar(std::filesystem::path folder,
                                                                     std::filesystem::path output)
{
    return SceneTar::createTar(std::move(folder), std::move(output));
}

std::vector<SceneTarEntry> ComposableVersionStateController::findEntries(const std::filesystem::path& folder)
{
    return SceneTar::findEntries(folder);
}

QCoro::Task<model::ComposableVersion>
ComposableVersionStateController::retryComposableVersion(model::ComposableVersion shown)
{
    // `shown` is just the version displayed while the request runs; the request itself goes out
    // under the holder's id.
    return VersionActions::retryComposableVersion(container(), port(), std::move(shown));
}

QCoro::Task<model::ComposableVersion>
ComposableVersionStateController::cancelComposableVersion(model::ComposableVersion shown)
{
    return VersionActions::cancelComposableVersion(container(), port(), std::move(shown));
}

QCoro::Task<model::ComposableVersion> ComposableVersionStateController::convertStandardScene()
{
    // Takes no version from the caller: the conversion starts from the holder's synced state and
    // fails if there is none.
    return VersionActions::convertStandardScene(container(), port());
}

QCoro::Task<model::Splat> ComposableVersionStateController::generateSplat(std::string composableUid)
{
    // Gets the id instead of a port, since a splat request does not touch the holder's state.
    return VersionActions::generateSplat(container(), id(), std::move(composableUid));
}

QCoro::Task<model::Splat> ComposableVersionStateController::regenerateSplat(std::string composableUid, bool rerender)
{
    return VersionActions::regenerateSplat(container(), id(), std::move(composableUid), rerender);
}

QCoro::Task<ComposableVersionState::Synced>
ComposableVersionStateController::evaluatedSynced(core::ProviderContainer& container, model::ComposableVersion version,
                                                  LoadSource source)
{
    // The hooks and the clock are both fetched before the await and held here, so the rest of the
    // coroutine works without the container.
    auto hooks = container.read(versionHooksProvider);
    const std::shared_ptr<core::Clock> clock = container.read(core::clockProvider);
    // The container may be gone by the time the files answer (every caller
    // checks it after awaiting this): nothing of it is read after the check.
    const VersionHooks::VersionFiles files = co_await hooks->composableVersionFiles(version);
    // Taken after the file check, so the load time marks when the state was complete, not when the
    // version arrived.
    const auto now = clock->now();
    // The last two values are the local-building mark and the failure. Both start cleared, so a
    // caller that wants to keep an earlier failure, as applyFull does, must copy it over itself.
    co_return State::Synced{
        std::move(version), std::move(source), now, files.downloaded, files.extracted, false, std::nullopt};
}

const core::FamilyProvider<ComposableVersionStateController, std::int64_t> composableVersionStateControllerProvider{
    "composableVersionStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        // The family's key becomes the holder's id, so reading the provider with a version id
        // leads to the holder of that version.
        return std::make_unique<ComposableVersionStateController>(ref.container(), id);
    }};

// The traits point to this provider through kQueues.
const core::Provider<EntityQueues> composableVersionQueuesProvider = entity::entityQueuesProvider(
    "composableVersionQueuesProvider");

} // namespace qh::sync

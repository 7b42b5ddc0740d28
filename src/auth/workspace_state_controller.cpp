/*
 * Loads a workspace's detail from the cache, then from the service, and publishes it as the
 * holder's synced state. loadFetch puts loadData on the shared load queue, and loadData queues a
 * REST fetch whether the cached record is usable, broken or absent. Fetched, delta and full data
 * each replace the state whole.
 */
#include "auth/workspace_state_controller.h"

#include "backend/rest/service_clients.h"
#include "entity/entity_holder_impl.h"

QH_LOGGER("workspace_state_controller");

// Pairs with the extern template declaration in the header, so files including it do not
// instantiate the holder again.
template class qh::entity::EntityHolder<qh::auth::WorkspaceTraits>;

namespace qh::auth {

std::string WorkspaceState::toString() const
{
    return when([](const NotSynced& n) { return notSyncedText("WorkspaceState", n); },
                [](const WorkspaceSynced& s) { return "WorkspaceState.synced(data: " + s.data.toString() + ")"; });
}

const core::Logger& WorkspaceTraits::log()
{
    return logger;
}

QCoro::Task<void> WorkspaceTraits::applyFetched(Ref ref, Data data, bool)
{
    Holder::setIfMounted(ref, WorkspaceSynced{std::move(data)});
    co_return;
}

QCoro::Task<void> WorkspaceTraits::applyDelta(Ref ref, Data data)
{
    Holder::setIfMounted(ref, WorkspaceSynced{std::move(data)});
    co_return;
}

QCoro::Task<void> WorkspaceTraits::applyFull(Ref ref, Data data)
{
    Holder::setIfMounted(ref, WorkspaceSynced{std::move(data)});
    co_return;
}

WorkspaceStateController::WorkspaceStateController(core::ProviderContainer& container, std::int64_t id)
    : EntityHolder(container, id)
{
}

void WorkspaceStateController::loadFetch()
{
    // The lambda holds a Ref and not the holder itself, which may be gone when the queue gets to
    // it; loadData asks mounted() first.
    container().read(workspaceQueuesProvider)->load().post([r = ref()] { return loadData(r); });
}

QCoro::Task<void> WorkspaceStateController::loadData(Ref ref)
{
    auto* holder = ref.mounted();
    if (holder == nullptr) {
        logger.warning(textId(ref.id) + " not mounted");
        co_return;
    }
    // Two loads can be queued before the first runs; if that one synced the state, the second ends
    // here without another fetch.
    if (holder->state().isSynced()) {
        co_return;
    }
    cache::CacheDatabase* db = co_await database(ref);
    // The session or the holder may have ended during the wait for the database, so both are
    // checked again before the cache is read.
    if (!sessionCurrent(ref) || ref.mounted() == nullptr) {
        co_return;
    }
    core::LogStopwatch read;
    const auto record = db->workspaceWrappers().get(ref.id);
    if (!record) {
        logger.finest("not found data in cache " + textId(ref.id));
        queueFetch(ref, entity::FetchKind::rest, false);
        co_return;
    }
    logger.finest(read.line("cache-load", textId(ref.id)));
    core::LogStopwatch parse;
    std::optional<model::Workspace> cached;
    try {
        cached = cache::entityOf(*record);
    } catch (const std::exception& e) {
        logger.severe(std::string("Failed to parse cached workspace data: ") + e.what());
    }
    // A record that failed to parse is removed, so a later load does not fail on it again, and the
    // fetch brings the data instead.
    if (!cached) {
        db->writeTxn([&] { db->workspaceWrappers().remove(ref.id); });
        queueFetch(ref, entity::FetchKind::rest, false);
        co_return;
    }
    logger.finest(parse.line("cache_parse_deserialize", textId(ref.id)));
    setIfMounted(ref, WorkspaceSynced{std::move(*cached)});
    queueFetch(ref, entity::FetchKind::rest, false);
}

const core::Provider<entity::EntityQueues> workspaceQueuesProvider = entity::entityQueuesProvider(
    "workspaceQueuesProvider");

const core::FamilyProvider<WorkspaceStateController, std::int64_t> workspaceStateControllerProvider{
    "workspaceStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<WorkspaceStateController>(ref.container(), id);
    }};

} // namespace qh::auth

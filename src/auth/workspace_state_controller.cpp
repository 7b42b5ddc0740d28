#include "auth/workspace_state_controller.h"

#include "auth/account_session.h"
#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "cache/cache_database.h"
#include "cache/record_adapters.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log_format.h"
#include "core/logger.h"
#include "core/work_queue.h"

#include <exception>

QH_LOGGER("workspace_state_controller");

namespace qh::auth {

namespace {

std::string iso(core::Instant t)
{
    return core::DateTimeHelpers::toIso8601(t);
}

// The cached JSON a delta merges into; a text that is no JSON object fails
// the update.
core::Json cachedObject(const std::string& data)
{
    core::Json j;
    try {
        j = core::Json::parse(data);
    } catch (const core::Json::parse_error& e) {
        throw core::FormatError(std::string("cached workspace data is not JSON: ") + e.what());
    }
    if (!j.is_object()) {
        throw core::TypeError("cached workspace data is not a JSON object");
    }
    return j;
}

} // namespace

std::string WorkspaceState::toString() const
{
    if (const auto* s = std::get_if<WorkspaceSynced>(&value)) {
        return "WorkspaceState.synced(data: " + s->data.toString() + ")";
    }
    const auto& n = std::get<WorkspaceNotSynced>(value);
    return "WorkspaceState.notSynced(error: " +
           (n.error ? "(" + n.error->message + ", " + iso(n.error->time) + ")" : std::string("null")) + ")";
}

const core::Provider<core::WorkQueue> workspaceLoadQueueProvider{
    "workspaceLoadQueueProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<core::WorkQueue>(core::entity_queues::load, ref.read(core::clockProvider));
    }};
const core::Provider<core::WorkQueue> workspaceFetchQueueProvider{
    "workspaceFetchQueueProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<core::WorkQueue>(core::entity_queues::fetch, ref.read(core::clockProvider));
    }};
const core::Provider<core::WorkQueue> workspaceUpdateQueueProvider{
    "workspaceUpdateQueueProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        return std::make_unique<core::WorkQueue>(core::entity_queues::update, ref.read(core::clockProvider));
    }};
const core::Provider<core::FetchingIds> workspaceFetchingIdsProvider{
    "workspaceFetchingIdsProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<core::FetchingIds>(); }};

const core::FamilyProvider<WorkspaceStateController, std::int64_t> workspaceStateControllerProvider{
    "workspaceStateControllerProvider", [](core::Ref& ref, const std::int64_t& id) {
        return std::make_unique<WorkspaceStateController>(ref.container(), id);
    }};

WorkspaceStateController::WorkspaceStateController(core::ProviderContainer& container, std::int64_t id)
    : StateHolder(WorkspaceState{WorkspaceNotSynced{}}),
      m_container(&container),
      m_id(id),
      m_session(container.read(accountSessionProvider))
{
}

void WorkspaceStateController::loadFetch()
{
    auto self = shared_from_this();
    m_container->read(workspaceLoadQueueProvider)->post([self] { return self->loadData(); });
}

QCoro::Task<void> WorkspaceStateController::loadData()
{
    if (!mounted()) {
        logger.warning(textId() + " not mounted");
        co_return;
    }
    if (state().isSynced()) {
        co_return;
    }
    const auto self = shared_from_this();
    const std::shared_ptr<AccountSession> session = m_session;
    const std::uint64_t generation = session->generation();
    cache::CacheDatabase* db = co_await session->database();
    if (!session->isCurrent(generation) || !mounted()) {
        co_return;
    }
    core::LogStopwatch read;
    const auto record = db->workspaceWrappers().get(m_id);
    if (!record) {
        logger.finest("not found data in cache " + textId());
        queueFetch();
        co_return;
    }
    logger.finest(read.line("cache-load", textId()));
    core::LogStopwatch parse;
    std::optional<model::Workspace> cached;
    try {
        cached = cache::entityOf(*record);
    } catch (const std::exception& e) {
        logger.severe(std::string("Failed to parse cached workspace data: ") + e.what());
    }
    if (!cached) {
        db->writeTxn([&] { db->workspaceWrappers().remove(m_id); });
        queueFetch();
        co_return;
    }
    logger.finest(parse.line("cache_parse_deserialize", textId()));
    setState(WorkspaceState{WorkspaceSynced{std::move(*cached)}});
    queueFetch();
}

void WorkspaceStateController::queueFetch()
{
    if (mounted()) {
        auto self = shared_from_this();
        const std::uint64_t generation = m_session->generation();
        auto queue = m_container->read(workspaceFetchQueueProvider);
        const bool queued = core::postFetchOnce(m_container->read(workspaceFetchingIdsProvider), m_id, *queue,
                                                [self, generation] { return self->fetchIn(generation); });
        if (queued) {
            return;
        }
    }
    logger.warning(textId() + " already in fetch queue");
}

QCoro::Task<void> WorkspaceStateController::fetchLatestData()
{
    return fetchIn(m_session->generation());
}

QCoro::Task<void> WorkspaceStateController::fetchIn(std::uint64_t generation)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AccountSession> session = m_session;
    const std::shared_ptr<core::Clock> clock = m_container->read(core::clockProvider);
    const std::shared_ptr<backend::WorkspaceApiClient> client = m_container->read(backend::workspaceApiClientProvider);
    logger.finer("fetching latest data " + textId());
    core::LogStopwatch watch;
    // Failures are noted and handled after the handlers: a state change and a
    // rethrow both belong outside them.
    std::optional<WorkspaceStateError> error;
    std::exception_ptr unexpected;
    try {
        model::Workspace fetched = co_await client->getWorkspace(m_id);
        logger.finest(watch.line("fetch", textId()));
        if (!session->isCurrent(generation)) {
            logger.fine("dropped the fetch of " + textId() + ": its session has ended");
            co_return;
        }
        if (mounted()) {
            setState(WorkspaceState{WorkspaceSynced{fetched}});
        } else {
            logger.finest("wasted fetch for " + textId());
        }
        cache::CacheDatabase* db = co_await session->database();
        if (!session->isCurrent(generation)) {
            co_return;
        }
        writeToCache(fetched, *db, fetched.updatedAt);
    } catch (const backend::ApiException& e) {
        logger.severe(e.data() ? e.data()->dump() : std::string("null"));
        error = WorkspaceStateError{backend::getErrorMessage2(e.data()), clock->now()};
    } catch (const std::exception& e) {
        logger.shout(std::string("failed to fetch ") + textId() + ": " + e.what());
        error = WorkspaceStateError{"An unknown error occurred", clock->now()};
        unexpected = std::current_exception();
    }
    if (error && mounted() && session->isCurrent(generation)) {
        setState(WorkspaceState{WorkspaceNotSynced{std::move(error)}});
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
    }
}

void WorkspaceStateController::fullUpdate(model::Workspace workspace)
{
    auto self = shared_from_this();
    const std::uint64_t generation = m_session->generation();
    m_container->read(workspaceUpdateQueueProvider)->post([self, workspace = std::move(workspace), generation] {
        return self->applyFullUpdate(workspace, generation);
    });
}

void WorkspaceStateController::deltaUpdate(core::Json resultDiff)
{
    auto self = shared_from_this();
    const std::uint64_t generation = m_session->generation();
    m_container->read(workspaceUpdateQueueProvider)->post([self, diff = std::move(resultDiff), generation] {
        return self->applyDeltaUpdate(diff, generation);
    });
}

QCoro::Task<void> WorkspaceStateController::applyFullUpdate(model::Workspace workspace, std::uint64_t generation)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AccountSession> session = m_session;
    logger.finer("fullUpdate " + textId());
    core::LogStopwatch watch;
    cache::CacheDatabase* db = co_await session->database();
    if (!session->isCurrent(generation)) {
        co_return;
    }
    const auto record = db->workspaceWrappers().get(m_id);
    // An equal time is applied: the service may send the same detail again
    // with a change that did not move the time.
    if (record && record->updatedAt > workspace.updatedAt) {
        logger.warning(textId() + " full update is older than cache " + iso(record->updatedAt) + " > " +
                       iso(workspace.updatedAt));
        co_return;
    }
    writeToCache(workspace, *db, workspace.updatedAt);
    if (mounted()) {
        setState(WorkspaceState{WorkspaceSynced{std::move(workspace)}});
    }
    logger.finest(watch.line("fullUpdate", textId()));
}

QCoro::Task<void> WorkspaceStateController::applyDeltaUpdate(core::Json resultDiff, std::uint64_t generation)
{
    const auto self = shared_from_this();
    const std::shared_ptr<AccountSession> session = m_session;
    logger.finer("deltaUpdate " + textId() + " " + resultDiff.dump());
    core::LogStopwatch watch;
    cache::CacheDatabase* db = co_await session->database();
    if (!session->isCurrent(generation)) {
        co_return;
    }
    const auto record = db->workspaceWrappers().get(m_id);
    if (!record) {
        logger.warning("workspace wrapper not found " + textId());
        co_return;
    }
    core::Json merged = core::deepMerge(cachedObject(record->data), resultDiff);
    std::optional<model::Workspace> workspace;
    try {
        workspace = model::Workspace::fromJson(merged);
    } catch (const std::exception& e) {
        logger.warning(std::string("failed to parse updatedMap: ") + e.what());
        co_return;
    }
    if (workspace->updatedAt < record->updatedAt) {
        logger.warning(textId() + " update (" + iso(workspace->updatedAt) + ") is older than cache (" +
                       iso(record->updatedAt) + ")");
        co_return;
    }
    writeToCache(*workspace, *db, std::nullopt, &merged);
    if (mounted()) {
        setState(WorkspaceState{WorkspaceSynced{std::move(*workspace)}});
    }
    logger.finest(watch.line("deltaUpdate", textId()));
}

void WorkspaceStateController::writeToCache(const model::Workspace& workspace, cache::CacheDatabase& db,
                                            std::optional<core::Instant> fullUpdatedAt, const core::Json* rawMap)
{
    core::LogStopwatch watch;
    const cache::WorkspaceWrapper record = cache::wrapperOf(workspace, rawMap);
    db.writeTxn([&] {
        if (fullUpdatedAt) {
            db.workspaceWrappers().putFull(record, *fullUpdatedAt);
        } else {
            db.workspaceWrappers().put(record);
        }
    });
    logger.finest(watch.line("cache-write", "ws-" + workspace.uid));
}

} // namespace qh::auth

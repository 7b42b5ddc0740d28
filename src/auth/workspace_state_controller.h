#pragma once
// One holder per workspace id keeps that workspace's detail current: the
// entity kit's holder with the workspace's traits. A load shows the cached
// detail and always follows it with a fetch from the workspace service; live
// full and delta updates are compared with the cached record, applied one at
// a time and written to the cache before the state (entity_holder.h).

#include "backend/rest/service_clients.h"
#include "core/provider.h"
#include "entity/entity_holder.h"
#include "entity/entity_state.h"
#include "model/workspace.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

namespace qh::core {
class Logger;
}

namespace qh::auth {

struct WorkspaceSynced {
    model::Workspace data;
    bool operator==(const WorkspaceSynced&) const = default;
};

class WorkspaceState : public entity::EntityState<WorkspaceSynced> {
public:
    using EntityState::EntityState;
    // "WorkspaceState.notSynced(error: ...)" / "WorkspaceState.synced(data: ...)"
    std::string toString() const;
    bool operator==(const WorkspaceState&) const = default;
};

class WorkspaceStateController;

// The load, fetch and update queues and the fetching set every workspace holder shares.
extern const core::Provider<entity::EntityQueues> workspaceQueuesProvider;

struct WorkspaceTraits : entity::TraitDefaults<model::Workspace, WorkspaceState, WorkspaceStateController> {

    static constexpr const char* kTextPrefix = "ws-";
    static constexpr const char* kRecordName = "workspace";
    static constexpr const char* kParseFailureName = "workspace";
    static constexpr const char* kUnknownError = "An unknown error occurred";
    static constexpr bool kLoadPolicy = false;
    // A failed fetch shows its text; only a failure that is no answer of the
    // service is passed on.
    static constexpr bool kRethrowServiceAnswers = false;
    static constexpr entity::OtherFailures kFetchOthers = entity::OtherFailures::shout;
    static constexpr bool kDeltaFailsOnUndecodableRecord = true;
    using Client = backend::WorkspaceApiClient;
    static constexpr const core::Provider<Client>* kClient = &backend::workspaceApiClientProvider;
    static constexpr auto kFetch = &Client::getWorkspace;

    static const core::Logger& log();
    static constexpr const core::Provider<entity::EntityQueues>* kQueues = &workspaceQueuesProvider;
    static constexpr auto kTable = &cache::CacheDatabase::workspaceWrappers;

    static QCoro::Task<void> applyFetched(Ref ref, Data data, bool autoDownload);
    static QCoro::Task<void> applyDelta(Ref ref, Data data);
    static QCoro::Task<void> applyFull(Ref ref, Data data);
};

class WorkspaceStateController final : public entity::EntityHolder<WorkspaceTraits> {
    Q_OBJECT
public:
    WorkspaceStateController(core::ProviderContainer& container, std::int64_t id);

    // Queues the load (cache, then always a fetch) and returns; does nothing
    // once the holder is synced.
    void loadFetch();

private:
    static QCoro::Task<void> loadData(Ref ref);
};

extern const core::FamilyProvider<WorkspaceStateController, std::int64_t> workspaceStateControllerProvider;

} // namespace qh::auth

extern template class qh::entity::EntityHolder<qh::auth::WorkspaceTraits>;

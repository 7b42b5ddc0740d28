#pragma once
// One holder per workspace id keeps that workspace's detail current: the
// entity kit's holder with the workspace's traits. A load shows the cached
// detail and always follows it with a fetch from the workspace service; live
// full and delta updates are compared with the cached record, applied one at
// a time and written to the cache before the state (entity_holder.h).

#include "core/provider.h"
#include "entity/entity_holder.h"
#include "entity/entity_state.h"
#include "model/workspace.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <string>

namespace qh::cache {
template<class R>
class Collection;
struct WorkspaceWrapper;
} // namespace qh::cache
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

struct WorkspaceTraits {
    using Data = model::Workspace;
    using State = WorkspaceState;
    using Holder = WorkspaceStateController;
    using Ref = entity::HolderRef<WorkspaceStateController>;

    static constexpr const char* kTextPrefix = "ws-";
    static constexpr const char* kRecordName = "workspace";
    static constexpr const char* kUnknownError = "An unknown error occurred";
    static constexpr bool kLoadPolicy = false;
    // A failed fetch shows its text; only a failure that is no answer of the
    // service is passed on.
    static constexpr bool kRethrowServiceAnswers = false;
    static constexpr entity::OtherFailures kFetchOthers = entity::OtherFailures::shout;
    static constexpr std::chrono::milliseconds kDeltaDelay{0};

    static const core::Logger& log();
    static const core::Provider<entity::EntityQueues>& queues();
    static cache::Collection<cache::WorkspaceWrapper> table(cache::CacheDatabase& db);
    static QCoro::Task<Data> fetch(core::ProviderContainer& container, std::int64_t id);
    static bool operationRunning(const State&) { return false; }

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
// The load, fetch and update queues and the fetching set every workspace holder shares.
extern const core::Provider<entity::EntityQueues> workspaceQueuesProvider;

} // namespace qh::auth

extern template class qh::entity::EntityHolder<qh::auth::WorkspaceTraits>;

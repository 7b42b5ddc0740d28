#pragma once
// One holder per workspace id keeps that workspace's detail current: a load
// shows the cached detail and always follows it with a fetch from the
// workspace service; live full and delta updates are compared with the
// cached record, applied one at a time and written to the cache before the
// state.
//
// All workspace holders share three queues (load, fetch newest first,
// update) and the set of ids being fetched. A queued task keeps its holder
// alive until it has run. Sign-out disposes every holder; a task of the
// ended session writes nothing more to the cache.

#include "core/date_time.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/workspace.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qh::cache {
class CacheDatabase;
}
namespace qh::core {
class FetchingIds;
class WorkQueue;
} // namespace qh::core

namespace qh::auth {

class AccountSession;

struct WorkspaceStateError {
    std::string message;
    core::Instant time{};
    bool operator==(const WorkspaceStateError&) const = default;
};
struct WorkspaceNotSynced {
    // Empty: nothing loaded yet; set: the last fetch failed.
    std::optional<WorkspaceStateError> error;
    bool operator==(const WorkspaceNotSynced&) const = default;
};
struct WorkspaceSynced {
    model::Workspace data;
    bool operator==(const WorkspaceSynced&) const = default;
};

struct WorkspaceState {
    std::variant<WorkspaceNotSynced, WorkspaceSynced> value;

    bool isSynced() const { return std::holds_alternative<WorkspaceSynced>(value); }
    const model::Workspace* data() const
    {
        const auto* s = std::get_if<WorkspaceSynced>(&value);
        return s ? &s->data : nullptr;
    }
    const std::optional<WorkspaceStateError>* error() const
    {
        const auto* n = std::get_if<WorkspaceNotSynced>(&value);
        return n ? &n->error : nullptr;
    }
    // "WorkspaceState.notSynced(error: ...)" / "WorkspaceState.synced(data: ...)"
    std::string toString() const;
    bool operator==(const WorkspaceState&) const = default;
};

class WorkspaceStateController : public core::StateHolder<WorkspaceState>,
                                 public std::enable_shared_from_this<WorkspaceStateController> {
    Q_OBJECT
public:
    WorkspaceStateController(core::ProviderContainer& container, std::int64_t id);

    std::int64_t id() const { return m_id; }

    // Queues the load (cache, then always a fetch) and returns; does nothing
    // once the holder is synced.
    void loadFetch();
    // The fetch from the workspace service, applied without an age check.
    QCoro::Task<void> fetchLatestData();
    // Queue a live update and return.
    void fullUpdate(model::Workspace workspace);
    void deltaUpdate(core::Json resultDiff);

    // One write transaction; a write without `fullUpdatedAt` leaves both full
    // stamps empty.
    static void writeToCache(const model::Workspace& workspace, cache::CacheDatabase& db,
                             std::optional<core::Instant> fullUpdatedAt = std::nullopt,
                             const core::Json* rawMap = nullptr);

private:

    QCoro::Task<void> loadData();
    void queueFetch();
    QCoro::Task<void> fetchIn(std::uint64_t generation);
    QCoro::Task<void> applyFullUpdate(model::Workspace workspace, std::uint64_t generation);
    QCoro::Task<void> applyDeltaUpdate(core::Json resultDiff, std::uint64_t generation);
    std::string textId() const { return "ws-" + std::to_string(m_id); }

    core::ProviderContainer* m_container;
    std::int64_t m_id;
    std::shared_ptr<AccountSession> m_session;
};

extern const core::FamilyProvider<WorkspaceStateController, std::int64_t> workspaceStateControllerProvider;

// The queues and the fetching set that every workspace holder shares.
extern const core::Provider<core::WorkQueue> workspaceLoadQueueProvider;
extern const core::Provider<core::WorkQueue> workspaceFetchQueueProvider;
extern const core::Provider<core::WorkQueue> workspaceUpdateQueueProvider;
extern const core::Provider<core::FetchingIds> workspaceFetchingIdsProvider;

} // namespace qh::auth

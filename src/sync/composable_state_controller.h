#pragma once
// The state holder of one composable: loads it cache-first under a
// LoadBehaviour, refreshes it over REST or by a push over the event channel,
// applies live full and delta updates (cache first, then state), and runs the
// rename, reset-to-version and delete calls.
//
// Queued work outlives the holder: a load of a disposed holder only logs; a
// fetch or a live update still writes the cache; no state is ever set on a
// disposed holder.

#include "core/date_time.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable.h"
#include "sync/composable_state.h"
#include "sync/delta_updates.h"
#include "sync/load_policy.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <optional>
#include <string>

namespace qh::cache {
class CacheDatabase;
}

namespace qh::sync {

class ComposableStateController;

// A composable holder as work that may outlive it sees it.
struct ComposableHolderRef {
    core::ProviderContainer* container = nullptr;
    std::int64_t id = 0;
    core::AliveGuard alive;
    QPointer<QObject> object;

    ComposableStateController* mounted() const;
};

class ComposableStateController : public core::StateHolder<ComposableState> {
    Q_OBJECT
public:
    ComposableStateController(core::ProviderContainer& container, std::int64_t id);

    std::int64_t id() const { return m_id; }
    ComposableHolderRef ref() const;

    // Queues the start of the load decision and returns at once.
    void load(LoadBehaviour behaviour);
    // The held composable, else the cached record, else a REST fetch.
    QCoro::Task<model::Composable> getData();
    QCoro::Task<model::Composable> fetchLatestData();
    QCoro::Task<void> fetchLatestDataWs();
    void deltaUpdate(ComposableDeltaUpdate update);
    void fullUpdate(model::Composable composable);

    QCoro::Task<void> renameComposable(std::string name);
    QCoro::Task<void> resetVersion(std::int64_t versionId);
    QCoro::Task<void> deleteComposable();

    static void writeToCache(const model::Composable& composable, cache::CacheDatabase& db,
                             std::optional<core::Instant> fullUpdatedAt = std::nullopt,
                             const core::Json* rawMap = nullptr);

    bool setStateIfMounted(ComposableState next);

private:
    core::ProviderContainer* m_container;
    std::int64_t m_id;
};

extern const core::FamilyProvider<ComposableStateController, std::int64_t> composableStateControllerProvider;
extern const core::Provider<EntityQueues> composableQueuesProvider;

} // namespace qh::sync

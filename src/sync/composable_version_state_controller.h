#pragma once
// The state holder of one composable version: loads it cache-first under a
// LoadBehaviour, fetches it over REST or asks the service to push it over the
// event channel, applies live full and delta updates, and writes every version
// it fetches or receives into the local cache.
//
// All work runs on the version kind's queues (composableVersionQueuesProvider).
// Queued work outlives the holder: after disposal a load only logs, a fetch
// and a live update still write the cache (and a live update still pushes to
// the add-ons and starts the automatic check); no state is ever set on a
// disposed holder.

#include "core/date_time.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable_version.h"
#include "sync/composable_version_state.h"
#include "sync/delta_updates.h"
#include "sync/load_policy.h"
#include "sync/version_hooks.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>
#include <string>

namespace qh::cache {
class CacheDatabase;
}

namespace qh::sync {

class ComposableVersionStateController : public core::StateHolder<ComposableVersionState> {
    Q_OBJECT
public:
    ComposableVersionStateController(core::ProviderContainer& container, std::int64_t id);

    std::int64_t id() const { return m_id; }
    // "cv-<id>"
    std::string logId() const;
    core::ProviderContainer& container() const { return *m_container; }
    VersionHolderRef ref() const;

    // Queues the load decision and returns at once. autoDownload reaches only
    // the REST fetch the decision may start.
    void load(LoadBehaviour behaviour, bool autoDownload = false);

    // The held version, else the cached record, else a REST fetch.
    QCoro::Task<model::ComposableVersion> getData();
    // REST fetch: sets the state, optionally runs the automatic check, then
    // writes the cache.
    QCoro::Task<model::ComposableVersion> fetchLatestData(bool autoDownload);
    // Asks the service to push the version over the event channel.
    QCoro::Task<void> fetchLatestDataWs();

    void deltaUpdate(ComposableVersionDeltaUpdate update);
    void fullUpdate(model::ComposableVersion version);

    // Download finished / rebuild and unpack: done by the download side.
    QCoro::Task<void> onDownloaded();
    QCoro::Task<void> extract();

    // One put of the version's record in a write transaction of its own. With
    // fullUpdatedAt the record carries the full-write stamps; rawMap, when
    // given, is stored as the record's JSON instead of the version's own form.
    static void writeToCache(const model::ComposableVersion& version, cache::CacheDatabase& db,
                             std::optional<core::Instant> fullUpdatedAt = std::nullopt,
                             const core::Json* rawMap = nullptr);

    // Sets the state when the holder is still mounted; answers whether it did.
    bool setStateIfMounted(ComposableVersionState next);

    // synced(version, source, now, downloaded, extracted, false): the two file
    // checks are awaited (extracted first) before the load time is taken.
    static QCoro::Task<ComposableVersionState::Synced> evaluatedSynced(core::ProviderContainer& container,
                                                                       model::ComposableVersion version,
                                                                       LoadSource source);

private:
    core::ProviderContainer* m_container;
    std::int64_t m_id;
};

extern const core::FamilyProvider<ComposableVersionStateController, std::int64_t>
    composableVersionStateControllerProvider;
// The version kind's load, fetch, channel-fetch and update queues and its
// fetching-ids set.
extern const core::Provider<EntityQueues> composableVersionQueuesProvider;

} // namespace qh::sync

#pragma once
// What the long actions on one composable version (a scene save, retry,
// cancel, a conversion) need of the version's holder. The port stays usable
// after the holder is disposed: it then reports not mounted, sets no state,
// and still writes the cache and hands on composable deltas, so the work an
// action started finishes. Once the provider container has gone (the app
// quits) it reads nothing of it: `judged` fails and the rest does nothing;
// the actions themselves check the container after each of their awaits.

#include "core/date_time.h"
#include "core/json.h"
#include "model/composable_version.h"
#include "sync/holders/composable_version_state.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace qh::sync {

class VersionHolderPort {
public:
    virtual ~VersionHolderPort() = default;
    virtual std::int64_t versionId() const = 0;
    virtual bool mounted() const = 0;
    virtual ComposableVersionState state() const = 0;
    // Changes nothing on a disposed holder.
    virtual void setStateIfMounted(ComposableVersionState next) = 0;
    // synced(version, source, now, downloaded, extracted) with the version's
    // file checks (no failure, not local building).
    virtual QCoro::Task<ComposableVersionState::Synced> judged(model::ComposableVersion version, LoadSource source) = 0;
    // The version's cache write; with a full-update time it stamps the full write.
    virtual QCoro::Task<void> writeToCache(model::ComposableVersion version,
                                           std::optional<core::Instant> fullUpdatedAt) = 0;
    // Queues a delta update of the composable with this app's marker "-" as
    // its correlation id; not awaited.
    virtual void handComposableDelta(std::int64_t composableId, core::Json resultDiff) = 0;
    // Waits until no extraction of the version runs (at once when none does).
    virtual QCoro::Task<void> extractionEnded() = 0;
};

} // namespace qh::sync

#pragma once
// The cloud jobs the service reports as running for the signed-in creator
// (take processing, renders), with the render-token balance that came with
// the latest list.
//
// Filled by the processing-jobs query once the profile is authenticated,
// then by every jobs event of the realtime channel (each carries the whole
// list); a view's refresh queries again; sign-out resets it. An event older
// than the state is dropped, and one whose jobs are the same set as the
// state's changes nothing (not even the balance). A query's answer replaces
// the state whatever it is then, unless the account it was asked for has
// signed out in the meantime. Times are the service's only: an answer is
// stamped with the newest event time seen (none yet: the earliest instant),
// never with the local clock, which may run ahead of the service's.

#include "backend/events/event_payloads.h"
#include "core/date_time.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "model/creator_full.h"
#include "model/job.h"

#include <QCoroTask>

#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qh::media {

// A take being created, named by its uid. Nothing creates one yet; the
// state carries the set so that a creator of takes has its place.
struct CreatingTake {
    std::string takeUid;
    std::string toString() const { return "CreatingTake(takeUid: " + takeUid + ")"; }
    auto operator<=>(const CreatingTake&) const = default;
};

std::string creatingTakesText(const std::set<CreatingTake>& takes);

// The spelling is the service's own.
struct ProcessingJobUninitialized {
    std::optional<std::string> error;
    bool operator==(const ProcessingJobUninitialized&) const = default;
};

struct ProcessingJobSynced {
    core::Instant latestTimestamp{};
    std::vector<model::Job> processingJobs; // in the order received
    std::set<CreatingTake> creatingTakes;
    model::RenderTokenWalletBalance latestBalance;
    bool operator==(const ProcessingJobSynced&) const = default;
};

class ProcessingJobState {
public:
    using Variant = std::variant<ProcessingJobUninitialized, ProcessingJobSynced>;

    ProcessingJobState() = default;
    ProcessingJobState(Variant value) : m_value(std::move(value)) {} // NOLINT(google-explicit-constructor)

    template <class V>
    bool is() const
    {
        return std::holds_alternative<V>(m_value);
    }
    template <class V>
    const V* as() const
    {
        return std::get_if<V>(&m_value);
    }
    const Variant& value() const { return m_value; }

    // The running jobs the jobs indicator shows: every creating take, and
    // each job whose take or render is still in a queue or stage.
    std::size_t totalProcessingTakes() const;

    // "ProcessingJobState.unitialized(error: <e>)",
    // "ProcessingJobState.synced(latestTimestamp: ..., processingJobs: ..., creatingTakes: ..., latestBalance: ...)"
    std::string toString() const;
    std::size_t hash() const { return std::hash<std::string>{}(toString()); }
    bool operator==(const ProcessingJobState&) const = default;

private:
    Variant m_value;
};

// A failed processing-jobs query; its text form is "Exception: <user text>".
struct ProcessingJobsQueryFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ProcessingTakeStateController final : public core::StateHolder<ProcessingJobState> {
public:
    explicit ProcessingTakeStateController(core::Ref ref);

    void initializePersistedListener(core::Ref& ref);

    // Applies a jobs event at once.
    void updateFromSSE(const backend::events::JobsFullUpdate& update);
    // Queries again (or for the first time, while signed in); returns at once.
    void refresh();
    // The "getProcessingJobs" data of the query; throws ProcessingJobsQueryFailed.
    QCoro::Task<core::Json> getJobs(std::vector<std::string> takesToQuery = {});

private:
    QCoro::Task<void> initialize(model::CreatorFull profile);
    QCoro::Task<void> refreshFrom(ProcessingJobSynced starting);
    // The stamp of a query's answer: the newest event time seen, or the
    // earliest instant before any event came.
    core::Instant newestServiceTime() const;

    core::Ref m_ref;
    std::optional<core::Instant> m_newestEventTime;
};

// Kept alive for the run.
extern const core::Provider<ProcessingTakeStateController> processingTakeStateProvider;

} // namespace qh::media

/*
 * Merges two sources into one job state: the answers of the jobs query, awaited by initialize and
 * refreshFrom, and the realtime events, applied at once by updateFromSSE. The provider attaches an
 * account listener that starts initialize on sign-in, while refresh picks one of the two
 * coroutines by the current state. Both note the session's generation before waiting and compare
 * it afterwards, so a late answer cannot land in another account's state. Event times are
 * collected in m_newestEventTime, which stamps the answers and so makes them comparable with later
 * events.
 */
#include "media/processing_take_state_controller.h"

#include "auth/me_controller.h"
#include "backend/repositories/repositories.h"
#include "backend/repositories/repository_base.h"
#include "backend/rest/backend_error_message.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "entity/account_session.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace qh::media {

QH_LOGGER("processing_jobs_controller");

namespace {

// "2024-05-01 10:00:00.000Z"
std::string spacedTime(core::Instant t)
{
    std::string s = core::DateTimeHelpers::toIso8601(t);
    // The date takes indexes 0 to 9, so the separator stands at index 10.
    if (s.size() > 10 && s[10] == 'T') {
        s[10] = ' ';
    }
    return s;
}

std::string jobsText(const std::vector<model::Job>& jobs)
{
    std::string s = "[";
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        s += (i > 0 ? ", " : "") + jobs[i].toString();
    }
    return s + "]";
}

std::string listText(const std::vector<std::string>& items)
{
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        s += (i > 0 ? ", " : "") + items[i];
    }
    return s + "]";
}

// A missing key or a value that is not an array gives an empty list, not an error. The order
// received is kept.
std::vector<model::Job> jobsFromGql(const core::Json& data, const char* key)
{
    std::vector<model::Job> jobs;
    const auto it = data.find(key);
    if (it != data.end() && it->is_array()) {
        for (const auto& item : *it) {
            jobs.push_back(model::Job::fromGql(item));
        }
    }
    return jobs;
}

// The take uid of a render or take job; none for the unknown kind.
std::optional<std::string> takeUidOf(const model::Job& job, bool rendersOnly)
{
    if (const auto* r = job.jobType.get<model::JobTypeRender>()) {
        return r->takeUid;
    }
    // With rendersOnly a take job yields nothing. Events are matched that way in updateFromSSE,
    // while refreshFrom accepts both kinds.
    if (const auto* t = job.jobType.get<model::JobTypeTake>(); t != nullptr && !rendersOnly) {
        return t->takeUid;
    }
    return std::nullopt;
}

// Gives a failed query the "Exception: " prefix and leaves the text of other exceptions as it is.
std::string failureText(const std::exception& e)
{
    if (dynamic_cast<const ProcessingJobsQueryFailed*>(&e) != nullptr) {
        return std::string("Exception: ") + e.what();
    }
    return e.what();
}

// Compares as sets, so order and repeats do not count: [A, B] equals [B, A, A]. What counts as a
// changed job is decided by the equality of model::Job.
bool sameJobSets(const std::vector<model::Job>& a, const std::vector<model::Job>& b)
{
    const std::unordered_set<model::Job> left(a.begin(), a.end());
    const std::unordered_set<model::Job> right(b.begin(), b.end());
    return left == right;
}

} // namespace

std::string creatingTakesText(const std::set<CreatingTake>& takes)
{
    std::string s = "{";
    bool first = true;
    for (const auto& t : takes) {
        s += (first ? "" : ", ") + t.toString();
        first = false;
    }
    return s + "}";
}

// Zero until synced. With 2 creating takes and 3 jobs, one of them no longer in progress, the
// result is 2 + 2 = 4. Jobs of the unknown kind are not counted.
std::size_t ProcessingJobState::totalProcessingTakes() const
{
    const auto* synced = as<ProcessingJobSynced>();
    if (synced == nullptr) {
        return 0;
    }
    const auto running = std::count_if(
        synced->processingJobs.begin(), synced->processingJobs.end(), [](const model::Job& job) {
            if (const auto* r = job.jobType.get<model::JobTypeRender>()) {
                return r->renderPeek.status.isInProgress();
            }
            if (const auto* t = job.jobType.get<model::JobTypeTake>()) {
                return t->takePeek.status.isInProgress();
            }
            return false;
        });
    return synced->creatingTakes.size() + static_cast<std::size_t>(running);
}

// ProcessingJobState::hash() hashes this text, so equal states must keep giving equal text.
std::string ProcessingJobState::toString() const
{
    if (const auto* u = as<ProcessingJobUninitialized>()) {
        return "ProcessingJobState.unitialized(error: " + u->error.value_or("null") + ")";
    }
    // The variant has two alternatives and the other one has returned above, so std::get finds its
    // type.
    const auto& s = std::get<ProcessingJobSynced>(m_value);
    return "ProcessingJobState.synced(latestTimestamp: " + spacedTime(s.latestTimestamp) + ", processingJobs: "
           + jobsText(s.processingJobs) + ", creatingTakes: " + creatingTakesText(s.creatingTakes)
           + ", latestBalance: " + s.latestBalance.toString() + ")";
}

ProcessingTakeStateController::ProcessingTakeStateController(core::Ref ref)
    : StateHolder(ProcessingJobState{ProcessingJobUninitialized{}}), m_ref(ref)
{}

void ProcessingTakeStateController::initializePersistedListener(core::Ref& ref)
{
    ref.listen(
        auth::meProvider,
        [this](const auth::MeState& account) {
            if (!mounted()) {
                return;
            }
            if (const auto* authenticated = account.as<auth::MeAuthenticated>()) {
                // Further authenticated states do not query again once the jobs are synced. After
                // a failed query the state is uninitialized, so the next such state tries again.
                if (state().is<ProcessingJobUninitialized>()) {
                    core::spawn(initialize(authenticated->backendData), "initializing processing takes", logger);
                }
            } else if (account.is<auth::MeLoggedOut>() && !state().is<ProcessingJobUninitialized>()) {
                // Reached just from a synced state; an uninitialized one holds no jobs of the
                // former account.
                m_ref.container().invalidate(processingTakeStateProvider);
            }
        },
        core::Subscribe::withCurrent);
}

QCoro::Task<core::Json> ProcessingTakeStateController::getJobs(std::vector<std::string> takesToQuery)
{
    auto repository = m_ref.read(backend::repositories::jobsRepositoryProvider);
    auto stream = repository->getProcessingJobs(backend::repositories::JobsQueryRequest(std::move(takesToQuery)));
    const backend::graphql::OperationResponse response = co_await backend::repositories::firstResponse(stream);
    logger.finer(std::string("receiving data from ") + backend::graphql::toString(response.dataSource));
    // An answer with errors, without data or without this field counts as failed. The field is
    // tested before the lookup below relies on it.
    if (!response.hasErrors() && response.data && response.data->contains("getProcessingJobs")) {
        core::Json data = (*response.data)["getProcessingJobs"];
        co_return data;
    }
    std::string errors = "[";
    if (response.graphqlErrors) {
        for (std::size_t i = 0; i < response.graphqlErrors->size(); ++i) {
            errors += (i > 0 ? ", " : "") + (*response.graphqlErrors)[i].message;
        }
    }
    logger.severe(errors + "]");
    logger.severe(response.linkError ? response.linkError->message : std::string("null"));
    // The logs above hold the raw errors; the exception carries the message made for the user,
    // which ends up in the state's error.
    throw ProcessingJobsQueryFailed(backend::getErrorMessage(backend::graphql::errorMessages(response)));
}

// The profile is taken by value, because the coroutine goes on after the listener's account
// reference has ended.
QCoro::Task<void> ProcessingTakeStateController::initialize(model::CreatorFull profile)
{
    auto alive = guard();
    // An answer for an account that has signed out since is not this one's.
    auto session = m_ref.read(entity::accountSessionProvider);
    const auto generation = session->generation();
    logger.info("initializing processing takes...");
    // Filled by either branch and set after the try block, so an exception out of setState is not
    // mistaken for a failed query.
    std::optional<ProcessingJobState> next;
    try {
        const core::Json data = co_await getJobs();
        // The controller may have been destroyed during the wait, so alive is tested before any
        // member is used.
        if (!alive || !session->isCurrent(generation)) {
            co_return;
        }
        // The balance comes from the profile, as just the job list is read from the answer. No
        // takes are being created at this point.
        next = ProcessingJobState{ProcessingJobSynced{
            newestServiceTime(), jobsFromGql(data, "processing_jobs"), {}, profile.renderTokenBalance}};
    } catch (const std::exception& e) {
        // A failure is checked like an answer: an error from a former session must not show up in
        // the present one.
        if (!alive || !session->isCurrent(generation)) {
            co_return;
        }
        next = ProcessingJobState{ProcessingJobUninitialized{failureText(e)}};
    }
    setState(std::move(*next));
}

void ProcessingTakeStateController::updateFromSSE(const backend::events::JobsFullUpdate& update)
{
    logger.finer("loading sseData " + update.toString());
    // Done before any return, so events that are dropped below count too. The first event sets the
    // value; after 10:05, one stamped 10:03 leaves it at 10:05.
    m_newestEventTime = std::max(m_newestEventTime.value_or(update.timestamp), update.timestamp);
    const auto* synced = state().as<ProcessingJobSynced>();
    // An event can arrive before the first query has answered, or after one has failed; its full
    // list is enough to become synced.
    if (synced == nullptr) {
        setState(ProcessingJobState{
            ProcessingJobSynced{update.timestamp, update.processingJobs, {}, update.renderTokenBalance}});
        return;
    }
    // Render jobs of takes still counted as being created end those entries.
    if (!synced->creatingTakes.empty()) {
        std::set<CreatingTake> remaining = synced->creatingTakes;
        std::vector<std::string> removed;
        for (const auto& job : update.processingJobs) {
            // erase returns 0 for a take already removed, so a second render job of the same take
            // does not list its uid twice.
            if (const auto uid = takeUidOf(job, true); uid && remaining.erase(CreatingTake{*uid}) > 0) {
                removed.push_back(*uid);
            }
        }
        if (!removed.empty()) {
            std::string uids;
            for (std::size_t i = 0; i < removed.size(); ++i) {
                uids += (i > 0 ? ", " : "") + removed[i];
            }
            logger.finer("Found " + std::to_string(removed.size()) + " takes to remove: " + uids + ", removing...");
            setState(ProcessingJobState{ProcessingJobSynced{
                update.timestamp, update.processingJobs, std::move(remaining), update.renderTokenBalance}});
            return;
        }
    }
    // Strictly older: with the state at 10:05:00, an event of 10:04:59 is dropped and one of
    // 10:05:00 goes on.
    if (update.timestamp < synced->latestTimestamp) {
        logger.warning("sse data is out of order " + spacedTime(update.timestamp) + " "
                       + spacedTime(synced->latestTimestamp));
        return;
    }
    if (sameJobSets(synced->processingJobs, update.processingJobs)) {
        return;
    }
    logger.finer("processing jobs changed, updating state");
    // synced points into the current state. The new state is built completely before setState
    // replaces the old one; synced must not be used after that.
    setState(ProcessingJobState{ProcessingJobSynced{
        update.timestamp, update.processingJobs, synced->creatingTakes, update.renderTokenBalance}});
}

// After events of 10:01 and 10:03 an answer is stamped 10:03, so a following event of 10:03 or
// later is not taken for an old one.
core::Instant ProcessingTakeStateController::newestServiceTime() const
{
    // Events are stamped by the service's clock, so an answer is placed on
    // that clock too: the local clock may run ahead of the service's, and
    // every event of that stretch would then look older than the answer.
    return m_newestEventTime.value_or(core::Instant{});
}

void ProcessingTakeStateController::refresh()
{
    logger.info("refresh processing takes...");
    if (const auto* synced = state().as<ProcessingJobSynced>()) {
        // Passes a copy of the synced state, since events may replace the original while the query
        // runs.
        core::spawn(refreshFrom(*synced), "refreshing processing takes", logger);
        return;
    }
    const auth::MeState account = m_ref.read(auth::meProvider)->state();
    if (const auto* authenticated = account.as<auth::MeAuthenticated>()) {
        core::spawn(initialize(authenticated->backendData), "initializing processing takes", logger);
        return;
    }
    logger.warning("unhandled " + account.toString());
}

// Works from the snapshot in starting: its creating takes go into the query, and those the answer
// has a job for are then removed from the set.
QCoro::Task<void> ProcessingTakeStateController::refreshFrom(ProcessingJobSynced starting)
{
    auto alive = guard();
    auto session = m_ref.read(entity::accountSessionProvider);
    const auto generation = session->generation();
    std::vector<std::string> takesToQuery;
    for (const auto& t : starting.creatingTakes) {
        takesToQuery.push_back(t.takeUid);
    }
    std::optional<ProcessingJobState> next;
    try {
        const core::Json data = co_await getJobs(takesToQuery);
        if (!alive || !session->isCurrent(generation)) {
            co_return;
        }
        auto processing = jobsFromGql(data, "processing_jobs");
        logger.info("processing takes refreshed successfully (" + std::to_string(processing.size()) + ")");
        logger.info("processing jobs: " + jobsText(processing));
        std::vector<std::string> toRemove;
        for (const auto& job : processing) {
            if (const auto uid = takeUidOf(job, false); uid && starting.creatingTakes.contains(CreatingTake{*uid})) {
                toRemove.push_back(*uid);
            }
        }
        logger.info("processingTakesToRemoveFromCreating: " + listText(toRemove));
        std::set<CreatingTake> remaining = starting.creatingTakes;
        for (const auto& uid : toRemove) {
            // A uid may be in toRemove twice, once per job; erasing it again does nothing.
            remaining.erase(CreatingTake{uid});
        }
        // The balance is carried over from the snapshot, because the answer is read for its jobs
        // alone.
        next = ProcessingJobState{ProcessingJobSynced{
            newestServiceTime(), std::move(processing), std::move(remaining), starting.latestBalance}};
    } catch (const std::exception& e) {
        if (!alive || !session->isCurrent(generation)) {
            co_return;
        }
        logger.severe("error refreshing processing takes: " + failureText(e));
        // A failed refresh gives up the jobs known so far and keeps the error. The next refresh
        // then goes through initialize, and the next event makes the state synced again.
        next = ProcessingJobState{ProcessingJobUninitialized{failureText(e)}};
    }
    setState(std::move(*next));
}

const core::Provider<ProcessingTakeStateController> processingTakeStateProvider{
    "processingTakeStateProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        auto controller = std::make_unique<ProcessingTakeStateController>(ref);
        // The listener captures the controller's address, which stays the same when the unique_ptr
        // is moved out.
        controller->initializePersistedListener(ref);
        return controller;
    }};

} // namespace qh::media

// The processing-jobs tracker and the optimistic balance, against the local
// service's processing-jobs query over real loopback GraphQL, on a clock the
// test moves, with the profile played by the test.

#include "media/flow_optimistic_balance_controller.h"
#include "media/processing_take_state_controller.h"

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/clock.h"
#include "core/date_time.h"
#include "entity/account_session.h"

#include "service_fixture.h"
#include "support/account_fakes.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qh::media {
namespace {

using core::Json;
using namespace std::chrono_literals;
namespace events = backend::events;

// Reports logged in even while the token is empty, so SetUp fills the token before it builds the
// client.
class FixedToken : public backend::graphql::AuthTokenSource {
public:
    std::string token;
    backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
};

model::Job job(const std::string& json)
{
    return model::Job::fromJson(Json::parse(json));
}

// The uid is pasted between quotes and the status without them, so the status must be the JSON
// text of a whole object, as in kRenderFailed below. The uid goes into both render_uid and the
// peek, which must agree.
model::Job renderJob(const std::string& uid, const std::string& status)
{
    return job(R"({"job_type": {"render_uid": ")" + uid + R"(", "take_uid": "t", "render_peek": {"id": 701, "uid": ")"
               + uid + R"(", "created_at": "2024-05-01T10:00:00.000Z", "updated_at": "2024-05-02T10:00:00.000Z",
               "thumbnail_download_url": null, "aspect_ratio_as_fraction": 0.5, "render_type_key": "VideoRenderType",
               "render_duration_seconds": null, "status": )"
               + status + R"(, "owner_id": 1}, "job_type_key": "RenderJobType"}})");
}

// Unlike renderJob, this adds the quotes itself: the caller passes only the type's name, such as
// QueuedForProcessingTakeStatus.
model::Job takeJob(const std::string& uid, const std::string& statusType)
{
    return job(
        R"({"job_type": {"take_uid": ")" + uid + R"(", "take_peek": {"id": 2, "uid": ")" + uid
        + R"(", "sequence_number": 2, "created_at": "2024-05-01T10:00:00.000Z", "updated_at": "2024-05-02T10:00:00.000Z",
               "nested_updated_at": "2024-05-02T10:00:00.000Z", "thumbnail_download_url": null,
               "aspect_ratio_as_fraction": 1.5, "take_type_key": "VideoARTakeType", "take_duration_seconds": 8,
               "status": {"status_type": ")"
        + statusType + R"("}}, "job_type_key": "TakeJobType"}})");
}

const model::Job kRendering = renderJob(
    "r1", R"({"rendered_frames": 3, "total_frames": 120, "status_type": "RenderingRenderStatus"})");
const model::Job kRenderFailed = renderJob("r2", R"({"error": "Unknown", "status_type": "FailedRenderStatus"})");
const model::Job kTakeQueued = takeJob("t1", "QueuedForProcessingTakeStatus");
const model::Job kUnknown = job(R"({"job_type": {"job_type_key": "SplatJobType"}})");

model::RenderTokenWalletBalance balance(std::int64_t total)
{
    model::RenderTokenWalletBalance b;
    b.balance = total;
    return b;
}

events::JobsFullUpdate jobsEvent(core::Instant at, std::vector<model::Job> jobs, std::int64_t total)
{
    return events::JobsFullUpdate{"corr", std::move(jobs), at, balance(total)};
}

// Only the query is real; the test plays the other inputs: the profile through me, events through
// updateFromSSE, time through clock and the window through mainWindowShown. SetUp ends before any
// sign-in, so a test can arrange a held or failing answer before signIn starts the first query.
class JobsAndBalance : public localservice::test::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        tokens.token = creatorIdToken();
        ASSERT_FALSE(tokens.token.empty());
        storage = std::make_unique<backend::graphql::StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        gql = std::make_unique<backend::graphql::GqlClientState>(
            tokens, QUrl(service->baseUrl() + QStringLiteral("/graphql")), cache);
        // The container owns the clock and the fixture keeps a raw pointer to it. Manual mode
        // holds the time at 2026-01-01T00:00:00Z until a test advances it, so expected log texts
        // can name exact times.
        container.overrideWith(core::clockProvider, [this](core::Ref&) -> std::unique_ptr<core::Clock> {
            auto c = std::make_unique<core::FakeClock>(core::DateTimeHelpers::parse("2026-01-01T00:00:00Z"),
                                                       core::FakeClock::Mode::manual);
            clock = c.get();
            return c;
        });
        container.overrideWith(auth::meProvider, [](core::Ref& ref) -> std::unique_ptr<auth::MeController> {
            return std::make_unique<test::SettableMe>(ref.container());
        });
        container.overrideWith(backend::repositories::jobsRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::JobsRepository> {
                                   return std::make_unique<backend::repositories::JobsRepository>(
                                       [this] { return gql->client(); });
                               });
        // Query holds a pointer to the fixture's flag, not a copy, so a test can flip
        // mainWindowShown after the query has been made and the next check sees it.
        container.overrideWith(mainWindowQueryProvider, [this](core::Ref&) -> std::unique_ptr<MainWindowQuery> {
            struct Query final : MainWindowQuery {
                const bool* shown;
                explicit Query(const bool* s) : shown(s) {}
                bool isMainWindowShown() const override { return *shown; }
            };
            return std::make_unique<Query>(&mainWindowShown);
        });
        // Reading the provider runs the factory above and so fills clock, which the tests
        // dereference; unread, it would stay null until something else asked for the clock.
        container.read(core::clockProvider);
        me = std::static_pointer_cast<test::SettableMe>(container.read(auth::meProvider));
        // Comes after the overrides, so that the tracker finds them. The watch also follows a
        // replaced holder: after a sign-out it can give another object.
        tracker = container.watch(processingTakeStateProvider);
    }
    void TearDown() override
    {
        tracker.reset();
        gql.reset();
        cache.reset();
        storage.reset();
        ServiceTest::TearDown();
    }

    void signIn(std::int64_t profileBalance = 777)
    {
        me->set(test::authenticated(std::make_shared<test::TokenUser>("firebase-creator", tokens.token),
                                    1,
                                    "creator-demo",
                                    false,
                                    profileBalance));
    }
    // Ends the session before it reports the logged-out profile. A synced tracker is replaced by
    // this, while an uninitialized one stays the same object; the tests below rely on both.
    void signOut()
    {
        // What the profile's sign-out does to the account's session.
        container.read(entity::accountSessionProvider)->end();
        me->set(test::loggedOut());
    }
    // Null in any state but synced. The pointer leads into the tracker's current state, so tests
    // call this afresh after an update instead of keeping the result.
    const ProcessingJobSynced* synced() const { return tracker->state().as<ProcessingJobSynced>(); }
    bool waitSynced()
    {
        return qh::test::waitUntil([&] { return synced() != nullptr; }, 10s);
    }
    // Call it before the signIn or refresh that sends the query, since it applies to the next
    // matching request. A failed ASSERT here returns from this helper alone: the test is marked
    // failed but runs on.
    void holdQuery(int ms)
    {
        ASSERT_EQ(post(QStringLiteral("/_test/hold-next"),
                       {{"path", "/graphql"}, {"operation", "GetProcessingJobs"}, {"ms", ms}})
                      .status,
                  204);
    }
    void settle(int ms)
    {
        qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(ms));
    }

    test::LogCapture logs{core::LogLevel::all};
    test::TempHome home;
    FixedToken tokens;
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    std::shared_ptr<test::SettableMe> me;
    core::Watch<ProcessingTakeStateController> tracker;
    bool mainWindowShown = true;
};

TEST_F(JobsAndBalance, TheTrackerQueriesOnceSignedInThenFollowsEventsInOrder)
{
    EXPECT_TRUE(tracker->state().is<ProcessingJobUninitialized>());
    EXPECT_EQ(tracker->state().totalProcessingTakes(), 0u);
    signIn();
    ASSERT_TRUE(waitSynced());
    // No service time seen yet: the answer holds back no event.
    EXPECT_EQ(synced()->latestTimestamp, core::Instant{});
    EXPECT_EQ(synced()->processingJobs.size(), 2u);  // the seed's render and take jobs
    EXPECT_EQ(synced()->latestBalance.balance, 777); // the profile's, not the query's

    // The service's times, whatever the local clock says.
    const core::Instant eventAt = clock->now() - 1h;
    // eventAt is 2025-12-31 23:00, an hour behind the local clock, yet the event is applied: it is
    // compared with the newest service time seen, still the zero instant, and not with
    // clock->now().
    tracker->updateFromSSE(jobsEvent(eventAt, {kRendering}, 4));
    EXPECT_EQ(synced()->processingJobs, (std::vector<model::Job>{kRendering}));
    EXPECT_EQ(synced()->latestTimestamp, eventAt);
    // A millisecond older: dropped with the warning.
    tracker->updateFromSSE(jobsEvent(eventAt - 1ms, {kTakeQueued}, 5));
    EXPECT_EQ(synced()->processingJobs, (std::vector<model::Job>{kRendering}));
    // The refused event's time comes first and the kept one second: 22:59:59.999 against
    // 23:00:00.000. Only a strictly older event is refused, as the next step shows.
    EXPECT_EQ(logs.count(core::LogLevel::warning,
                         "sse data is out of order 2025-12-31 22:59:59.999Z 2025-12-31 23:00:00.000Z"),
              1u);
    // The same instant with other jobs: applied, balance included.
    tracker->updateFromSSE(jobsEvent(eventAt, {kRendering, kTakeQueued}, 5));
    EXPECT_EQ(synced()->processingJobs, (std::vector<model::Job>{kRendering, kTakeQueued}));
    EXPECT_EQ(synced()->latestBalance.balance, 5);
    // The same jobs in another order, repeated, newer, another balance: nothing moves.
    tracker->updateFromSSE(jobsEvent(eventAt + 5s, {kTakeQueued, kRendering, kTakeQueued}, 99));
    // With order and repeats left out, the event's jobs equal the list already held, so the state
    // keeps its time and balance 5. The event's own time, 23:00:05, is still remembered outside
    // the state, as the refresh below shows.
    EXPECT_EQ(synced()->latestTimestamp, eventAt);
    EXPECT_EQ(synced()->latestBalance.balance, 5);
    EXPECT_EQ(synced()->processingJobs, (std::vector<model::Job>{kRendering, kTakeQueued}));

    // A refresh's answer takes the newest event time seen: an event after
    // it moves the list, one older than that is dropped.
    tracker->refresh();
    // The size alone would not do: the list already holds two jobs before the answer comes.
    // Differing from {kRendering, kTakeQueued} is what shows that the seed's two jobs have
    // arrived.
    ASSERT_TRUE(qh::test::waitUntil(
        [&] {
            return synced()->processingJobs.size() == 2u
                   && synced()->processingJobs != std::vector<model::Job>{kRendering, kTakeQueued};
        },
        10s));
    // 23:00:05 comes from the ignored event, though the state itself showed 23:00:00 until now.
    // From here 23:00:04 is too old and 23:00:06 is new enough.
    EXPECT_EQ(synced()->latestTimestamp, eventAt + 5s);
    tracker->updateFromSSE(jobsEvent(eventAt + 4s, {kRenderFailed}, 5));
    EXPECT_EQ(synced()->processingJobs.size(), 2u);
    tracker->updateFromSSE(jobsEvent(eventAt + 6s, {kRenderFailed}, 5));
    EXPECT_EQ(synced()->processingJobs, (std::vector<model::Job>{kRenderFailed}));

    // Sign-out while synced: a fresh tracker, which waits for the next account.
    const auto* before = tracker.get();
    signOut();
    EXPECT_NE(tracker.get(), before);
    EXPECT_TRUE(tracker->state().is<ProcessingJobUninitialized>());
}

TEST_F(JobsAndBalance, AFailedQueryLeavesTheTrackerUninitializedWithTheUserText)
{
    ASSERT_EQ(post(QStringLiteral("/_test/fail-next"),
                   {{"path", "/graphql"}, {"operation", "GetProcessingJobs"}, {"status", 500}})
                  .status,
              204);
    signIn();
    // The state is uninitialized from the start, so the wait looks for the error, which only the
    // failed query brings.
    ASSERT_TRUE(qh::test::waitUntil(
        [&] {
            const auto* u = tracker->state().as<ProcessingJobUninitialized>();
            return u != nullptr && u->error.has_value();
        },
        10s));
    EXPECT_EQ(tracker->state().toString(),
              "ProcessingJobState.unitialized(error: Exception: Failed to connect to Quorvel.)");
    EXPECT_GE(logs.count(core::LogLevel::severe, ""), 2u);

    // Signed out while unitialized: the same holder; a refresh then only warns.
    const auto* before = tracker.get();
    signOut();
    EXPECT_EQ(tracker.get(), before);
    tracker->refresh();
    EXPECT_EQ(logs.count(core::LogLevel::warning, "unhandled MeState.loggedOut("), 1u);

    // Signed in again, the refresh asks again.
    signIn();
    ASSERT_TRUE(waitSynced());
}

// A query that is never answered ends at the reads' time limit in a failure
// the tracker shows, and the next refresh asks again.
TEST_F(JobsAndBalance, AnUnansweredQueryEndsInItsFailureAndARefreshAsksAgain)
{
    // A 60 s hold outlasts the 30 s wait below, so the error cannot come from a late answer; the
    // client's side must have given up first.
    holdQuery(60000);
    signIn();
    ASSERT_TRUE(qh::test::waitUntil(
        [&] {
            const auto* u = tracker->state().as<ProcessingJobUninitialized>();
            return u != nullptr && u->error.has_value();
        },
        30s));
    EXPECT_EQ(tracker->state().toString(), "ProcessingJobState.unitialized(error: A timeout occured)");
    EXPECT_EQ(tracker->state().totalProcessingTakes(), 0u);
    tracker->refresh();
    ASSERT_TRUE(waitSynced());
}

TEST_F(JobsAndBalance, AnEventBeforeTheFirstAnswerIsReplacedByTheAnswer)
{
    holdQuery(400);
    signIn();
    const core::Instant eventAt = clock->now() - 1h;
    tracker->updateFromSSE(jobsEvent(eventAt, {kUnknown}, 3));
    ASSERT_NE(synced(), nullptr);
    EXPECT_EQ(synced()->latestBalance.balance, 3);
    // The event left one job and the seed has two, so the size tells the answer from the event.
    ASSERT_TRUE(qh::test::waitUntil([&] { return synced() && synced()->processingJobs.size() == 2; }, 10s));
    // The answer brings the balance known when its query started, here the profile's, and so
    // replaces the event's 3.
    EXPECT_EQ(synced()->latestBalance.balance, 777);
    EXPECT_EQ(synced()->latestTimestamp, eventAt) << "the newest service time seen";
}

TEST_F(JobsAndBalance, ARefreshKeepsTheBalanceItStartedFrom)
{
    signIn();
    ASSERT_TRUE(waitSynced());
    tracker->updateFromSSE(jobsEvent(clock->now(), {kRendering}, 40));
    ASSERT_EQ(synced()->latestBalance.balance, 40);
    holdQuery(400);
    // The refresh starts from balance 40. The event during the hold raises it to 55, and the
    // answer then puts 40 back, together with the seed's two jobs.
    tracker->refresh();
    clock->advance(1s);
    tracker->updateFromSSE(jobsEvent(clock->now(), {kRenderFailed}, 55)); // applied while the query runs
    ASSERT_EQ(synced()->latestBalance.balance, 55);
    ASSERT_TRUE(qh::test::waitUntil([&] { return synced()->processingJobs.size() == 2; }, 10s));
    EXPECT_EQ(synced()->latestBalance.balance, 40);
    EXPECT_EQ(logs.count(core::LogLevel::info, "processing takes refreshed successfully (2)"), 1u);
    EXPECT_EQ(logs.count(core::LogLevel::info, "processingTakesToRemoveFromCreating: []"), 1u);
}

TEST_F(JobsAndBalance, AnAnswerForASignedOutAccountIsDropped)
{
    holdQuery(300);
    signIn();
    signOut(); // still unitialized: the holder stays, its query runs on
    // A hold of 300 ms against 700 ms here leaves about 400 ms in which the answer can arrive and,
    // if it were not dropped, change the state.
    settle(700);
    EXPECT_TRUE(tracker->state().is<ProcessingJobUninitialized>());
    // Equality with a fresh state also shows that the drop left no error behind, which the type
    // check alone would miss.
    EXPECT_EQ(tracker->state(), ProcessingJobState{ProcessingJobUninitialized{}});
}

TEST_F(JobsAndBalance, RunningJobsAreThoseInAQueueOrStage)
{
    struct Case {
        const char* name;
        std::vector<model::Job> jobs;
        std::size_t creating;
        std::size_t total;
    };
    // In the first case kRendering and kTakeQueued count and the failed and unknown jobs do not,
    // giving 2. A take pending deletion counts, one in DefaultTakeStatus does not. In the last
    // case 2 creating takes and 1 rendering job give 3.
    const Case cases[] = {
        {"mixed", {kRendering, kRenderFailed, kTakeQueued, kUnknown}, 0, 2},
        {"none running", {kRenderFailed, kUnknown, takeJob("t2", "DefaultTakeStatus")}, 0, 0},
        {"take stages", {takeJob("a", "ProcessingTakeStatus"), takeJob("b", "PendingDeleteTakeStatus")}, 0, 2},
        {"creating takes count", {kRendering}, 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingJobSynced s{clock->now(), c.jobs, {}, balance(0)};
        for (std::size_t i = 0; i < c.creating; ++i) {
            // The index makes the ids differ, creating-0 and creating-1, as equal ones would merge
            // in the set and count once.
            s.creatingTakes.insert(CreatingTake{"creating-" + std::to_string(i)});
        }
        EXPECT_EQ(ProcessingJobState{s}.totalProcessingTakes(), c.total);
    }
    EXPECT_EQ(ProcessingJobState{}.totalProcessingTakes(), 0u);
    EXPECT_EQ(ProcessingJobState{}.toString(), "ProcessingJobState.unitialized(error: null)");
}

TEST_F(JobsAndBalance, TheBalanceShowsWhicheverSourceSpokeLast)
{
    auto flow = container.watch(flowOptimisticBalanceProvider);
    const events::RenderTokenBalanceUpdate event{"corr", balance(300), {}, std::nullopt};

    // Before the profile: nothing to show, and an event changes nothing.
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 0);
    EXPECT_FALSE(flow->state().unclearedBalance().has_value());
    flow->updateFromSSE(event);
    // The event is dropped rather than kept for later: the sign-in below shows 777, not the
    // event's 300.
    EXPECT_TRUE(flow->state().is<FlowBalanceUninitialized>());
    EXPECT_EQ(logs.count(core::LogLevel::finest, "flow balance not synced"), 1u);

    signIn(777);
    // Checked without a wait: the balance follows the profile within signIn itself and does not
    // depend on the tracker's answer.
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 777);
    EXPECT_EQ(
        flow->state().toString(),
        "FlowOptimisticBalanceState.synced(latestBalance: RenderTokenWalletBalance(balance: 777, tokenBalances: []), "
        "creatingTakes: {})");
    // Needed before the events below: an answer brings its balance along, so one that landed later
    // could overwrite the 300.
    ASSERT_TRUE(waitSynced());
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 777); // the tracker's answer carried the profile's balance

    // A balance event counts only in the main window.
    mainWindowShown = false;
    flow->updateFromSSE(event);
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 777);
    mainWindowShown = true;
    flow->updateFromSSE(event);
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 300);
    EXPECT_EQ(*flow->state().unclearedBalance(), balance(300));

    // A jobs event the tracker applies brings its balance; one it ignores does not.
    tracker->updateFromSSE(jobsEvent(clock->now(), {kRendering}, 120));
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 120);
    flow->updateFromSSE(event);
    // A second newer, but with the same single job, so the tracker leaves its state alone and 999
    // never reaches the balance.
    tracker->updateFromSSE(jobsEvent(clock->now() + 1s, {kRendering}, 999));
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 300);

    // The profile again (a creator delta, say) sets it from the profile.
    signIn(500);
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 500);

    // Sign-out: a fresh, empty balance.
    signOut();
    EXPECT_TRUE(flow->state().is<FlowBalanceUninitialized>());
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 0);
}

TEST_F(JobsAndBalance, ANewBalanceStartsFromTheProfileNotTheTracker)
{
    signIn(777);
    ASSERT_TRUE(waitSynced());
    tracker->updateFromSSE(jobsEvent(clock->now(), {kRendering}, 120));
    // Made only now, with the tracker already at 120. It still starts at the profile's 777, since
    // the tracker's balance reaches it only with a later change.
    auto flow = container.watch(flowOptimisticBalanceProvider);
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 777);
    // The second job makes the list differ from the last event's; with {kRendering} alone the
    // tracker would ignore this event and 130 would not arrive. The equal time is no obstacle.
    tracker->updateFromSSE(jobsEvent(clock->now(), {kRendering, kTakeQueued}, 130));
    EXPECT_EQ(flow->state().unclearedBalanceTotal(), 130);
}

} // namespace
} // namespace qh::media

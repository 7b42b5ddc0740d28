// The workspace holders against the local service and a real cache database.

#include "auth/workspace_state_controller.h"

#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "cache/record_adapters.h"
#include "core/crash_reporter.h"
#include "core/work_queue.h"
#include "entity/account_session.h"
#include "entity/session_scope.h"
#include "profile_fixture.h"

namespace qh::auth::test {
namespace {

using qh::test::runTask;
using qh::test::waitUntil;

// Log messages name this workspace as "ws-10", so the texts passed to logs.count() and the {"id":
// 10} record below have to change along with this number.
constexpr std::int64_t kDemoWorkspace = 10;

// The service signs the members' picture URLs anew on every answer.
model::Workspace unsigned_(model::Workspace w)
{
    // The parameter is a copy, so clearing it leaves the caller's workspace as it was. Two
    // separate answers compare equal only when both sides pass through here.
    for (auto& m : w.members) {
        m.profilePictureDownloadUrl.reset();
        m.profilePictureDownloadExpire.reset();
    }
    return w;
}

class WorkspaceStateTest : public ProfileFixture {
protected:
    core::Watch<WorkspaceStateController> watch(std::int64_t id = kDemoWorkspace)
    {
        return container.watch(workspaceStateControllerProvider, id);
    }
    // Tests subscribe before they call loadFetch(), so states[0] is the first change that the load
    // causes. The holder's starting state is not part of the list.
    void record(const core::Watch<WorkspaceStateController>& w)
    {
        w->subscribe(nullptr, [this](const WorkspaceState& s) { states.push_back(s); });
    }
    // This asks the service directly and bypasses the holder. Tests that count detail requests
    // either do without it or compare with a count taken afterwards.
    model::Workspace demo() { return runTask(container.read(backend::workspaceApiClientProvider)->getWorkspace(kDemoWorkspace)); }
    std::optional<cache::WorkspaceWrapper> cached() { return db().workspaceWrappers().get(kDemoWorkspace); }
    std::string detailPath(std::int64_t id) { return "/workspace-api/v1/workspaces/detail/" + std::to_string(id); }
    // The workspace detail requests in the order the service received them.
    std::vector<std::string> detailRequests()
    {
        const Json log = send(QStringLiteral("/_test/requests"), Json(), "GET");
        // value() returns a temporary, so the conditional yields a Json by value and the reference
        // keeps it alive to the end of the function.
        const Json& list = log.is_array() ? log : log.value("requests", Json::array());
        std::vector<std::string> paths;
        for (const auto& r : list) {
            // An entry without a path reads as an empty string, fails the prefix test and is
            // skipped.
            const std::string p = r.value("path", std::string());
            if (p.starts_with("/workspace-api/v1/workspaces/detail/")) {
                paths.push_back(p);
            }
        }
        return paths;
    }
    // Both counters are needed: a task that has left the waiting line may still be running and has
    // not yet written its result.
    bool updatesIdle()
    {
        auto& q = container.read(workspaceQueuesProvider)->update();
        return q.waiting() == 0 && q.running() == 0;
    }
    static core::Instant at(const char* iso) { return core::DateTimeHelpers::parse(iso); }

    std::vector<WorkspaceState> states;
};

TEST_F(WorkspaceStateTest, CachedDetailIsShownThenReplacedByTheFetchedOne)
{
    const model::Workspace fetched = demo();
    model::Workspace stale = fetched;
    // Only the name differs. updatedAt stays equal to the service's, so the fetched detail has to
    // replace the cached one without being newer.
    stale.name = "Old Name";
    WorkspaceStateController::writeToCache(stale, db());

    auto w = watch();
    record(w);
    w->loadFetch();
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }, 10s));
    // The wait ends at two states or more; this check then rules out a third, for example a
    // separate loading or error state.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(*states[0].data(), stale);
    // The holder's fetch and demo() are two answers with different signatures, hence unsigned_ on
    // both sides. The cache check below needs no such help, because the record has to equal
    // exactly what was shown.
    EXPECT_EQ(unsigned_(*states[1].data()), unsigned_(fetched));
    const auto r = cached();
    ASSERT_TRUE(r);
    EXPECT_EQ(cache::entityOf(*r), *states[1].data());
    EXPECT_EQ(r->fullUpdatedAt, fetched.updatedAt);
    EXPECT_TRUE(r->fullCacheStoredAt);

    // Synced: a further load reads nothing and fetches nothing.
    const std::size_t before = detailRequests().size();
    w->loadFetch();
    // The condition never holds, so this simply lets 150 ms pass, in which an unwanted request or
    // state would show up.
    waitUntil([] { return false; }, 150ms);
    EXPECT_EQ(detailRequests().size(), before);
    EXPECT_EQ(states.size(), 2u);
}

TEST_F(WorkspaceStateTest, FailedFetchAfterACacheHitShowsTheErrorAndKeepsTheRecord)
{
    // The service has to be asked before it is made unreachable. The cached copy written from this
    // answer is then the only source of data.
    const model::Workspace stale = demo();
    WorkspaceStateController::writeToCache(stale, db());
    makeServiceUnreachable();

    auto w = watch();
    record(w);
    w->loadFetch();
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }, 20s));
    EXPECT_EQ(*states[0].data(), stale);
    const auto* error = states[1].error();
    // error() gives a pointer to a value that can itself be empty, so both levels are tested
    // before the message is read.
    ASSERT_TRUE(error && *error);
    // With no answer there is no body to decode, so the expected text is the default one for an
    // absent body.
    EXPECT_EQ((*error)->message, backend::getErrorMessage2(std::nullopt));
    ASSERT_TRUE(cached());
    EXPECT_EQ(cache::entityOf(*cached()), stale);
}

TEST_F(WorkspaceStateTest, CachedRecordThatDoesNotReadIsDeletedAndFetched)
{
    auto bad = cache::wrapperOf(demo());
    // This is valid JSON but lacks the other workspace fields, so the failure comes from reading
    // the record and not from parsing the text.
    bad.data = R"({"id": 10})";
    db().workspaceWrappers().put(bad);

    auto w = watch();
    record(w);
    w->loadFetch();
    ASSERT_TRUE(waitUntil([&] { return w->state().isSynced(); }, 10s));
    // The single state is the fetched workspace: the unreadable record shows neither old data nor
    // an error on the way.
    EXPECT_EQ(states.size(), 1u);
    EXPECT_EQ(logs.count("Failed to parse cached workspace data: ", core::LogLevel::severe), 1);
    EXPECT_EQ(unsigned_(cache::entityOf(*cached())), unsigned_(demo()));
}

TEST_F(WorkspaceStateTest, RepeatedLoadsGiveOneFetch)
{
    // Holding the answer for 300 ms keeps the first fetch unfinished while the second loadFetch()
    // is handled, so that call meets a queued ws-10 and not a synced holder.
    hook("/_test/hold-next", {{"path", detailPath(kDemoWorkspace)}, {"ms", 300}, {"count", 1}});
    auto w = watch();
    w->loadFetch();
    w->loadFetch();
    ASSERT_TRUE(waitUntil([&] { return w->state().isSynced(); }, 10s));
    // A second request could still arrive after the holder is synced, so the count is taken a
    // little later.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(detailRequests().size(), 1u);
    EXPECT_EQ(logs.count("ws-10 already in fetch queue", core::LogLevel::warning), 1);
}

TEST_F(WorkspaceStateTest, PendingFetchesRunNewestFirst)
{
    // The first fetch is held, so the others wait behind it.
    hook("/_test/hold-next", {{"path", detailPath(kDemoWorkspace)}, {"ms", 400}, {"count", 1}});
    std::vector<core::Watch<WorkspaceStateController>> holders;
    for (std::int64_t id : {10, 11, 12, 13}) {
        holders.push_back(watch(id));
        holders.back()->loadFetch();
    }
    ASSERT_TRUE(waitUntil([&] { return detailRequests().size() == 4; }, 10s));
    // Fetch 10 starts at once and is held. 11, 12 and 13 queue up meanwhile and leave the queue
    // from the newest end, which gives 10, 13, 12, 11.
    EXPECT_EQ(detailRequests(),
              (std::vector<std::string>{detailPath(10), detailPath(13), detailPath(12), detailPath(11)}));
    // Unknown workspaces end not synced with the service's text.
    ASSERT_TRUE(waitUntil([&] { return holders[3]->state().error() && *holders[3]->state().error(); }, 10s));
}

// A full update against the cached record's updatedAt.
struct FullUpdateCase {
    // This becomes the test's name suffix, which GoogleTest requires to be unique and made of
    // letters and digits.
    const char* name;
    bool cachedRecord;
    std::chrono::seconds offset; // the update's updatedAt minus the cached one
    bool applied;
};

class FullUpdate : public WorkspaceStateTest, public ::testing::WithParamInterface<FullUpdateCase> {};

TEST_P(FullUpdate, IsComparedWithTheCachedRecord)
{
    const FullUpdateCase& c = GetParam();
    const model::Workspace base = demo();
    if (c.cachedRecord) {
        WorkspaceStateController::writeToCache(base, db());
    }
    model::Workspace update = base;
    update.name = "Renamed";
    // With an offset of -1 s the update is just older than the record and is refused; with 0 the
    // times tie and the update wins.
    update.updatedAt = base.updatedAt + c.offset;

    auto w = watch();
    w->fullUpdate(update);
    ASSERT_TRUE(waitUntil([&] { return updatesIdle(); }, 5s));
    // An empty queue also counts as idle, so idleness alone does not prove that the results have
    // landed. The extra 20 ms gives late work time to finish before the checks.
    waitUntil([] { return false; }, 20ms);

    if (c.applied) {
        ASSERT_TRUE(w->state().isSynced());
        EXPECT_EQ(*w->state().data(), update);
        EXPECT_EQ(cache::entityOf(*cached()), update);
        EXPECT_EQ(cached()->fullUpdatedAt, update.updatedAt);
        EXPECT_TRUE(cached()->fullCacheStoredAt);
    } else {
        // A refused update does not make the holder show the cached record either, since
        // loadFetch() was not called here.
        EXPECT_FALSE(w->state().isSynced());
        EXPECT_EQ(cache::entityOf(*cached()), base);
        EXPECT_EQ(logs.count("ws-10 full update is older than cache", core::LogLevel::warning), 1);
    }
}

// The nothingCached case uses -100 s, an offset that would lose against a record, to show that age
// does not matter when there is nothing to compare with.
INSTANTIATE_TEST_SUITE_P(Cases, FullUpdate,
                         ::testing::Values(FullUpdateCase{"sameTime", true, std::chrono::seconds(0), true},
                                           FullUpdateCase{"newer", true, std::chrono::seconds(5), true},
                                           FullUpdateCase{"oneSecondOlder", true, std::chrono::seconds(-1), false},
                                           FullUpdateCase{"nothingCached", false, std::chrono::seconds(-100), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A delta merged into the cached record's JSON.
struct DeltaCase {
    const char* name;
    Json diff;
    const char* warning; // null: applied
};

class DeltaUpdate : public WorkspaceStateTest, public ::testing::WithParamInterface<DeltaCase> {};

TEST_P(DeltaUpdate, IsMergedIntoTheCachedJsonUnlessItCannotApply)
{
    const DeltaCase& c = GetParam();
    const model::Workspace base = demo();
    WorkspaceStateController::writeToCache(base, db(), base.updatedAt);
    // The base is read back from the stored text and not built from the entity, so the later
    // comparison is between two forms of the same stored JSON.
    const Json baseJson = Json::parse(cached()->data);

    auto w = watch();
    w->deltaUpdate(c.diff);
    ASSERT_TRUE(waitUntil([&] { return updatesIdle(); }, 5s));
    waitUntil([] { return false; }, 20ms);

    if (c.warning == nullptr) {
        // The expected value uses the same core::deepMerge, so this test checks that holder and
        // cache both end with its result, not how the merge itself works.
        const Json merged = core::deepMerge(baseJson, c.diff);
        ASSERT_TRUE(w->state().isSynced());
        EXPECT_EQ(*w->state().data(), model::Workspace::fromJson(merged));
        EXPECT_EQ(Json::parse(cached()->data), merged); // keys the record does not declare included
        // A full update sets both of these marks; after a delta the record carries neither.
        EXPECT_FALSE(cached()->fullUpdatedAt);
        EXPECT_FALSE(cached()->fullCacheStoredAt);
    } else {
        EXPECT_FALSE(w->state().isSynced());
        EXPECT_EQ(Json::parse(cached()->data), baseJson);
        EXPECT_EQ(logs.count(c.warning, core::LogLevel::warning), 1);
    }
}

// A diff without updated_at, such as the first, is not refused for its age. That lets the members:
// null case get as far as the merge, where the result no longer reads as a workspace and is
// discarded.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaUpdate,
    ::testing::Values(
        DeltaCase{"applied", Json{{"scene_count", 7}, {"status", {{"status_type", "Brand new"}}}, {"extra", 1}}, nullptr},
        // The seed's own time, written in another form.
        DeltaCase{"sameTime", Json{{"name", "Same"}, {"updated_at", "2026-11-20T14:30:00+00:00"}}, nullptr},
        DeltaCase{"older", Json{{"name", "Old"}, {"updated_at", "2000-01-01T00:00:00Z"}}, "is older than cache"},
        DeltaCase{"breaksTheRecord", Json{{"members", nullptr}}, "failed to parse updatedMap: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Keeps the events in memory in place of sending them, so the test can count them; the DSN is
// ignored.
struct RecordingTransport final : core::CrashTransport {
    std::vector<core::CrashEvent> events;
    void send(const core::Dsn&, const core::CrashEvent& e) override { events.push_back(e); }
};

// A cached record that is not JSON is no fault of the delta: the update task
// fails with the decoding error, which reaches the app's error report.
TEST_F(WorkspaceStateTest, DeltaOnACachedRecordThatIsNotJsonFailsItsTask)
{
    auto transport = std::make_shared<RecordingTransport>();
    core::CrashReporter::instance().start("https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/2",
                                          transport);
    const model::Workspace base = demo();
    WorkspaceStateController::writeToCache(base, db(), base.updatedAt);
    auto broken = *cached();
    // The text stops in the middle of an object, so it fails at JSON parsing, one step earlier
    // than the {"id": 10} record above.
    broken.data = "{\"name\": ";
    db().workspaceWrappers().put(broken);

    auto w = watch();
    w->deltaUpdate(Json{{"name", "Lost"}});
    // The queue going idle and the report reaching the transport are separate events, so the wait
    // asks for both.
    ASSERT_TRUE(waitUntil([&] { return updatesIdle() && !transport->events.empty(); }, 5s));
    // The reporter is shared by the whole process, so this test's transport is taken out again.
    // The local pointer keeps the recorded events readable.
    core::CrashReporter::instance().start("", nullptr);
    EXPECT_EQ(transport->events.size(), 1u);
    EXPECT_FALSE(w->state().isSynced());
    EXPECT_EQ(cached()->data, broken.data);
    // This warning belongs to deltas that break a good record. Its absence shows that the failure
    // was put down to the cached data.
    EXPECT_EQ(logs.count("failed to parse updatedMap: ", core::LogLevel::warning), 0);
    EXPECT_EQ(logs.count("update queue: task failed: cached workspace data is not JSON", core::LogLevel::warning), 1);
}

TEST_F(WorkspaceStateTest, DeltaWithoutACachedRecordIsDroppedEvenWhenSynced)
{
    auto w = watch();
    w->loadFetch();
    // The state and the record are awaited together, because the removal below is meaningful only
    // once the fetch has written its record.
    ASSERT_TRUE(waitUntil([&] { return w->state().isSynced() && cached().has_value(); }, 10s));
    const WorkspaceState synced = w->state();
    db().workspaceWrappers().remove(kDemoWorkspace);

    w->deltaUpdate(Json{{"name", "Lost"}});
    ASSERT_TRUE(waitUntil([&] { return updatesIdle(); }, 5s));
    EXPECT_EQ(logs.count("workspace wrapper not found ws-10", core::LogLevel::warning), 1);
    // The holder still has a complete workspace, yet it is not used as a base for the merge: a
    // delta applies to the cached JSON or not at all.
    EXPECT_EQ(w->state(), synced);
    EXPECT_FALSE(cached());
}

TEST_F(WorkspaceStateTest, FetchAnsweredAfterSignOutWritesNothing)
{
    auto me = signInAndWait();
    hook("/_test/hold-next", {{"path", detailPath(kDemoWorkspace)}, {"ms", 400}, {"count", 1}});
    auto w = watch();
    w->loadFetch();
    // One logged request means that the service has the fetch but still holds the answer, so the
    // sign-out falls between the two.
    ASSERT_TRUE(waitUntil([&] { return detailRequests().size() == 1; }, 10s));

    me->logout();
    ASSERT_TRUE(waitUntil([&] { return logs.count("dropped the fetch of ws-10", core::LogLevel::fine) > 0; }, 10s));
    // Sign-out clears data as well. Waiting for that to end means the cache is checked in its
    // final state and not halfway through.
    ASSERT_TRUE(waitUntil([&] { return container.read(entity::accountSessionProvider)->clearingDone(); }, 5s));
    EXPECT_FALSE(cached());
    EXPECT_FALSE(w->state().isSynced());
}

} // namespace
} // namespace qh::auth::test

// The realtime envelope and its payload records: each kind's fixture read,
// written back exactly and matched, and the malformed inputs of each rule.

#include "backend/events/sse_event.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unordered_set>

namespace qh::backend::events {
namespace {

using core::Json;

// Reads the file afresh on each call, so a test may change the returned value without affecting
// others. A missing file records a failure and returns an empty object, so the caller runs on and
// may report further errors; a file that is not valid JSON throws from parse.
Json fixture(const std::string& type)
{
    const std::string path = std::string(QH_TEST_DATA_DIR) + "/events/" + type + ".json";
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << path;
        return Json::object();
    }
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
}

// The message of what `read` throws, or "" when it does not throw.
template <class E, class F>
std::string failureOf(F&& read)
{
    // Handlers are tried in order, so E has to come before std::exception, which would otherwise
    // catch it first if E derives from it. Another exception type comes back with the prefix
    // "unexpected error: ", so a comparison with the exact message fails and shows what was thrown
    // instead.
    try {
        read();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("unexpected error: ") + e.what();
    }
    return {};
}

class EventFixtures : public ::testing::TestWithParam<SSEEventKind> {};

TEST_P(EventFixtures, ReadsWritesBackAndMatchesItsKind)
{
    const SSEEventKind kind = GetParam();
    // The wire type doubles as the fixture's file name, so a renamed type needs its file renamed
    // too.
    const Json json = fixture(std::string(wireType(kind)));
    const SSEEvent event = SSEEvent::fromJson(json);
    EXPECT_EQ(event.kind(), kind);
    EXPECT_EQ(event.type(), wireType(kind));
    // Comparing the dumped text is stricter than comparing values: it also catches keys written in
    // another order, or a 1 that comes back as 1.0.
    EXPECT_EQ(event.toJson().dump(2), json.dump(2));
    EXPECT_EQ(SSEEvent::fromJson(event.toJson()), event);

    const std::string text = event.toString();
    // rfind with position 0 can match only at the start of the text, so a result of 0 means
    // "begins with". The checks for the id below rely on each fixture using "evt-" plus its wire
    // type.
    EXPECT_EQ(text.rfind("SSEEvent." + std::string(kindName(kind)) + "(data: ", 0), 0u) << text;
    EXPECT_NE(text.find(", id: evt-" + std::string(wireType(kind))), std::string::npos) << text;
    // Only these two kinds keep a time, so the text form must show it for them and leave it out
    // for the other kinds.
    const bool connectionProtocol = kind == SSEEventKind::rigConnectionCreate || kind == SSEEventKind::subscriptionSet;
    EXPECT_EQ(text.find(", time: ") != std::string::npos, connectionProtocol) << text;
    // Text forms reach log lines: no signed URL's query.
    EXPECT_EQ(text.find("Signature="), std::string::npos) << text;
    EXPECT_EQ(text.find("Expires="), std::string::npos) << text;

    // The partial match the channels use: connection, subscriptions, the rest.
    const int matched = event.maybeWhen([](const SSEEvent&) { return 0; },
                                        [](const RigConnectionEventData&) { return 1; },
                                        [](const std::vector<RigSubscription>&) { return 2; });
    // The first handler is the fallback and gives 0; the typed ones give 1 and 2. A kind with any
    // other payload must therefore end in the fallback.
    EXPECT_EQ(matched, kind == SSEEventKind::rigConnectionCreate ? 1 : kind == SSEEventKind::subscriptionSet ? 2 : 0);
    // The exhaustive match hands over the payload of the event's own kind.
    const auto index = event.when([](const auto& payload) { return SSEEvent::Data(payload).index(); });
    // The lambda above puts the payload back into the Data variant and takes its index. This must
    // equal the kind's numeric value, so the enumerators and the variant's alternatives have to
    // stay in the same order; moving an entry in just one of them fails here.
    EXPECT_EQ(index, static_cast<std::size_t>(kind));
}

// The list is written by hand: a new kind is tested only once it is added here and has a fixture.
// The last argument names each case, and GoogleTest accepts only letters, digits and underscores
// there, without duplicates, so kindName has to keep to that.
INSTANTIATE_TEST_SUITE_P(AllKinds, EventFixtures,
                         ::testing::Values(SSEEventKind::rigConnectionCreate, SSEEventKind::subscriptionSet,
                                           SSEEventKind::loginTokenUpdate, SSEEventKind::renderTokenBalanceUpdate,
                                           SSEEventKind::creatorDeltaUpdate, SSEEventKind::composableFullUpdate,
                                           SSEEventKind::composableDeltaUpdate,
                                           SSEEventKind::composableVersionFullUpdate,
                                           SSEEventKind::composableVersionDeltaUpdate, SSEEventKind::takeFullUpdate,
                                           SSEEventKind::takeDeltaUpdate, SSEEventKind::renderFullUpdate,
                                           SSEEventKind::renderDeltaUpdate, SSEEventKind::jobsFullUpdate,
                                           SSEEventKind::workspaceFullUpdate, SSEEventKind::workspaceDeltaUpdate),
                         [](const auto& info) { return std::string(kindName(info.param)); });

TEST(SSEEventRead, PayloadsCarryTheirRecords)
{
    const auto take = SSEEvent::fromJson(fixture("take-delta-update"));
    // as gives a null pointer when the event holds another payload, so the fatal ASSERT must come
    // before the pointer is used.
    ASSERT_NE(take.as<TakeDeltaUpdate>(), nullptr);
    EXPECT_EQ(take.as<TakeDeltaUpdate>()->takeId, fixture("take-delta-update")["data"]["take_id"].get<std::int64_t>());
    EXPECT_EQ(take.as<TakeDeltaUpdate>()->resultDiff["name"], "Renamed");

    const auto jobs = SSEEvent::fromJson(fixture("jobs-full-update"));
    ASSERT_NE(jobs.as<JobsFullUpdate>(), nullptr);
    EXPECT_EQ(jobs.as<JobsFullUpdate>()->processingJobs.size(), 3u);
    EXPECT_EQ(jobs.as<JobsFullUpdate>()->renderTokenBalance.balance, 1250);
    EXPECT_EQ(jobs.as<JobsFullUpdate>()->toString().rfind("JobsFullUpdate(correlationId: corr-1, processingJobs: [", 0),
              0u);

    const auto set = SSEEvent::fromJson(fixture("rig.subscriptions_set"));
    const auto* subscriptions = set.as<std::vector<RigSubscription>>();
    ASSERT_NE(subscriptions, nullptr);
    ASSERT_EQ(subscriptions->size(), 1u);
    // The outer parentheses shield the commas from the macro. Json{{"owner_id", 7}} is a list of
    // one pair that starts with a string, which the library reads as the object {"owner_id":7},
    // not as an array.
    EXPECT_EQ((*subscriptions)[0], (RigSubscription{"take-full-update", {Json{{"owner_id", 7}}}}));
    EXPECT_EQ((*subscriptions)[0].toJson().dump(), R"({"eventType":"take-full-update","oneOf":[{"owner_id":7}]})");

    // A workspace update names its holder by the record inside it.
    Json ws = fixture("workspace-full-update");
    // The outer id is set to a value that the nested record does not have. Both must survive as
    // read: the outer one is not replaced by workspace.id, and a difference between them is no
    // error.
    ws["data"]["workspace_id"] = 123456;
    const auto workspace = SSEEvent::fromJson(ws);
    EXPECT_EQ(workspace.as<WorkspaceFullUpdate>()->workspaceId, 123456);
    EXPECT_NE(workspace.as<WorkspaceFullUpdate>()->workspace.id, 123456);
}

TEST(SSEEventRead, TheTypeMustNameAKind)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        std::string message;
    };
    const Case cases[] = {
        {"letter case differs",
         [](Json& j) { j["type"] = "Take-Full-Update"; },
         R"(Invalid union type "Take-Full-Update"!)"},
        {"unknown", [](Json& j) { j["type"] = "no-such-event"; }, R"(Invalid union type "no-such-event"!)"},
        {"absent", [](Json& j) { j.erase("type"); }, R"(Invalid union type "null"!)"},
        {"null", [](Json& j) { j["type"] = nullptr; }, R"(Invalid union type "null"!)"},
        {"a number", [](Json& j) { j["type"] = 5; }, R"(Invalid union type "5"!)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = fixture("take-full-update");
        c.change(j);
        // The message quotes the type as JSON text, so the number 5 appears as "5", and an absent
        // key reads the same as an explicit null. Kinds are matched exactly, so "Take-Full-Update"
        // is as unknown as "no-such-event".
        EXPECT_EQ(failureOf<SSEEventTypeError>([&] { SSEEvent::fromJson(j); }), c.message);
    }
    EXPECT_EQ(SSEEventTypeError::key(), "type");
    EXPECT_EQ(SSEEventTypeError::typeName(), "SSEEvent");
}

TEST(SSEEventRead, EnvelopeFieldsAreRequired)
{
    struct Case {
        const char* type;
        std::function<void(Json&)> change;
        bool fails;
    };
    // Time is required only for the two connection kinds: erasing it fails for
    // rig.connection.create but not for render-full-update, where even the number 7 is ignored.
    // The other envelope fields must be there with the right type, and an unknown key does no
    // harm.
    const Case cases[] = {
        {"rig.connection.create", [](Json& j) { j.erase("time"); }, true},
        {"rig.subscriptions_set", [](Json& j) { j["time"] = 1; }, true},
        {"render-full-update", [](Json& j) { j.erase("time"); }, false},
        {"render-full-update", [](Json& j) { j["time"] = 7; }, false}, // ignored there
        {"take-full-update", [](Json& j) { j.erase("id"); }, true},
        {"take-full-update", [](Json& j) { j["source"] = nullptr; }, true},
        {"take-full-update", [](Json& j) { j["specversion"] = 1; }, true},
        {"take-full-update", [](Json& j) { j["data"] = Json::array(); }, true},
        {"rig.subscriptions_set", [](Json& j) { j["data"] = Json::object(); }, true},
        {"rig.subscriptions_set", [](Json& j) { j["data"][0]["oneOf"] = Json::array({1}); }, true},
        {"rig.subscriptions_set", [](Json& j) { j["data"][0].erase("eventType"); }, true},
        {"rig.connection.create", [](Json& j) { j["data"].erase("connection_token"); }, true},
        {"take-full-update", [](Json& j) { j["unknown_key"] = 1; }, false},
    };
    for (const auto& c : cases) {
        Json j = fixture(c.type);
        c.change(j);
        SCOPED_TRACE(j.dump().substr(0, 200));
        const std::string failure = failureOf<core::TypeError>([&] { SSEEvent::fromJson(j); });
        EXPECT_EQ(!failure.empty(), c.fails) << failure;
        // Another exception type would also give a non-empty text and so pass for the expected
        // failure above. Its prefix contains "unexpected", which this check turns into a test
        // failure.
        EXPECT_EQ(failure.find("unexpected"), std::string::npos) << failure;
    }

    // A "time" on another kind is neither kept nor written back.
    Json withTime = fixture("render-full-update");
    withTime["time"] = "2024-05-01T10:00:00Z";
    EXPECT_FALSE(SSEEvent::fromJson(withTime).toJson().contains("time"));
    EXPECT_EQ(SSEEvent::fromJson(withTime), SSEEvent::fromJson(fixture("render-full-update")));
}

TEST(SSEEventRead, EqualityIgnoresTheTypeText)
{
    const auto a = SSEEvent::fromJson(fixture("take-delta-update"));
    // Built from the parts of a, with no time and a different type text. The event must still
    // equal a, since the payload and the other envelope fields decide, yet toJson writes the given
    // text back.
    const SSEEvent b(a.data(), a.id(), a.source(), a.specversion(), std::nullopt, std::string("something else"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(b.toJson()["type"], "something else");
    const SSEEvent c(a.data(), "another id", a.source(), a.specversion());
    EXPECT_NE(a, c);
}

// ---- payload records ------------------------------------------------------------

template <class R>
R payload(const char* type, const std::function<void(Json&)>& change = {})
{
    // Changes only the "data" part and calls the record's own fromJson, so the envelope's rules
    // play no part. An std::function left at its default is empty and tests false, in which case
    // the fixture is read unchanged.
    Json data = fixture(type)["data"];
    if (change) {
        change(data);
    }
    return R::fromJson(data);
}

TEST(EventPayloads, IdsAreTruncatedNumbers)
{
    for (const double id : {12.0, 12.7}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(payload<TakeDeltaUpdate>("take-delta-update", [id](Json& d) { d["take_id"] = id; }).takeId, 12);
        EXPECT_EQ(payload<RenderDeltaUpdate>("render-delta-update", [id](Json& d) { d["render_id"] = id; }).renderId,
                  12);
        EXPECT_EQ(
            payload<WorkspaceDeltaUpdate>("workspace-delta-update", [id](Json& d) { d["owner_id"] = id; }).ownerId, 12);
    }
    // The negative value tells truncation from rounding down: -12.7 becomes -12, while floor would
    // give -13.
    EXPECT_EQ(payload<TakeDeltaUpdate>("take-delta-update", [](Json& d) { d["take_id"] = -12.7; }).takeId, -12);
}

TEST(EventPayloads, TakeUidMayBeAbsentOrNull)
{
    const auto absent = payload<RenderTokenBalanceUpdate>("render-token-balance-update",
                                                          [](Json& d) { d.erase("take_uid"); });
    const auto null = payload<RenderTokenBalanceUpdate>("render-token-balance-update",
                                                        [](Json& d) { d["take_uid"] = nullptr; });
    EXPECT_EQ(absent, null);
    EXPECT_FALSE(absent.takeUid.has_value());
    for (const auto& r : {absent, null}) {
        // Absent and null are one state in the record, and both are written as an explicit null. A
        // payload read without the key thus gains it when written.
        const Json written = r.toJson();
        ASSERT_TRUE(written.contains("take_uid"));
        EXPECT_TRUE(written["take_uid"].is_null());
        EXPECT_EQ(written.back(), nullptr); // last, in table order
    }
    // Equal records must have equal hashes, or unordered containers would treat them as different
    // keys.
    EXPECT_EQ(std::hash<RenderTokenBalanceUpdate>{}(absent), std::hash<RenderTokenBalanceUpdate>{}(null));
    EXPECT_EQ(payload<RenderTokenBalanceUpdate>("render-token-balance-update").takeUid, "take2");
}

TEST(EventPayloads, MalformedPayloadsFailWhole)
{
    struct Case {
        const char* name;
        const char* type;
        std::function<void(Json&)> change;
    };
    const Case cases[] = {
        {"result_diff an array", "take-delta-update", [](Json& d) { d["result_diff"] = Json::array({1}); }},
        {"result_diff a string", "render-delta-update", [](Json& d) { d["result_diff"] = "{}"; }},
        {"result_diff null", "composable-delta-update", [](Json& d) { d["result_diff"] = nullptr; }},
        {"jobs without timestamp", "jobs-full-update", [](Json& d) { d.erase("timestamp"); }},
        {"jobs timestamp no time", "jobs-full-update", [](Json& d) { d["timestamp"] = "yesterday"; }},
        {"jobs not a list", "jobs-full-update", [](Json& d) { d["processing_jobs"] = Json::object(); }},
        {"a job not an object", "jobs-full-update", [](Json& d) { d["processing_jobs"].push_back(3); }},
        {"id a string", "take-delta-update", [](Json& d) { d["take_id"] = "12"; }},
        {"id missing", "composable-version-delta-update", [](Json& d) { d.erase("composable_version_id"); }},
        {"correlation id null", "take-full-update", [](Json& d) { d["correlation_id"] = nullptr; }},
        {"take_uid a number", "render-token-balance-update", [](Json& d) { d["take_uid"] = 4; }},
        {"verified a text", "login-token-update", [](Json& d) { d["verified"] = "true"; }},
        {"nested record rejected", "take-full-update", [](Json& d) { d["take"].erase("uid"); }},
        {"nested record not an object", "render-full-update", [](Json& d) { d["render"] = Json::array(); }},
        {"balance rejected", "render-token-balance-update", [](Json& d) { d["balance"].erase("balance"); }},
        {"workspace missing", "workspace-full-update", [](Json& d) { d.erase("workspace"); }},
        {"owner missing", "creator-delta-update", [](Json& d) { d.erase("owner_id"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json j = fixture(c.type);
        // The change works on a reference into j, so the whole event is then read with just this
        // one fault in its payload.
        c.change(j["data"]);
        bool failed = false;
        try {
            SSEEvent::fromJson(j);
        } catch (const core::TypeError&) {
            failed = true;
        } catch (const core::FormatError&) {
            // Two error types count as a rejection, and the table does not say which one a case
            // gives. Any other exception leaves the loop and fails the test. No partly filled
            // event may come back.
            failed = true;
        }
        EXPECT_TRUE(failed);
    }
    // The failure names the path to the field.
    Json j = fixture("take-delta-update");
    // Even an empty array is refused, although an empty object is a valid diff.
    j["data"]["result_diff"] = Json::array();
    EXPECT_EQ(failureOf<core::TypeError>([&] { SSEEvent::fromJson(j); }),
              "SSEEvent.data: TakeDeltaUpdate.result_diff: expected object");
}

TEST(EventPayloads, EdgeShapesThatDecode)
{
    EXPECT_TRUE(payload<TakeDeltaUpdate>("take-delta-update", [](Json& d) {
                    d["result_diff"] = Json::object();
                }).resultDiff.empty());
    EXPECT_TRUE(payload<JobsFullUpdate>("jobs-full-update", [](Json& d) {
                    d["processing_jobs"] = Json::array();
                }).processingJobs.empty());
    // A creator delta ignores a correlation id it does not have.
    const auto creator = payload<CreatorDeltaUpdate>("creator-delta-update",
                                                     [](Json& d) { d["correlation_id"] = "x"; });
    // The extra key is dropped on reading, so it cannot return on writing.
    EXPECT_FALSE(creator.toJson().contains("correlation_id"));
}

TEST(EventPayloads, DiffsCompareByContentAndJobListsInOrder)
{
    // a and b differ only in key order and in 1 against 1.0, at the top level and inside the
    // nested object, and must be equal. c swaps the two elements of the list "x" and must differ.
    const auto a = TakeDeltaUpdate::fromJson(Json::parse(
        R"({"correlation_id":"c","take_id":1,"result_diff":{"a":1,"b":{"x":[1,{"p":1,"q":2}],"y":null}}})"));
    const auto b = TakeDeltaUpdate::fromJson(Json::parse(
        R"({"correlation_id":"c","take_id":1,"result_diff":{"b":{"y":null,"x":[1,{"q":2,"p":1}]},"a":1.0}})"));
    const auto c = TakeDeltaUpdate::fromJson(Json::parse(
        R"({"correlation_id":"c","take_id":1,"result_diff":{"b":{"y":null,"x":[{"q":2,"p":1},1]},"a":1}})"));
    EXPECT_EQ(a, b);
    // The hash cannot be taken from the dumped text, because 1 and 1.0 are written differently
    // while the two records are equal.
    EXPECT_EQ(std::hash<TakeDeltaUpdate>{}(a), std::hash<TakeDeltaUpdate>{}(b));
    EXPECT_NE(a, c); // lists keep their order
    std::unordered_set<TakeDeltaUpdate> set{a, b, c};
    // Of the three records, b is a duplicate of a, so two remain.
    EXPECT_EQ(set.size(), 2u);

    auto jobs = payload<JobsFullUpdate>("jobs-full-update");
    auto reversed = jobs;
    // The reversed list holds the same jobs, so only their order can make the records unequal.
    // This needs a fixture whose first and last jobs differ.
    std::reverse(reversed.processingJobs.begin(), reversed.processingJobs.end());
    EXPECT_NE(jobs, reversed);
    EXPECT_EQ(jobs, payload<JobsFullUpdate>("jobs-full-update"));
}

TEST(EventPayloads, TextFormsRedactSecretsOfTheDiff)
{
    const auto delta = RenderDeltaUpdate::fromJson(Json::parse(
        R"({"correlation_id":"c","render_id":3,"result_diff":{"download_url":"https://cdn.example/a.mp4?Signature=abc&Key-Pair-Id=k"}})"));
    const std::string text = delta.toString();
    EXPECT_EQ(text.rfind("RenderDeltaUpdate(correlationId: c, renderId: 3, resultDiff: {", 0), 0u) << text;
    // The signed query must be gone from the text while the address before it stays readable, so a
    // log line still shows which file was meant.
    EXPECT_EQ(text.find("Signature=abc"), std::string::npos) << text;
    EXPECT_NE(text.find("https://cdn.example/a.mp4"), std::string::npos) << text;
}

TEST(EventPayloads, KeysAreWrittenInTableOrder)
{
    const char* const types[] = {"take-delta-update",
                                 "workspace-delta-update",
                                 "workspace-full-update",
                                 "jobs-full-update",
                                 "render-token-balance-update",
                                 "creator-delta-update",
                                 "login-token-update",
                                 "composable-version-full-update"};
    for (const char* type : types) {
        SCOPED_TRACE(type);
        const Json data = fixture(type)["data"];
        const auto event = SSEEvent::fromJson(fixture(type));
        const Json written = event.toJson()["data"];
        std::vector<std::string> in;
        std::vector<std::string> out;
        // Iteration has to follow the order in which keys were read, so the fixture itself sets
        // the expected order; its keys must stay in table order when the file is edited. Only the
        // top level of "data" is compared here, which makes a wrong order easier to spot than in
        // the full text comparison.
        for (auto it = data.begin(); it != data.end(); ++it) {
            in.push_back(it.key());
        }
        for (auto it = written.begin(); it != written.end(); ++it) {
            out.push_back(it.key());
        }
        EXPECT_EQ(out, in);
    }
}

} // namespace
} // namespace qh::backend::events

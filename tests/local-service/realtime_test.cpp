// The realtime stream: subscriptions with filters, heartbeats, and the
// events that REST changes push.

#include "service_fixture.h"

#include <QDateTime>
#include <QTcpSocket>

namespace qh::localservice::test {
namespace {

// Base for the stream tests. It signs the demo creator in before each test and builds subscription
// lists, so that a test only has to name its event types and filters.
class RealtimeTest : public ServiceTest {
protected:
    // The base set-up has to run first, because the token comes from the service it starts. An
    // empty token stops the test here instead of causing unrelated refusals later.
    void SetUp() override
    {
        ServiceTest::SetUp();
        token = creatorIdToken();
        ASSERT_FALSE(token.empty());
    }
    // Makes one entry per event type, all with the same filters. For example, take-full-update
    // with the filter owner_id 1 becomes
    // [{"eventType":"take-full-update","oneOf":[{"owner_id":1}]}].
    static Json subscribe(std::initializer_list<const char*> types, const Json& oneOf)
    {
        Json subs = Json::array();
        for (const char* t : types) {
            subs.push_back({{"eventType", t}, {"oneOf", oneOf}});
        }
        return subs;
    }
    std::string token;
};

// The stored placeholders ("@url:...", "@expire", ...) an answer must never carry.
std::vector<std::string> placeholdersIn(const Json& v, const std::string& path = "")
{
    // Each hit is stored with the path that leads to it, such as .members[0].name = @x, so a
    // failed comparison shows where the value sits. An empty list means none was found.
    std::vector<std::string> found;
    // Searching backwards from position 0 can match only at the start, so this tests the first
    // character. Text with an @ further in, such as a mail address, is not reported.
    if (v.is_string() && v.get_ref<const std::string&>().rfind('@', 0) == 0) {
        found.push_back(path + " = " + v.get<std::string>());
    } else if (v.is_object()) {
        // Objects and arrays are searched depth first, each level adding its key or index to the
        // path. Numbers, booleans and null match no branch and add nothing.
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto inner = placeholdersIn(*it, path + "." + it.key());
            found.insert(found.end(), inner.begin(), inner.end());
        }
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto inner = placeholdersIn(v[i], path + "[" + std::to_string(i) + "]");
            found.insert(found.end(), inner.begin(), inner.end());
        }
    }
    return found;
}

// Four streams watch a single rename. Two should hear of it, one through the owner and one through
// the correlation id. The other two differ in just the owner or just the event type.
TEST_F(RealtimeTest, RenameReachesMatchingSubscribersOnly)
{
    // The outer braces make the list, the middle ones the filter object and the inner ones its key
    // and value.
    const Json byOwner = Json::array({{{"owner_id", 1}}});
    auto owner = openStream(subscribe({"composable-full-update", "composable-delta-update"}, byOwner));
    auto byCorrelation = openStream(subscribe({"composable-full-update"}, Json::array({{{"correlation_id", "run-7"}}})));
    auto stranger = openStream(subscribe({"composable-full-update", "composable-delta-update"}, Json::array({{{"owner_id", 2}}})));
    auto otherKind = openStream(subscribe({"take-full-update"}, byOwner));
    // The rename must wait until each stream has confirmed its subscriptions. An event published
    // earlier could be missed, and the two silent streams would then prove nothing.
    for (auto* s : {owner.get(), byCorrelation.get(), stranger.get(), otherKind.get()}) {
        ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    }

    // The last argument is the correlation id of the request. The full event has to carry it, and
    // it is the only thing the second stream filters on.
    const Reply r = rest(QStringLiteral("/composable-api/v2/composables/100/update"), {{"name", "Renamed Scene"}}, token,
                         QStringLiteral("run-7"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json()["name"], "Renamed Scene");

    ASSERT_TRUE(waitForEvent(*owner, "composable-full-update"));
    ASSERT_TRUE(waitForEvent(*owner, "composable-delta-update"));
    const Json full = owner->events("composable-full-update").front()["data"];
    EXPECT_EQ(full["correlation_id"], "run-7");
    EXPECT_EQ(full["composable"]["id"], 100);
    EXPECT_EQ(full["composable"]["name"], "Renamed Scene");
    const Json delta = owner->events("composable-delta-update").front()["data"];
    EXPECT_EQ(delta["composable_id"], 100);
    EXPECT_EQ(delta["result_diff"]["name"], "Renamed Scene");
    // Both events describe the same change, so they must carry the same update time.
    EXPECT_EQ(delta["result_diff"]["updated_at"], full["composable"]["updated_at"]);
    ASSERT_TRUE(waitForEvent(*byCorrelation, "composable-full-update"));

    // Give stray events time to arrive before saying none came.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    // The first stream has the right event types but owner 2, and the other has the right owner
    // but listens for takes.
    EXPECT_TRUE(stranger->events("composable-full-update").empty());
    EXPECT_TRUE(stranger->events("composable-delta-update").empty());
    EXPECT_TRUE(otherKind->events("take-full-update").empty());

    // The detail call sees the new name as well.
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, token).json()["name"], "Renamed Scene");
}

// Both records are renamed by the same creator, but the stream asks for workspace 10 and should
// see only the second one.
TEST_F(RealtimeTest, WorkspaceFilterSelectsWorkspaceRecords)
{
    auto workspace = openStream(subscribe({"composable-full-update"}, Json::array({{{"workspace_id", 10}}})));
    ASSERT_TRUE(waitForEvent(*workspace, "rig.subscriptions_set"));
    // This record is changed first on purpose: if the filter let it through, its event would be
    // expected ahead of the one awaited below.
    ASSERT_EQ(rest(QStringLiteral("/composable-api/v2/composables/100/update"), {{"name", "Personal"}}, token).status, 200);
    ASSERT_EQ(rest(QStringLiteral("/composable-api/v2/composables/103/update"), {{"name", "Team"}}, token).status, 200);
    ASSERT_TRUE(waitForEvent(*workspace, "composable-full-update"));
    // The condition is never true, so this simply waits 150 ms. A wrong event that arrives late is
    // then still counted.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(150));
    const auto events = workspace->events("composable-full-update");
    // Stops the test when the count is wrong, so that the next line never indexes an empty list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["data"]["composable"]["id"], 103);
}

// A detail-ws call answers with an empty object and delivers the record over the stream instead.
// The correlation id of the request links the two.
TEST_F(RealtimeTest, DetailWsPushesTheRecordOfEachKind)
{
    const Json filter = Json::array({{{"correlation_id", "run-ws"}}});
    // One stream listens for all four kinds, filtered only by correlation id, so each record has
    // to arrive because of its own request below.
    auto s = openStream(subscribe({"composable-full-update", "composable-version-full-update", "take-full-update",
                                   "render-full-update"},
                                  filter));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    // The member is the key in the event data under which the record lies, for example
    // composable_version for a version event.
    struct Case {
        QString path;
        const char* event;
        const char* member;
        int id;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("/composable-api/v2/composables/detail-ws/100"), "composable-full-update", "composable", 100},
        {QStringLiteral("/composable-api/v2/composable-versions/detail-ws/201"), "composable-version-full-update",
         "composable_version", 201},
        {QStringLiteral("/render-api/v2/takes/detail-ws/300"), "take-full-update", "take", 300},
        {QStringLiteral("/render-api/v2/renders/detail-ws/401"), "render-full-update", "render", 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        const Reply r = rest(c.path, nullptr, token, QStringLiteral("run-ws"));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json(), Json::object());
        ASSERT_TRUE(waitForEvent(*s, c.event));
        // Takes the newest event of this type. An id from another record would mean that the push
        // did not belong to this request.
        EXPECT_EQ(s->events(c.event).back()["data"][c.member]["id"], c.id);
    }
}

// Balance events are subscribed to by the creator's correlation id together with an ID token. The
// second stream uses the same id with another user's token and must receive nothing, although it
// is allowed to connect.
TEST_F(RealtimeTest, BalanceNeedsTheOwnersLiveToken)
{
    // The list holds two alternatives, and matching one is enough. The first is for the balance
    // and the second, by owner, for the creator's other events.
    auto withToken = openStream(subscribe({"render-token-balance-update", "jobs-full-update", "creator-delta-update"},
                                          Json::array({{{"correlation_id", "creator-demo"}, {"authorization", token}},
                                                       {{"owner_id", 1}}})));
    // The token is a real one from the same service but belongs to an anonymous user, so a check
    // that merely looked for some valid token would let this stream through.
    auto forged = openStream(subscribe({"render-token-balance-update"},
                                       Json::array({{{"correlation_id", "creator-demo"}, {"authorization", anonymousIdToken()}}})));
    ASSERT_TRUE(waitForEvent(*withToken, "rig.subscriptions_set"));
    ASSERT_TRUE(waitForEvent(*forged, "rig.subscriptions_set"));
    // Creating one still sets off all three events checked below: the new balance, the job list
    // and the change to the creator record.
    const Reply r = rest(QStringLiteral("/render-api/v2/renders/create-still"),
                         {{"take_id", 300},
                          {"composable_version_id", 201},
                          {"frame_start", 0},
                          {"render_resolution", "RenderResolution1080"},
                          {"render_frame_file_format", "PngRenderBatchFrameFormatType"}},
                         token, QStringLiteral("run-r"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    ASSERT_TRUE(waitForEvent(*withToken, "render-token-balance-update"));
    const Json balance = withToken->events("render-token-balance-update")[0]["data"];
    // The same 119 has to appear in the creator delta further down, so the two events cannot
    // disagree about the balance.
    EXPECT_EQ(balance["balance"]["balance"], 119);
    // Comparing with an empty list, instead of asking whether it is empty, makes a failure print
    // the offending paths.
    EXPECT_EQ(placeholdersIn(balance), std::vector<std::string>{});
    // A missing expiry falls back to empty text, which does not parse as a date, so the check
    // fails and shows the record.
    const Json from = balance["transaction"]["from_creator"];
    EXPECT_TRUE(QDateTime::fromString(QString::fromStdString(from.value("profile_picture_download_expire", "")),
                                      Qt::ISODateWithMs)
                    .isValid())
        << from.dump();
    ASSERT_TRUE(waitForEvent(*withToken, "jobs-full-update"));
    const Json jobs = withToken->events("jobs-full-update")[0]["data"]["processing_jobs"];
    // The list may hold other jobs, so the new one is looked for by the uid of the created render.
    // A job type without a render_uid yields null, which does not equal that uid.
    EXPECT_TRUE(std::any_of(jobs.begin(), jobs.end(), [&](const Json& j) { return j["job_type"].value("render_uid", Json()) == r.json()["uid"]; }));
    ASSERT_TRUE(waitForEvent(*withToken, "creator-delta-update"));
    EXPECT_EQ(withToken->events("creator-delta-update")[0]["data"]["result_diff"]["render_token_balance"]["balance"], 119);
    for (const char* type : {"jobs-full-update", "creator-delta-update"}) {
        EXPECT_EQ(placeholdersIn(withToken->events(type)[0]["data"]), std::vector<std::string>{}) << type;
    }
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(150));
    // The first stream has already received its balance event, so the event was certainly
    // published and the silence here is down to the token.
    EXPECT_TRUE(forged->events("render-token-balance-update").empty());
}

// No take is changed, so the stream carries only its opening frames and the heartbeats. Two of
// them within three seconds show that they repeat.
TEST_F(RealtimeTest, HeartbeatsAreFramesWithoutAnEventName)
{
    auto s = openStream(subscribe({"take-full-update"}, Json::array({{{"owner_id", 1}}})));
    ASSERT_TRUE(qh::test::waitUntil([&] { return s->heartbeats() >= 2; }, std::chrono::seconds(3)));
    // Using at() makes a missing frame throw and fail the test, where plain indexing would read
    // past the end.
    const Json created = s->events("rig.connection.create").at(0);
    EXPECT_TRUE(created["data"]["connection_token"].is_string());
    EXPECT_TRUE(created["time"].is_string());
    // The confirmation returns the subscription list as its data, so a client can see what was
    // accepted.
    EXPECT_EQ(s->events("rig.subscriptions_set").at(0)["data"][0]["eventType"], "take-full-update");
}

// The hook sends an envelope to subscribers of its type as given. The stream filters on owner 99
// and the data names no owner, yet the event must arrive, so delivery here does not depend on the
// filter.
TEST_F(RealtimeTest, PushedEnvelopesArriveAsTheyWereSent)
{
    auto s = openStream(subscribe({"jobs-full-update"}, Json::array({{{"owner_id", 99}}})));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    const Json envelope = {{"data", {{"anything", Json::array({1, 2})}}},
                           {"id", "e-1"},
                           {"source", "test"},
                           {"specversion", "1.0"},
                           {"type", "jobs-full-update"}};
    ASSERT_EQ(post(QStringLiteral("/_test/push-event"), envelope).status, 204);
    ASSERT_TRUE(waitForEvent(*s, "jobs-full-update"));
    // The whole envelope is compared, so the service may not add, drop or rewrite a field, not
    // even by adding a time.
    EXPECT_EQ(s->events("jobs-full-update")[0], envelope);
    // An envelope without a type cannot be matched to any subscription and is refused.
    EXPECT_EQ(post(QStringLiteral("/_test/push-event"), {{"data", 1}}).status, 400);
}

// Each case breaks the list in one way, and the stream must be refused with a plain 400 answer
// before it opens.
TEST_F(RealtimeTest, MalformedSubscriptionsAreRefused)
{
    // The lists are raw text, since the unclosed and the empty ones could not be written as Json
    // values.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not JSON", "[{"},
        {"an object, not a list", R"({"eventType":"x","oneOf":[]})"},
        {"no oneOf", R"([{"eventType":"x"}])"},
        {"a filter that is not an object", R"([{"eventType":"x","oneOf":[1]}])"},
        {"an event type that is not text", R"([{"eventType":3,"oneOf":[]}])"},
        {"nothing", ""},
    };
    for (const auto& [name, subs] : cases) {
        SCOPED_TRACE(name);
        QUrl target = url(QStringLiteral("/_rig/v1/connection/sse"));
        // The list travels in the query of the address, so its quotes, brackets and braces are
        // percent-encoded first.
        target.setQuery(QStringLiteral("subscriptions=") + QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(subs))));
        EXPECT_EQ(get(target).status, 400);
    }
}

// The client leaves first, and then a record is changed that its subscription would have matched.
TEST_F(RealtimeTest, ClosedStreamsAreForgotten)
{
    auto s = openStream(subscribe({"composable-full-update"}, Json::array({{{"owner_id", 1}}})));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    // Aborting closes the connection from the client's side without telling the service in any
    // other way.
    s->reply->abort();
    // Publishing to a stream whose client left must not write to a dead socket.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    // The successful answer shows that the service got through the publishing step and still
    // serves requests.
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/100/update"), {{"name", "After"}}, token).status, 200);
    // The deletion is left to the event loop, and the pointer is cleared at once so that nothing
    // reached through the stream uses the reply afterwards.
    s->reply->deleteLater();
    s->reply = nullptr;
}

// A burst first sends the full record of each id, in the given order, and then the deltas, taking
// the ids in turn. The test checks order, numbering, pace, the stored result and the refusal of
// bad requests.
TEST_F(RealtimeTest, ABurstSendsTheFullRecordsThenDeltasRoundRobinAtItsRate)
{
    auto s = openStream(subscribe({"take-full-update", "take-delta-update"}, Json::array({{{"owner_id", 1}}})));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    // The count is the total and not per id: six deltas for two takes make three each.
    ASSERT_EQ(
        post(QStringLiteral("/_test/push-burst"), {{"kind", "take"}, {"ids", {300, 301}}, {"count", 6}, {"rate", 50}})
            .status,
        204);
    ASSERT_TRUE(waitForEvent(*s, "take-full-update", 2));
    ASSERT_TRUE(waitForEvent(*s, "take-delta-update", 6));
    const auto full = s->events("take-full-update");
    EXPECT_EQ(full[0]["data"]["take"]["id"], 300);
    EXPECT_EQ(full[1]["data"]["take"]["id"], 301);
    const auto deltas = s->events("take-delta-update");
    std::string previous;
    // Even steps belong to take 300 and odd ones to 301, while burst_sequence runs across both, so
    // 301 gets 1, 3 and 5. The last delta is therefore the one whose time the stored record of 301
    // must show.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Json& data = deltas[static_cast<std::size_t>(i)]["data"];
        EXPECT_EQ(data["take_id"], i % 2 == 0 ? 300 : 301);
        EXPECT_EQ(data["result_diff"]["burst_sequence"], i);
        const std::string sentAt = data["result_diff"]["updated_at"].get<std::string>();
        // Times in one ISO format sort as text in the order they happened. The first is compared
        // with empty text, which is smaller than anything, and equal times are allowed.
        EXPECT_GE(sentAt, previous);
        previous = sentAt;
    }
    // 50 per second: the sixth goes about 100 ms after the first.
    const auto first = QDateTime::fromString(
        QString::fromStdString(deltas[0]["data"]["result_diff"]["updated_at"].get<std::string>()), Qt::ISODateWithMs);
    // After the loop, previous still holds the time of the sixth delta.
    const auto last = QDateTime::fromString(QString::fromStdString(previous), Qt::ISODateWithMs);
    // Six deltas have five gaps of 20 ms, and the bound leaves 10 ms for rounding. The times are
    // those written by the service, so slow delivery to the test does not affect them.
    EXPECT_GE(first.msecsTo(last), 90);
    // The store moved on with the deltas.
    EXPECT_EQ(
        rest(QStringLiteral("/render-api/v2/takes/detail/301"), nullptr, token).json()["updated_at"].get<std::string>(),
        deltas[5]["data"]["result_diff"]["updated_at"].get<std::string>());

    // The kind creator is refused here although the patch hook accepts it. The other cases name a
    // real kind, so it is their ids, count or rate that is refused.
    const std::vector<std::pair<const char*, Json>> refused = {
        {"unknown kind", {{"kind", "creator"}, {"ids", {1}}, {"count", 1}}},
        {"no ids", {{"kind", "take"}, {"ids", Json::array()}, {"count", 1}}},
        {"unknown id", {{"kind", "take"}, {"ids", {999999}}, {"count", 1}}},
        {"negative count", {{"kind", "take"}, {"ids", {300}}, {"count", -1}}},
        {"zero rate", {{"kind", "take"}, {"ids", {300}}, {"count", 1}, {"rate", 0}}},
    };
    for (const auto& [name, body] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(post(QStringLiteral("/_test/push-burst"), body).status, 400);
    }
}

} // namespace
} // namespace qh::localservice::test

namespace qh::localservice::test {
namespace {

// Adds nothing of its own; it gives the patch hook's tests a suite name while keeping the sign-in
// and the subscription helper.
class PatchHookTest : public RealtimeTest {};

// Each kind of record is patched twice, and the result is checked on both sides: in the delta that
// reaches the stream and in the record that the detail call returns.
TEST_F(PatchHookTest, ReplacesTheGivenFieldsWholeServesThemAndPushesTheKindsDelta)
{
    const Json byOwner = Json::array({{{"owner_id", 1}}});
    auto s = openStream(subscribe({"creator-delta-update",
                                   "workspace-delta-update",
                                   "composable-delta-update",
                                   "composable-version-delta-update",
                                   "take-delta-update",
                                   "render-delta-update"},
                                  byOwner));
    ASSERT_TRUE(waitForEvent(*s, "rig.subscriptions_set"));
    // Ties each kind to its event, to the member of the delta that holds its id and to the call
    // that reads it back. For the creator that member is owner_id.
    struct Case {
        const char* kind;
        qint64 id;
        const char* event;
        const char* idKey; // the delta's id member; none for the creator
        QString detail;
    };
    const std::vector<Case> cases = {
        {"creator", 1, "creator-delta-update", "owner_id", QStringLiteral("/creator-api/v2/creators/me-detail")},
        {"workspace",
         10,
         "workspace-delta-update",
         "workspace_id",
         QStringLiteral("/workspace-api/v1/workspaces/detail/10")},
        {"composable",
         100,
         "composable-delta-update",
         "composable_id",
         QStringLiteral("/composable-api/v2/composables/detail/100")},
        {"version",
         201,
         "composable-version-delta-update",
         "composable_version_id",
         QStringLiteral("/composable-api/v2/composable-versions/detail/201")},
        {"take", 300, "take-delta-update", "take_id", QStringLiteral("/render-api/v2/takes/detail/300")},
        {"render", 401, "render-delta-update", "render_id", QStringLiteral("/render-api/v2/renders/detail/401")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // Read before the patches, so that the id and uid can be shown to have survived them.
        const Json before = rest(c.detail, nullptr, token).json();
        ASSERT_TRUE(before.is_object());
        // A field is replaced whole: a key the second patch leaves out is gone,
        // and the fields it does not name stay.
        const Json diff = {{"name", std::string("Patched ") + c.kind}, {"patch_probe", {{"a", 1}}}};
        // The first patch sets the name and patch_probe to {"a":1}; the second sends only
        // patch_probe as {"b":2}. The name must remain, and the probe must end as {"b":2} and not
        // as a mix of both.
        ASSERT_EQ(post(QStringLiteral("/_test/patch"), {{"kind", c.kind}, {"id", c.id}, {"diff", diff}}).status, 204);
        ASSERT_EQ(post(QStringLiteral("/_test/patch"),
                       {{"kind", c.kind}, {"id", c.id}, {"diff", {{"patch_probe", {{"b", 2}}}}}})
                      .status,
                  204);
        // Waits for the deltas of both patches. The first one is then examined, because only the
        // first patch carried a name.
        ASSERT_TRUE(waitForEvent(*s, c.event, 2));
        const Json delta = s->events(c.event).front()["data"];
        EXPECT_EQ(delta[c.idKey], c.id);
        EXPECT_EQ(delta["result_diff"]["name"], diff["name"]);
        // The update time moves on, so the app does not drop the delta as old.
        EXPECT_TRUE(delta["result_diff"].contains("updated_at"));

        const Json after = rest(c.detail, nullptr, token).json();
        EXPECT_EQ(after["name"], diff["name"]);
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // macro's arguments at the comma inside the braces.
        EXPECT_EQ(after["patch_probe"], (Json{{"b", 2}}));
        EXPECT_EQ(after["id"], before["id"]);
        EXPECT_EQ(after["uid"], before["uid"]);
    }
}

// An id that does not exist is acceptable only for a workspace, which is then created. For the
// other kinds tried here it is an error.
TEST_F(PatchHookTest, AnUnknownWorkspaceIsCreatedOtherKindsAreRefused)
{
    ASSERT_EQ(
        post(QStringLiteral("/_test/patch"), {{"kind", "workspace"}, {"id", 77}, {"diff", {{"name", "Shared"}}}}).status,
        204);
    // The new workspace can be read at once by the signed-in creator, without a separate step to
    // join it.
    const Json ws = rest(QStringLiteral("/workspace-api/v1/workspaces/detail/77"), nullptr, token).json();
    EXPECT_EQ(ws["id"], 77);
    EXPECT_EQ(ws["name"], "Shared");
    // The patch named no members, so the created record must be filled in beyond the given fields.
    EXPECT_TRUE(ws["members"].is_array());

    // Kept for comparison, because two of the refused patches are aimed at this take.
    const Json takeBefore = rest(QStringLiteral("/render-api/v2/takes/detail/300"), nullptr, token).json();
    // An unknown composable, a creator other than the demo one, an unknown kind, an id given as
    // text and a diff that is a list. The last two use a take that exists, so only the form of the
    // request is wrong.
    const std::vector<Json> refused = {
        {{"kind", "composable"}, {"id", 999}, {"diff", {{"name", "x"}}}},
        {{"kind", "creator"}, {"id", 2}, {"diff", {{"name", "x"}}}},
        {{"kind", "planet"}, {"id", 1}, {"diff", {{"name", "x"}}}},
        {{"kind", "take"}, {"id", "300"}, {"diff", {{"name", "x"}}}},
        {{"kind", "take"}, {"id", 300}, {"diff", Json::array()}},
    };
    for (const Json& body : refused) {
        SCOPED_TRACE(body.dump());
        const Reply r = post(QStringLiteral("/_test/patch"), body);
        EXPECT_EQ(r.status, 400);
        // The refusal must say something in its body, so that a test author can see what was wrong
        // with the patch.
        EXPECT_FALSE(r.body.isEmpty());
    }
    // A refused patch changes nothing.
    const Json takeAfter = rest(QStringLiteral("/render-api/v2/takes/detail/300"), nullptr, token).json();
    // A take may have no name, so a missing one is read as null on both sides and still compares
    // equal.
    EXPECT_EQ(takeAfter.value("name", Json()), takeBefore.value("name", Json()));
    // An unchanged update time shows that the record was not even touched, which the name alone
    // could not show.
    EXPECT_EQ(takeAfter["updated_at"], takeBefore["updated_at"]);
}

} // namespace
} // namespace qh::localservice::test

// The whole QR-code sign-in over HTTP, as the app and the phone app play it,
// and the ways each step refuses bad input.

#include "service_fixture.h"

#include <algorithm>
#include <map>
#include <set>

namespace qh::localservice::test {
namespace {

const QString kSignUp = QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local");
const QString kCustom = QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local");
const QString kMeDetail = QStringLiteral("/creator-api/v2/creators/me-detail");

// Reads the middle of a token's three dot-separated parts as base64url JSON, without checking the
// signature. Another number of parts gives null, and a payload that is not JSON gives a discarded
// value.
Json claimsOf(const std::string& token)
{
    const QList<QByteArray> parts = QByteArray::fromStdString(token).split('.');
    if (parts.size() != 3) {
        return {};
    }
    const auto payload = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding);
    return Json::parse(payload.decoded.toStdString(), nullptr, false);
}

// Plays the sign-in in order, each step feeding the next: the anonymous token authorizes the login
// token, the login token's uid is exchanged for a custom token, and that one buys the creator's ID
// token. The exchange is tried three times, before confirmation, after it and once more, and only
// the middle try may succeed.
TEST_F(ServiceTest, QrCodeSignInEndsAtTheDemoCreator)
{
    const Reply signUp = post(kSignUp, {{"returnSecureToken", true}});
    ASSERT_EQ(signUp.status, 200) << signUp.body.toStdString();
    const std::string anon = signUp.json()["idToken"].get<std::string>();
    const Json anonClaims = claimsOf(anon);
    EXPECT_EQ(anonClaims["firebase"]["sign_in_provider"], "anonymous");
    EXPECT_EQ(anonClaims["user_id"], signUp.json()["localId"]);
    EXPECT_GT(anonClaims["exp"].get<qint64>(), anonClaims["iat"].get<qint64>());

    const Reply created = graphql("CreateLoginToken", Json::object(), anon);
    ASSERT_EQ(created.status, 200) << created.body.toStdString();
    const Json login = created.json()["data"]["createLoginToken"];
    EXPECT_EQ(login["__typename"], "LoginToken");
    // A new login token is unconfirmed and has no update time yet.
    EXPECT_EQ(login["verified"], false);
    EXPECT_TRUE(login["updated_at"].is_null());

    // The braces build an array of one subscription: an event type, and a oneOf list whose single
    // filter holds the uid as correlation_id together with the token itself.
    auto stream = openStream(Json::array(
        {{{"eventType", "login-token-update"}, {"oneOf", Json::array({{{"correlation_id", login["uid"]}, {"login_token", login["token"]}}})}}}));
    ASSERT_TRUE(waitForEvent(*stream, "rig.connection.create"));
    // An empty event list means little on a stream still being set up, so the check below waits
    // until the service has reported the subscriptions as set.
    ASSERT_TRUE(waitForEvent(*stream, "rig.subscriptions_set"));
    EXPECT_TRUE(stream->events("login-token-update").empty());

    // Before the phone confirms, the exchange is refused with the service's error record.
    const Json early = graphql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}}, anon).json();
    ASSERT_TRUE(early["errors"].is_array());
    // The message is a string that itself holds JSON, so it is parsed a second time to reach the
    // code: 40101 before confirmation, 40102 once the login token has been used.
    EXPECT_EQ(Json::parse(early["errors"][0]["message"].get<std::string>())["code"], 40101);

    ASSERT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}}).status, 200);
    // The stream was open before the confirmation, so this update is pushed to a waiting listener;
    // the next test covers the opposite order.
    ASSERT_TRUE(waitForEvent(*stream, "login-token-update"));
    const Json update = stream->events("login-token-update").front();
    EXPECT_EQ(update["data"]["verified"], true);
    EXPECT_EQ(update["data"]["uid"], login["uid"]);
    for (const char* key : {"id", "source", "specversion"}) {
        EXPECT_TRUE(update[key].is_string()) << key;
    }

    const Reply auth = graphql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}}, anon);
    ASSERT_EQ(auth.status, 200);
    const Json authData = auth.json()["data"]["generateAuthToken"];
    EXPECT_EQ(authData["__typename"], "AuthTokenResponse");
    const std::string custom = authData["custom_firebase_token"].get<std::string>();

    const Reply signIn = post(kCustom, {{"token", custom}, {"returnSecureToken", true}});
    ASSERT_EQ(signIn.status, 200) << signIn.body.toStdString();
    const std::string idToken = signIn.json()["idToken"].get<std::string>();
    EXPECT_EQ(claimsOf(idToken)["firebase"]["sign_in_provider"], "custom");
    // The custom sign-in must switch to another user, not upgrade the anonymous one.
    EXPECT_NE(claimsOf(idToken)["user_id"], anonClaims["user_id"]);

    // The null body makes this a POST without content, and the correlation id travels in the
    // query.
    const Reply me = rest(kMeDetail, nullptr, idToken, QStringLiteral("corr-1"));
    ASSERT_EQ(me.status, 200) << me.body.toStdString();
    const Json creator = me.json();
    EXPECT_EQ(creator["id"], 1);
    EXPECT_EQ(creator["uid"], "creator-demo");
    EXPECT_EQ(creator["username"], "demo");
    EXPECT_TRUE(creator["member_workspaces"].is_array());
    EXPECT_TRUE(creator["render_token_balance"]["token_balances"].is_array());

    // A login token signs in once.
    const Json again = graphql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}}, anon).json();
    EXPECT_EQ(Json::parse(again["errors"][0]["message"].get<std::string>())["code"], 40102);
}

// The phone may confirm before the app is listening. The service therefore has to remember the
// confirmation and deliver it to a stream that subscribes later, or the app would wait forever.
TEST_F(ServiceTest, ConfirmationBeforeTheStreamOpensStillArrives)
{
    const std::string anon = anonymousIdToken();
    const Json login = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
    ASSERT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}}).status, 200);
    auto stream = openStream(Json::array(
        {{{"eventType", "login-token-update"}, {"oneOf", Json::array({{{"correlation_id", login["uid"]}, {"login_token", login["token"]}}})}}}));
    ASSERT_TRUE(waitForEvent(*stream, "login-token-update"));
    // Another login's stream hears nothing of it.
    auto other = openStream(Json::array(
        {{{"eventType", "login-token-update"}, {"oneOf", Json::array({{{"correlation_id", "lt-other"}, {"login_token", "x"}}})}}}));
    // This login's confirmation is already stored, so a filter that matched too widely would
    // deliver it here too.
    ASSERT_TRUE(waitForEvent(*other, "rig.subscriptions_set"));
    EXPECT_TRUE(other->events("login-token-update").empty());
}

// Posting verified as false plays a login that ran out. The stream still gets its update, now with
// verified false, and the exchange stays refused.
TEST_F(ServiceTest, ExpiredLoginCanBePlayed)
{
    const std::string anon = anonymousIdToken();
    const Json login = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
    auto stream = openStream(Json::array(
        {{{"eventType", "login-token-update"}, {"oneOf", Json::array({{{"correlation_id", login["uid"]}, {"login_token", login["token"]}}})}}}));
    // The stream is connected before the expiry is posted, so the update has a listener.
    ASSERT_TRUE(waitForEvent(*stream, "rig.connection.create"));
    ASSERT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}, {"verified", false}}).status, 200);
    ASSERT_TRUE(waitForEvent(*stream, "login-token-update"));
    EXPECT_EQ(stream->events("login-token-update").front()["data"]["verified"], false);
    EXPECT_TRUE(graphql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}}, anon).json()["errors"].is_array());
}

TEST_F(ServiceTest, AuthEndpointsRefuseBadInput)
{
    const std::string anon = anonymousIdToken();
    const Json anonClaims = claimsOf(anon);
    std::string forged = anon;
    // Swaps one character of the signature for a different one: 'A' becomes 'B', anything else
    // becomes 'A'. The last character is avoided because in unpadded base64url it can hold bits
    // that decoding drops, and the change might then have no effect.
    forged[forged.size() - 3] = forged[forged.size() - 3] == 'A' ? 'B' : 'A';
    // The body is raw bytes rather than Json, so that a row can send text that does not parse.
    struct Case {
        const char* name;
        QString path;
        QByteArray body;
        int status;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"custom token that is an ID token", kCustom, QByteArray::fromStdString(Json{{"token", anon}}.dump()), 400, "INVALID_CUSTOM_TOKEN"},
        {"custom token with a bad signature", kCustom, QByteArray::fromStdString(Json{{"token", forged}}.dump()), 400, "INVALID_CUSTOM_TOKEN"},
        {"custom token that is not a JWT", kCustom, R"({"token":"abc"})", 400, "INVALID_CUSTOM_TOKEN"},
        {"body that is not JSON", kCustom, "{token", 400, "INVALID_JSON_PAYLOAD"},
        {"sign-up with a password", kSignUp, R"({"email":"a@b.c","password":"x"})", 400, "OPERATION_NOT_ALLOWED"},
        {"unknown refresh token", QStringLiteral("/securetoken.googleapis.com/v1/token?key=local"),
         "grant_type=refresh_token&refresh_token=nope", 400, "INVALID_REFRESH_TOKEN"},
        {"unknown endpoint", QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:delete"), "{}", 404, "UNSUPPORTED_ENDPOINT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No headers are passed, so even the form-encoded refresh row goes out labelled as JSON
        // and must still get its own error.
        const Reply r = send("POST", url(c.path), c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.json()["error"]["message"], c.message);
    }
}

// Follows one anonymous user through a refresh. The user id must be the same in the response, in
// the claims of the new ID token and in the lookup made with that token, though sign-up calls it
// localId and the refresh calls it user_id.
TEST_F(ServiceTest, RefreshGivesAFreshIdTokenOfTheSameUser)
{
    const Reply signUp = post(kSignUp, {{"returnSecureToken", true}});
    const std::string refresh = signUp.json()["refreshToken"].get<std::string>();
    // The refresh endpoint takes a form, so the body is built by hand and the explicit
    // Content-Type replaces the JSON default.
    const Reply r = send("POST", url(QStringLiteral("/securetoken.googleapis.com/v1/token?key=local")),
                         "grant_type=refresh_token&refresh_token=" + QByteArray::fromStdString(refresh),
                         {{"Content-Type", "application/x-www-form-urlencoded"}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json()["user_id"], signUp.json()["localId"]);
    // Refreshing does not rotate the refresh token; the same one comes back.
    EXPECT_EQ(r.json()["refresh_token"], refresh);
    EXPECT_EQ(claimsOf(r.json()["id_token"].get<std::string>())["user_id"], signUp.json()["localId"]);
    const Reply lookup = post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:lookup?key=local"),
                              {{"idToken", r.json()["id_token"]}});
    EXPECT_EQ(lookup.json()["users"][0]["localId"], signUp.json()["localId"]);
}

// Refusals come in two forms. A missing or bad token and an unknown operation change the HTTP
// status, while a known operation that is denied or finds nothing answers 200 with null data and
// an error record. Both forms carry an errors array.
TEST_F(ServiceTest, GraphqlRefusesWhatItCannotServe)
{
    const std::string anon = anonymousIdToken();
    const Json feed = {{"feed_filter_in", Json::object()}};
    struct Case {
        const char* name;
        std::string operation;
        Json variables;
        std::string token;
        int status;
        int code; // of the error record in the first error's message; 0 when there is none
    };
    const std::vector<Case> cases = {
        {"no token", "CreateLoginToken", Json::object(), "", 401, 0},
        {"a token that is not one", "CreateLoginToken", Json::object(), "abc.def.ghi", 401, 0},
        {"an anonymous user asks for a feed", "GetComposableFeedPeek", feed, anon, 200, 403},
        {"an unknown login token", "GenerateAuthToken", {{"generate_in", {{"uid", "lt-none"}}}}, anon, 200, 404},
        {"an operation the service lacks", "DropEverything", Json::object(), anon, 400, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = graphql(c.operation, c.variables, c.token);
        EXPECT_EQ(r.status, c.status);
        const Json body = r.json();
        // This must be an ASSERT, since the lines below index into the array.
        ASSERT_TRUE(body["errors"].is_array()) << r.body.toStdString();
        if (c.code != 0) {
            EXPECT_TRUE(body["data"].is_null());
            EXPECT_EQ(Json::parse(body["errors"][0]["message"].get<std::string>())["code"], c.code);
        }
    }
    // The token is a good one, so the 400 can only be about the body.
    const Reply notJson = send("POST", url(QStringLiteral("/graphql")), "not json",
                               {{"Authorization", QByteArray::fromStdString(anon)}});
    EXPECT_EQ(notJson.status, 400);
}

// Signs in the second account, checks that its lists and balances are empty, then signs in the
// demo creator and reads the request log to see which user each request was put down to.
TEST_F(ServiceTest, SecondAccountOwnsNothingAndTheLogNamesEachRequestsUser)
{
    const std::string anon = anonymousIdToken();
    const Json login = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
    // An unknown account name is refused and must leave the login token unconfirmed, because the
    // same token is confirmed for the second account right after.
    EXPECT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}, {"account", "nobody"}}).status,
              400);
    ASSERT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}, {"account", "second"}}).status,
              200);
    const std::string second = signedInIdToken(anon, login);
    // signedInIdToken reports a failure and returns an empty string, so the test stops here rather
    // than sending requests without a token.
    ASSERT_FALSE(second.empty());

    const Reply me = rest(kMeDetail, nullptr, second);
    ASSERT_EQ(me.status, 200) << me.body.toStdString();
    EXPECT_EQ(me.json()["id"], 2);
    EXPECT_EQ(me.json()["member_workspaces"], Json::array());
    EXPECT_EQ(me.json()["render_token_balance"]["balance"], 0);
    // Each operation is paired with its result field, because one name does not follow from the
    // other: GetTakeFeedPeek answers in getTakePeekFeed.
    for (const auto& [operation, root] :
         std::vector<std::pair<std::string, std::string>>{{"GetComposableFeedPeek", "getComposablesPeekFeed"},
                                                          {"GetTakeFeedPeek", "getTakePeekFeed"},
                                                          {"GetRenderFeedPeek", "getRenderPeekFeed"},
                                                          {"GetJobsFeed", "getJobsFeed"}}) {
        SCOPED_TRACE(operation);
        const Json answer = graphql(operation, {{"feed_filter_in", Json::object()}}, second).json();
        // The field has to be an empty array; null would not compare equal.
        EXPECT_EQ(answer["data"][root], Json::array()) << answer.dump();
    }
    const Json jobs =
        graphql("GetProcessingJobs", {{"query_in", Json::object()}}, second).json()["data"]["getProcessingJobs"];
    // This answer is an object rather than a bare list, with the balance beside the jobs.
    EXPECT_EQ(jobs["processing_jobs"], Json::array());
    EXPECT_EQ(jobs["render_token_balance"], 0);
    // Nothing of the demo creator's is theirs to read.
    EXPECT_EQ(rest(QStringLiteral("/composable-api/v2/composables/detail/100"), nullptr, second).status, 403);

    // The default account is still the demo creator, and the log tells the two apart.
    const std::string demo = creatorIdToken();
    ASSERT_EQ(rest(kMeDetail, nullptr, demo).json()["id"], 1);
    // Groups the users seen on me-detail requests by the kind of authorization the log recorded.
    // Both accounts have called that path by now, so "bearer" should map to exactly two users.
    std::map<std::string, std::set<std::string>> usersByAuth;
    for (const Json& entry : get(url(QStringLiteral("/_test/requests"))).json()) {
        if (entry.contains("user") && entry["path"] == kMeDetail.toStdString()) {
            // A null user is stored as the text "null", so a request whose user was not recognised
            // would show up as an extra member and fail the comparison.
            usersByAuth[entry["authorization"].get<std::string>()].insert(
                entry["user"].is_string() ? entry["user"].get<std::string>() : "null");
        }
    }
    EXPECT_EQ(usersByAuth["bearer"], (std::set<std::string>{"firebase-demo-creator", "firebase-second-creator"}));
    // The event stream carries its token in the balance filter, not a header.
    auto stream = openStream(Json::array(
        {{{"eventType", "render-token-balance-update"}, {"oneOf", Json::array({{{"authorization", second}}})}}}));
    ASSERT_TRUE(waitForEvent(*stream, "rig.subscriptions_set"));
    // The log is fetched again because the earlier copy predates the stream, and it is kept in a
    // variable because the iterators below point into it.
    const Json log = get(url(QStringLiteral("/_test/requests"))).json();
    const auto opened = std::find_if(
        log.begin(), log.end(), [](const Json& e) { return e["path"] == "/_rig/v1/connection/sse"; });
    ASSERT_NE(opened, log.end());
    EXPECT_EQ((*opened)["user"], "firebase-second-creator");
    const auto signUp = std::find_if(log.begin(), log.end(), [](const Json& e) {
        return e["path"].get<std::string>().find("accounts:signUp") != std::string::npos;
    });
    ASSERT_NE(signUp, log.end());
    // Sign-up is sent without a token, so there is no user to name.
    EXPECT_TRUE((*signUp)["user"].is_null());
    const auto createLogin = std::find_if(log.begin(), log.end(), [](const Json& e) {
        // Not every entry need have an operation, so value() supplies an empty string where the
        // key is missing.
        return e.value("operation", std::string()) == "CreateLoginToken";
    });
    ASSERT_NE(createLogin, log.end());
    // graphql sends the token without a "Bearer " prefix, which the log records as "raw".
    EXPECT_EQ((*createLogin)["authorization"], "raw");
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // user begins with "anon-".
    EXPECT_EQ((*createLogin)["user"].get<std::string>().rfind("anon-", 0), 0u);
}

// Runs the service with login tokens that confirm themselves after one second.
class AutoConfirmTest : public ServiceTest {
protected:
    void SetUp() override
    {
        // This has to come before the base SetUp, which builds the service from options.
        options.confirmLoginAfterSeconds = 1;
        ServiceTest::SetUp();
    }
};

TEST_F(AutoConfirmTest, NewLoginTokensAreConfirmedForTheDemoCreatorUnlessConfirmedBefore)
{
    const std::string anon = anonymousIdToken();
    // Confirmed for the second creator by hand first: the timer leaves it alone.
    const Json early = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
    // Done straight after the token is created, to get in ahead of its one-second timer.
    ASSERT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", early["token"]}, {"account", "second"}}).status,
              200);
    const Json login = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
    auto stream = openStream(
        Json::array({{{"eventType", "login-token-update"},
                      {"oneOf", Json::array({{{"correlation_id", login["uid"]}, {"login_token", login["token"]}}})}}}));
    // The timer is set to one second; the 20-second limit replaces the default of five to leave
    // room on a slow machine.
    ASSERT_TRUE(waitForEvent(*stream, "login-token-update", 1, 20000));
    EXPECT_EQ(stream->events("login-token-update").front()["data"]["verified"], true);

    EXPECT_EQ(rest(kMeDetail, nullptr, signedInIdToken(anon, login)).json()["id"], 1);
    // The early token is older than the other one, whose automatic confirmation has already
    // arrived, so its own second has passed too. Id 2 shows that the choice made by hand was not
    // overwritten.
    EXPECT_EQ(rest(kMeDetail, nullptr, signedInIdToken(anon, early)).json()["id"], 2);
}

} // namespace
} // namespace qh::localservice::test

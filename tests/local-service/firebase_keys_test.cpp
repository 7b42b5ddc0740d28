// The service's auth answers next to the answers Firebase's own Auth
// emulator gave to the same calls (tests/data/auth/firebase_answers.json):
// the same keys at every level, so no client can come to rely on a key that
// Firebase does not send, and the same error body and error code.

#include "service_fixture.h"

#include <QDateTime>

#include <fstream>
#include <map>
#include <set>

namespace qh::localservice::test {
namespace {

// Ends in a colon because identity() appends the call name directly, as in "accounts:signUp". The
// public host name is the first part of the path on the local service.
const QString kIdentity = QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:");
const QString kSecureToken = QStringLiteral("/securetoken.googleapis.com/v1/token?key=local");

// "key" for every member, "key.inner" for nested objects, "key[].inner" for
// the objects of an array (its first element stands for all).
std::set<std::string> keyPaths(const Json& value, const std::string& prefix = {})
{
    // For {"a": {"b": 1}, "c": [{"d": 2}]} the result is a, a.b, c and c[].d. Only key names are
    // collected, so two answers with different values still compare equal.
    std::set<std::string> paths;
    const Json* object = &value;
    if (value.is_array()) {
        // An empty array adds nothing below its own key, so it doesn't equal an array whose first
        // element has members.
        if (value.empty()) {
            return paths;
        }
        object = &value.front();
    }
    // Scalars, and arrays whose first element is not an object, end the recursion here.
    if (!object->is_object()) {
        return paths;
    }
    for (auto it = object->begin(); it != object->end(); ++it) {
        const std::string path = prefix + it.key();
        paths.insert(path);
        const auto inner = keyPaths(it.value(), path + (it.value().is_array() ? "[]." : "."));
        paths.insert(inner.begin(), inner.end());
    }
    return paths;
}

// Cuts "CODE : some detail" down to "CODE". Without the separator find() gives npos, and substr
// then returns the whole message.
std::string codeOf(const Json& errorBody)
{
    const std::string message = errorBody["error"]["message"].get<std::string>();
    return message.substr(0, message.find(" :"));
}

// Turns the recorded list into an object keyed by name, so that it can be matched with the answers
// by name. A file that can't be read makes the parser throw, which fails the test.
Json recorded()
{
    std::ifstream in(QH_TEST_DATA_DIR "/auth/firebase_answers.json");
    const Json all = Json::parse(in);
    Json byName = Json::object();
    for (const auto& a : all["answers"]) {
        byName[a["name"].get<std::string>()] = a;
    }
    return byName;
}

class FirebaseKeys : public ServiceTest {
protected:
    Reply identity(const char* call, const Json& body)
    {
        return post(kIdentity + QString::fromUtf8(call) + QStringLiteral("?key=local"), body);
    }
    // The token endpoint takes a form instead of JSON. The text is sent as given, so callers have
    // to pass it already encoded.
    Reply refresh(const QByteArray& form)
    {
        return send("POST", url(kSecureToken), form, {{"Content-Type", "application/x-www-form-urlencoded"}});
    }
    // Plays the whole login: an anonymous user asks for a login token, the test endpoint confirms
    // it, and the same anonymous user trades the uid for a custom token. The confirmation has to
    // come before the trade.
    std::string customToken()
    {
        const std::string anon = anonymousIdToken();
        const Json login = graphql("CreateLoginToken", Json::object(), anon).json()["data"]["createLoginToken"];
        EXPECT_EQ(post(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}}).status, 200);
        const Reply auth = graphql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}}, anon);
        return auth.json()["data"]["generateAuthToken"]["custom_firebase_token"].get<std::string>();
    }
};

TEST_F(FirebaseKeys, EveryAuthAnswerHasFirebasesKeys)
{
    const Json firebase = recorded();
    std::map<std::string, Reply> ours;

    // Kept in a variable because the refresh, lookup and wrong-token calls below reuse its tokens.
    const Reply anonymous = identity("signUp", {{"returnSecureToken", true}});
    ours["anonymous sign-up"] = anonymous;
    const std::string custom = customToken();
    // This has to be the first custom-token sign-in of the test, since it stands for a new user.
    // The next one repeats it with a fresh custom token, when the user is already known.
    const Reply creator = identity("signInWithCustomToken", {{"token", custom}, {"returnSecureToken", true}});
    ours["custom-token sign-in of a new user"] = creator;
    ours["custom-token sign-in of a known user"] =
        identity("signInWithCustomToken", {{"token", customToken()}, {"returnSecureToken", true}});
    const std::string anonymousRefresh = anonymous.json()["refreshToken"];
    const std::string creatorRefresh = creator.json()["refreshToken"];
    ours["refresh of the anonymous user"] =
        refresh("grant_type=refresh_token&refresh_token=" + QByteArray::fromStdString(anonymousRefresh));
    ours["refresh of the signed-in user"] =
        refresh("grant_type=refresh_token&refresh_token=" + QByteArray::fromStdString(creatorRefresh));
    ours["lookup of the anonymous user"] = identity("lookup", {{"idToken", anonymous.json()["idToken"]}});
    ours["lookup of the signed-in user"] = identity("lookup", {{"idToken", creator.json()["idToken"]}});

    ours["custom token that is no token"] =
        identity("signInWithCustomToken", {{"token", "not-a-token"}, {"returnSecureToken", true}});
    // An ID token is no custom token (the emulator recorded one for another audience).
    ours["custom token for another audience"] =
        identity("signInWithCustomToken", {{"token", anonymous.json()["idToken"]}, {"returnSecureToken", true}});
    ours["unknown refresh token"] = refresh("grant_type=refresh_token&refresh_token=unknown");
    // The refresh token is a real one, so the missing grant type is the only thing wrong with the
    // request.
    ours["refresh without a grant type"] = refresh("refresh_token=" + QByteArray::fromStdString(creatorRefresh));
    ours["lookup with no ID token"] = identity("lookup", {{"idToken", "not-a-token"}});

    // Every recorded call is played here, except what the service cannot be
    // made to do: it disables no user.
    for (const auto& [name, answer] : firebase.items()) {
        // This loop catches a recorded answer that has no call here. The next one checks the
        // opposite direction, so a misspelt name in ours fails as well.
        if (name != "refresh of a disabled user") {
            EXPECT_TRUE(ours.contains(name)) << "no counterpart for the recorded " << name;
        }
    }
    for (const auto& [name, reply] : ours) {
        SCOPED_TRACE(name);
        // Must stop the test on a miss, because operator[] on a const Json requires the key to
        // exist.
        ASSERT_TRUE(firebase.contains(name));
        const Json& theirs = firebase[name];
        EXPECT_EQ(reply.status, theirs["status"].get<int>()) << reply.body.toStdString();
        // Comparing whole sets fails on an extra key as well as on a missing one, at each level
        // that keyPaths reaches.
        EXPECT_EQ(keyPaths(reply.json()), keyPaths(theirs["body"])) << reply.body.toStdString();
        if (reply.status != 200) {
            // Only the code has to agree; the detail after " :" may be worded differently.
            EXPECT_EQ(codeOf(reply.json()), codeOf(theirs["body"]));
        } else {
            // Firebase's answers carry the same kinds of values too.
            for (const auto& [key, value] : theirs["body"].items()) {
                // Compares the kinds of the top-level values, so a number sent as a string is
                // caught. type_name() returns a C string, and wrapping one side in std::string
                // makes this compare text instead of pointers.
                EXPECT_EQ(reply.json()[key].type_name(), std::string(value.type_name())) << key;
            }
        }
    }
}

TEST_F(FirebaseKeys, TheUidOfACustomTokenSignInIsInItsIdToken)
{
    const Reply signIn = identity("signInWithCustomToken", {{"token", customToken()}, {"returnSecureToken", true}});
    ASSERT_EQ(signIn.status, 200);
    // The answer itself doesn't name the user, so the uid has to be read from the token's claims.
    EXPECT_FALSE(signIn.json().contains("localId"));
    // A JWT is header, payload and signature joined by dots, so part 1 holds the claims. They are
    // encoded with the URL alphabet, which the decoder must be told.
    const auto parts = QByteArray::fromStdString(signIn.json()["idToken"].get<std::string>()).split('.');
    const Json claims = Json::parse(QByteArray::fromBase64(parts.at(1), QByteArray::Base64UrlEncoding).toStdString());
    EXPECT_EQ(claims["user_id"], "firebase-demo-creator");
    EXPECT_EQ(claims["sub"], "firebase-demo-creator");
    EXPECT_EQ(claims["firebase"]["sign_in_provider"], "custom");
}

// An unsigned token as Firebase's Auth emulator issues them.
std::string emulatorToken(const Json& claims, const Json& header = {{"alg", "none"}, {"typ", "JWT"}})
{
    // JWT parts use the URL-safe alphabet and drop the "=" padding.
    constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    // The result ends in a dot, which leaves the third part, the signature, present but empty.
    // Text appended to the token therefore becomes its signature.
    return (QByteArray::fromStdString(header.dump()).toBase64(kBase64Url) + '.'
            + QByteArray::fromStdString(claims.dump()).toBase64(kBase64Url) + '.')
        .toStdString();
}

class EmulatorTokens : public ServiceTest {
protected:
    void SetUp() override
    {
        // Set before the base set-up runs, so that the option is already in place at that point.
        options.authEmulator = QStringLiteral("127.0.0.1:9099");
        ServiceTest::SetUp();
    }
};

TEST_F(EmulatorTokens, OnlyLiveTokensOfOneProjectWithAUserPass)
{
    // Read once, so that the issue and expiry times in all the tokens derive from the same moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const auto claims = [&](const std::string& uid, const std::string& provider) {
        return Json{{"user_id", uid},
                    {"sub", uid},
                    {"firebase", {{"identities", Json::object()}, {"sign_in_provider", provider}}},
                    {"iat", now},
                    {"exp", now + 3600},
                    {"aud", "demo-quorvel"},
                    {"iss", "https://securetoken.google.com/demo-quorvel"}};
    };
    const Json creator = claims("firebase-demo-creator", "custom");
    // Takes the claims by value and changes the copy, so creator stays valid for the other rows.
    auto with = [](Json c, const char* key, Json value) {
        c[key] = std::move(value);
        return c;
    };
    auto without = [](Json c, const char* key) {
        c.erase(key);
        return c;
    };
    struct Case {
        const char* name;
        std::string token;
        int status; // of an anonymous-only call (the login token)
    };
    // The refused tokens each depart from the accepted creator token in one respect, so a 401 can
    // be traced to that change. "Expired" lies just one second in the past, and a missing user is
    // tried both as an absent claim and as an empty one.
    const std::vector<Case> cases = {
        {"an anonymous user", emulatorToken(claims("emulator-anon", "anonymous")), 200},
        {"the demo creator", emulatorToken(creator), 200},
        {"expired", emulatorToken(with(creator, "exp", now - 1)), 401},
        {"another project's issuer", emulatorToken(with(creator, "iss", "https://securetoken.google.com/other")), 401},
        {"no user", emulatorToken(without(creator, "user_id")), 401},
        {"an empty user", emulatorToken(with(creator, "user_id", "")), 401},
        {"a signed header without its signature", emulatorToken(creator, {{"alg", "HS256"}, {"typ", "JWT"}}), 401},
        {"a signature of no one's", emulatorToken(creator) + "c2lnbmVk", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphql("CreateLoginToken", Json::object(), c.token).status, c.status);
    }
    // The demo creator of the emulator is the service's creator.
    const Reply feed = graphql("GetComposableFeedPeek", {{"feed_filter_in", Json::object()}}, emulatorToken(creator));
    ASSERT_EQ(feed.status, 200);
    // A GraphQL answer can have status 200 and still report a failure in its "errors" member, so
    // the status alone would not prove access.
    EXPECT_FALSE(feed.json().contains("errors")) << feed.body.toStdString();
    const Reply anonymousFeed = graphql("GetComposableFeedPeek", {{"feed_filter_in", Json::object()}},
                                        emulatorToken(claims("emulator-anon", "anonymous")));
    // The same anonymous claims pass for the login token above. The errors here show that an
    // accepted token doesn't by itself give access to the feed.
    EXPECT_TRUE(anonymousFeed.json().contains("errors"));
}

// Runs on the plain fixture and sets no emulator option itself.
TEST_F(ServiceTest, WithoutAnEmulatorUnsignedTokensAreRefused)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The expiry lies an hour ahead, and the project and issuer are those of the tokens accepted
    // above, so neither explains the refusal.
    const Json claims = {{"user_id", "firebase-demo-creator"},
                         {"exp", now + 3600},
                         {"aud", "demo-quorvel"},
                         {"iss", "https://securetoken.google.com/demo-quorvel"}};
    EXPECT_EQ(graphql("CreateLoginToken", Json::object(), emulatorToken(claims)).status, 401);
}

} // namespace
} // namespace qh::localservice::test

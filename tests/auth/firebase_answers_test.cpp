// The provider client against the answers Firebase's own Auth emulator gave
// (tests/data/auth/firebase_answers.json, written by
// record_firebase_answers.py): each answer is replayed byte for byte by the
// local service's fail-next hook, so the client reads exactly what Firebase
// sends and nothing the stand-in adds. Also the error-code table, and which
// failures of a kept session's refresh sign its user out.

#include "auth/firebase_error_codes.h"
#include "auth/firebase_rest_auth.h"
#include "auth/session_store.h"
#include "core/clock.h"
#include "core/json.h"

#include "local_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace qh::auth {
namespace {

using core::Json;
using namespace std::chrono_literals;

Json recordedAnswers()
{
    std::ifstream in(QH_TEST_DATA_DIR "/auth/firebase_answers.json");
    return Json::parse(in);
}

// Picks the recorded answers of one call; success means status 200 exactly. An unknown call name
// gives an empty list, so callers assert that it is not empty, or their loops would pass without
// testing anything.
std::vector<Json> answersOf(const std::string& call, bool success)
{
    std::vector<Json> found;
    // Kept in a named variable because a loop directly over recordedAnswers()["answers"] would
    // refer into a temporary that is already gone.
    const Json all = recordedAnswers();
    for (const auto& a : all["answers"]) {
        if (a["call"] == call && (a["status"] == 200) == success) {
            found.push_back(a);
        }
    }
    return found;
}

// Reads the claims from the middle of the token's three dot-separated parts, which is
// base64url-encoded JSON. The signature is not checked.
Json claimsOf(const std::string& token)
{
    const auto parts = QByteArray::fromStdString(token).split('.');
    return Json::parse(QByteArray::fromBase64(parts.at(1), QByteArray::Base64UrlEncoding).toStdString());
}

// The refresh call has its own host; the others share one and differ in the name after the colon.
// The host is the first path segment, so "signUp" gives
// "/identitytoolkit.googleapis.com/v1/accounts:signUp".
QString pathOf(const std::string& call)
{
    return call == "token" ? QStringLiteral("/securetoken.googleapis.com/v1/token")
                           : QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:") + QString::fromStdString(call);
}

class FirebaseAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        // Port 0 lets the system choose a free port, so the endpoints are built from
        // service->port() afterwards.
        service->start(0);
    }

    // Builds a new client over the session file and waits until it has restored what the file
    // holds. A session the client should find has to be saved before this call.
    std::unique_ptr<FirebaseRestAuth> makeAuth(FirebaseEndpoints endpoints)
    {
        auto auth = std::make_unique<FirebaseRestAuth>(FirebaseOptions::fromEnvironment(), std::move(endpoints),
                                                       std::make_shared<OwnerOnlyFileSessionStore>(sessionFile()),
                                                       std::make_shared<core::SystemClock>());
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(test::waitUntil([&] { return auth->restored(); }));
        return auth;
    }
    std::unique_ptr<FirebaseRestAuth> makeAuth()
    {
        return makeAuth(FirebaseEndpoints::forEmulator(QStringLiteral("127.0.0.1:%1").arg(service->port())));
    }

    // The next call of `path` is answered with `status` and exactly `body`.
    void replay(const QString& path, int status, const QByteArray& body)
    {
        const Json rule = {{"path", path.toStdString()},
                           {"status", status},
                           {"content_type", "application/json"},
                           {"body", body.toStdString()}};
        QNetworkRequest request{QUrl(service->baseUrl() + QStringLiteral("/_test/fail-next"))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        // The coroutine refers to the lambda and its captures, so the lambda is a named local and
        // runTask finishes the task before this function returns.
        auto post = [&]() -> QCoro::Task<int> {
            std::unique_ptr<QNetworkReply> reply(network.post(request, QByteArray::fromStdString(rule.dump())));
            co_await qCoro(reply.get()).waitForFinished();
            co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        };
        // 204 is the hook's acknowledgement; without this check a rule that was not accepted would
        // only surface later as a puzzling answer.
        ASSERT_EQ(test::runTask(post(), 10s), 204);
    }
    // Takes path, status and body from one recorded answer.
    void replay(const Json& answer)
    {
        replay(pathOf(answer["call"]), answer["status"], QByteArray::fromStdString(answer["body"].dump()));
    }

    // Writes the session through a store of its own, as an earlier run would have left it. The
    // fixed refresh token "rt-kept" differs from the recorded ones, so a test can see when the
    // client replaced it.
    void keepSession(const std::string& uid, bool anonymous)
    {
        test::runTask(OwnerOnlyFileSessionStore(sessionFile()).save(StoredSession{uid, "rt-kept", anonymous}), 10s);
    }

    // Every store in these tests is opened on this one path, so a separate store sees what the
    // client saved or removed.
    std::filesystem::path sessionFile() const { return home.path() / "session.json"; }

    test::TempHome home;
    QNetworkAccessManager network;
    std::unique_ptr<localservice::LocalService> service;
};

// Each kind of answer gets its own loop because the uid comes from a different place: localId for
// a sign-up, the token's user_id claim for a custom token, and the user_id field for a refresh.
TEST_F(FirebaseAnswers, EveryRecordedSuccessSignsInOrRefreshes)
{
    const auto signUps = answersOf("signUp", true);
    const auto customs = answersOf("signInWithCustomToken", true);
    const auto refreshes = answersOf("token", true);
    // An empty list would let its loop pass without running once.
    ASSERT_FALSE(signUps.empty());
    ASSERT_FALSE(customs.empty());
    ASSERT_FALSE(refreshes.empty());

    for (const auto& answer : signUps) {
        SCOPED_TRACE(answer["name"].get<std::string>());
        auto auth = makeAuth();
        replay(answer);
        test::runTask(auth->signInAnonymously(), 10s);
        ASSERT_TRUE(auth->currentUser());
        EXPECT_EQ(auth->currentUser()->uid(), answer["body"]["localId"].get<std::string>());
        EXPECT_TRUE(auth->currentUser()->isAnonymous());
        // The sign-in answer already carried an ID token, and that very token has to come back.
        EXPECT_EQ(test::runTask(auth->currentUser()->idToken(), 10s), answer["body"]["idToken"].get<std::string>());
    }
    for (const auto& answer : customs) {
        SCOPED_TRACE(answer["name"].get<std::string>());
        // The answer has no uid: it comes from the token.
        ASSERT_FALSE(answer["body"].contains("localId"));
        auto auth = makeAuth();
        replay(answer);
        test::runTask(auth->signInWithCustomToken("custom-token"), 10s);
        ASSERT_TRUE(auth->currentUser());
        EXPECT_EQ(auth->currentUser()->uid(), claimsOf(answer["body"]["idToken"])["user_id"].get<std::string>());
        EXPECT_FALSE(auth->currentUser()->isAnonymous());
        EXPECT_EQ(test::runTask(auth->currentUser()->idToken(), 10s), answer["body"]["idToken"].get<std::string>());
    }
    for (const auto& answer : refreshes) {
        SCOPED_TRACE(answer["name"].get<std::string>());
        const std::string uid = answer["body"]["user_id"];
        // The refresh answer does not say directly whether the user is anonymous; the sign-in
        // provider in the token's claims does.
        const bool anonymous = claimsOf(answer["body"]["id_token"])["firebase"]["sign_in_provider"] == "anonymous";
        // The session is saved and the answer queued before the client exists, so the client
        // restores this user and its first refresh meets the recorded answer.
        keepSession(uid, anonymous);
        replay(answer);
        auto auth = makeAuth();
        ASSERT_TRUE(auth->currentUser());
        // A kept session holds a uid, a refresh token and the anonymous flag but no ID token, so
        // this call has to refresh.
        EXPECT_EQ(test::runTask(auth->currentUser()->idToken(), 10s), answer["body"]["id_token"].get<std::string>());
        EXPECT_EQ(auth->currentUser()->uid(), uid);
        EXPECT_EQ(auth->currentUser()->isAnonymous(), anonymous);
        // Still signed in, and the kept session carries the refresh token the answer named.
        const auto kept = test::runTask(OwnerOnlyFileSessionStore(sessionFile()).load(), 10s);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->refreshToken, answer["body"]["refresh_token"].get<std::string>());
    }
}

// Replays each recorded refusal and expects an exception with the client library's code, marked as
// refused by the provider. A refused refresh needs a restored user to ask for a token, while a
// refused custom token needs only a client.
TEST_F(FirebaseAnswers, EveryRecordedRefusalCarriesTheClientCode)
{
    struct Case {
        const char* name;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"custom token that is no token", "invalid-custom-token"},
        {"custom token for another audience", "invalid-custom-token"},
        {"unknown refresh token", "invalid-refresh-token"},
        {"refresh without a grant type", "missing-grant-type"},
        {"refresh of a disabled user", "user-disabled"},
    };
    // A copy of the array, which has to outlive the pointer into it that the loop below sets.
    const Json answers = recordedAnswers()["answers"];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json* answer = nullptr;
        for (const auto& a : answers) {
            if (a["name"] == c.name) {
                answer = &a;
            }
        }
        // Catches a case name that no longer matches the recorded data before the pointer is used.
        ASSERT_TRUE(answer);
        ASSERT_EQ((*answer)["status"], 400);
        std::unique_ptr<FirebaseRestAuth> auth;
        if ((*answer)["call"] == "token") {
            keepSession("someone", false);
            replay(*answer);
            auth = makeAuth();
            ASSERT_TRUE(auth->currentUser());
        } else {
            auth = makeAuth();
            replay(*answer);
        }
        try {
            if ((*answer)["call"] == "token") {
                test::runTask(auth->currentUser()->idToken(), 10s);
            } else {
                test::runTask(auth->signInWithCustomToken("custom-token"), 10s);
            }
            // Reached only when the call did not throw.
            FAIL() << "no exception";
        } catch (const FirebaseAuthException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_TRUE(e.refusedByProvider());
            // The detail after the code may quote the request; it is not kept.
            EXPECT_EQ(std::string(e.what()).find("assertion"), std::string::npos);
        }
    }
}

// A kept user is signed out, and the session file emptied of it, only when the provider itself
// refuses the refresh. An outage, a foreign error page or a missing network also fails the call
// but leaves user and session in place, so a later attempt can still succeed.
TEST_F(FirebaseAnswers, OnlyARefusedRefreshSignsAKeptUserOut)
{
    const Json disabled = [] {
        const Json all = recordedAnswers();
        for (const auto& a : all["answers"]) {
            if (a["name"] == "refresh of a disabled user") {
                return a;
            }
        }
        // A null value stands for "not found" and is caught by the is_object check below.
        return Json();
    }();
    ASSERT_TRUE(disabled.is_object());
    struct Case {
        const char* name;
        int status; // 0: no service at the endpoints at all
        QByteArray body;
        bool signedOut;
        const char* code;
    };
    // Neither the status nor the body decides alone: the 503 has a body in the provider's format
    // and the 404 is a client error, yet both keep the user and give internal-error.
    const std::vector<Case> cases = {
        {"refused by the provider", 400, QByteArray::fromStdString(disabled["body"].dump()), true, "user-disabled"},
        {"an outage with the provider's body", 503,
         R"({"error": {"code": 503, "message": "UNAVAILABLE", "errors": []}})", false, "internal-error"},
        {"a client error that is no answer of the provider", 404, "<html>not found</html>", false, "internal-error"},
        {"no network", 0, {}, false, "network-request-failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Saved again for each case, because the refused one removes the session.
        keepSession("kept-user", false);
        std::unique_ptr<FirebaseRestAuth> auth;
        if (c.status == 0) {
            // A port that was free a moment ago: the connection is refused.
            QTcpServer probe;
            ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
            const auto port = probe.serverPort();
            // Closing the probe frees the port, so nothing listens there when the client connects.
            probe.close();
            auth = makeAuth(FirebaseEndpoints::forEmulator(QStringLiteral("127.0.0.1:%1").arg(port)));
        } else {
            replay(QStringLiteral("/securetoken.googleapis.com/v1/token"), c.status, c.body);
            auth = makeAuth();
        }
        // The kept user is there before any answer.
        ASSERT_TRUE(auth->currentUser());
        EXPECT_EQ(auth->currentUser()->uid(), "kept-user");
        try {
            test::runTask(auth->currentUser()->idToken(), 10s);
            FAIL() << "no exception";
        } catch (const FirebaseAuthException& e) {
            EXPECT_EQ(e.code(), c.code);
        }
        if (c.signedOut) {
            // The sign-out may be completed only after the exception has arrived, so it is waited
            // for.
            EXPECT_TRUE(test::waitUntil([&] { return !auth->currentUser(); }));
            EXPECT_FALSE(test::runTask(OwnerOnlyFileSessionStore(sessionFile()).load(), 10s));
        } else {
            // Lets pending events run first, so that a late sign-out would be noticed by the
            // checks below.
            QCoreApplication::processEvents();
            ASSERT_TRUE(auth->currentUser());
            EXPECT_TRUE(test::runTask(OwnerOnlyFileSessionStore(sessionFile()).load(), 10s));
        }
    }
}

// Only the code before " : " counts: "INVALID_CUSTOM_TOKEN : Invalid assertion format" maps like
// the bare code. Different messages may share a client code, as TOKEN_EXPIRED and USER_NOT_FOUND
// do. Whatever has no entry becomes internal-error, including text that is already in the client's
// own form.
TEST(FirebaseErrorCodes, RestMessagesMapToTheClientLibrarysCodes)
{
    struct Case {
        const char* message;
        const char* code;
    };
    const std::vector<Case> cases = {
        {"INVALID_CUSTOM_TOKEN", "invalid-custom-token"},
        {"INVALID_CUSTOM_TOKEN : Invalid assertion format", "invalid-custom-token"},
        {"CREDENTIAL_MISMATCH", "custom-token-mismatch"},
        {"OPERATION_NOT_ALLOWED : anonymous users are disabled", "operation-not-allowed"},
        {"ADMIN_ONLY_OPERATION", "admin-restricted-operation"},
        {"TOKEN_EXPIRED", "user-token-expired"},
        {"USER_NOT_FOUND", "user-token-expired"},
        {"USER_DISABLED", "user-disabled"},
        {"INVALID_REFRESH_TOKEN", "invalid-refresh-token"},
        {"INVALID_ID_TOKEN", "invalid-user-token"},
        {"TOO_MANY_ATTEMPTS_TRY_LATER : Too many attempts", "too-many-requests"},
        {"MISSING_CUSTOM_TOKEN", "internal-error"},
        {"BLOCKING_FUNCTION_ERROR_RESPONSE : {}", "internal-error"},
        // Anything the table does not know.
        {"SOMETHING_NEW", "internal-error"},
        {"API key not valid. Please pass a valid API key.", "internal-error"},
        {"", "internal-error"},
        {"invalid-custom-token", "internal-error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(firebase_errors::clientCode(c.message), c.code);
    }
}

// The message has to be a string inside an error object. A number such as 7, an error that is
// itself a string, another JSON shape or a body that is no JSON at all gives an empty message
// instead of an exception.
TEST(FirebaseErrorCodes, TheMessageIsReadFromTheProvidersErrorBodyOnly)
{
    struct Case {
        const char* body;
        const char* message;
    };
    const std::vector<Case> cases = {
        {R"({"error": {"code": 400, "message": "INVALID_REFRESH_TOKEN", "errors": []}})", "INVALID_REFRESH_TOKEN"},
        {R"({"error": {"code": 400}})", ""},
        {R"({"error": {"message": 7}})", ""},
        {R"({"error": "INVALID_REFRESH_TOKEN"})", ""},
        {R"([1, 2])", ""},
        {"<html>Bad gateway</html>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(firebase_errors::restMessageOf(QByteArray(c.body)), c.message);
    }
}

} // namespace
} // namespace qh::auth

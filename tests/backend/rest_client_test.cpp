// The REST clients against the local service over real loopback HTTP.

#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "core/errors.h"
#include "local_service.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUuid>

#include <functional>

namespace qh::backend {
namespace {

using namespace std::chrono_literals;
using core::Json;

// Virtual time that also remembers every wait it was asked for.
class RecordingClock final : public core::Clock {
public:
    core::Instant now() const override { return m_fake.now(); }
    // Not a coroutine itself, so the wait is recorded when delay() is called, whether or not the
    // returned task is awaited.
    QCoro::Task<void> delay(std::chrono::milliseconds d) override
    {
        waits.push_back(d);
        return m_fake.delay(d);
    }
    // In order of request. The clients never clear it, so tests that count waits more than once
    // empty it in between.
    std::vector<std::chrono::milliseconds> waits;

private:
    core::FakeClock m_fake{core::Instant{}};
};

// Plays the three outcomes a client can meet when it asks for a token: a value, no value, or an
// exception.
class FixedTokenSource final : public IdTokenSource {
public:
    std::optional<std::string> token;
    bool fail = false;
    // Counts failed fetches too, since it goes up before the throw. The retry test uses it to see
    // how often the token is fetched.
    int calls = 0;
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        ++calls;
        if (fail) {
            throw std::runtime_error("token refresh failed");
        }
        // QCoro 0.8 moves from an lvalue given to co_return: hand it a copy.
        std::optional<std::string> copy = token;
        co_return copy;
    }
};

// Gives each test its own service, so failure rules and changed data do not leak into the next
// one. Clients made here share the fixture's token source and clock, through which a test steers
// and watches them.
class RestClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        service->start(0);
        tokens->token = creatorIdToken();
        // A fatal failure in SetUp keeps the test body from running, so no test starts without a
        // creator's token.
        ASSERT_TRUE(tokens->token && !tokens->token->empty());
        // Taken last, so the sign-in traffic above falls before the mark and newRequests() leaves
        // it out.
        requestsSoFar = requests().size();
    }

    // The token source and clock are passed as shared pointers, so a test can change the token or
    // read the waits after the client exists.
    template<typename C>
    std::unique_ptr<C> client(ApiClient::Options options = {})
    {
        return std::make_unique<C>(service->baseUrl(), runCorrelationId(), tokens, clock, options);
    }

    // Talks to the service directly, without the clients under test and so without their retries,
    // clock or token source. The status is ignored, and an answer that is not JSON comes back as a
    // discarded value.
    Json send(const QString& path, const Json& body, const QByteArray& method = "POST",
              const QByteArray& authorization = {})
    {
        QNetworkRequest request(QUrl(service->baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!authorization.isEmpty()) {
            // The value goes out exactly as given; creatorIdToken() passes the bare token with no
            // scheme in front.
            request.setRawHeader("Authorization", authorization);
        }
        QNetworkReply* reply = nam.sendCustomRequest(request, method, method == "GET" ? QByteArray() : QByteArray::fromStdString(body.dump()));
        // Waits in real time. Running out of the ten seconds is recorded as a failure but does not
        // stop the helper.
        EXPECT_TRUE(test::waitUntil([&] { return reply->isFinished(); }, 10s));
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        return Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    }
    void hook(const char* path, const Json& body) { send(QString::fromUtf8(path), body); }
    std::vector<Json> requests()
    {
        const Json log = send(QStringLiteral("/_test/requests"), Json(), "GET");
        // Takes a bare array or an object with a "requests" list. The two arms yield a temporary,
        // whose life the reference extends to the end of the function.
        const Json& list = log.is_array() ? log : log.value("requests", Json::array());
        return {list.begin(), list.end()};
    }
    // The requests since the fixture was set up.
    std::vector<Json> newRequests()
    {
        auto all = requests();
        // The min() turns a log shorter than the mark into an empty list instead of an iterator
        // past the end. The counts built on this rely on the log leaving out the /_test calls that
        // tests make in between.
        return {all.begin() + std::ptrdiff_t(std::min(requestsSoFar, all.size())), all.end()};
    }
    // Makes the next count answers on a path come back with the given status; the path may end in
    // a wildcard. A null body or content type is left out of the rule, so a JSON null cannot be
    // asked for as the body.
    void failNext(const std::string& path, int status, int count, const Json& body = nullptr,
                  const char* contentType = nullptr)
    {
        Json rule = {{"path", path}, {"status", status}, {"count", count}};
        if (!body.is_null()) {
            rule["body"] = body;
        }
        if (contentType) {
            rule["content_type"] = contentType;
        }
        hook("/_test/fail-next", rule);
    }

    // Signs in through an anonymous account, a confirmed login token and a custom token, each step
    // feeding the next. Gives an empty string if the last answer has no idToken, which the check
    // in SetUp catches.
    std::string creatorIdToken()
    {
        const Json anon = send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                               {{"returnSecureToken", true}});
        const QByteArray raw = QByteArray::fromStdString(anon.value("idToken", std::string()));
        // The query text is only a stub; the operation name and the variables carry the request.
        auto gql = [&](const std::string& op, const Json& vars) {
            return send(QStringLiteral("/graphql"),
                        {{"query", "mutation " + op + " { __typename }"}, {"operationName", op}, {"variables", vars}}, "POST",
                        raw);
        };
        const Json login = gql("CreateLoginToken", Json::object())["data"]["createLoginToken"];
        hook("/_test/confirm-login", {{"token", login["token"]}});
        const Json auth = gql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}});
        const Json signIn = send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local"),
                                 {{"token", auth["data"]["generateAuthToken"]["custom_firebase_token"]}, {"returnSecureToken", true}});
        return signIn.value("idToken", std::string());
    }

    // Runs a call that should fail and returns its exception for closer checks. Other exception
    // types pass through and fail the test by themselves.
    template<typename T>
    ApiException expectFailure(QCoro::Task<T> task)
    {
        try {
            test::runTask(std::move(task), 20s);
        } catch (const ApiException& e) {
            return e;
        }
        ADD_FAILURE() << "the call did not fail with ApiException";
        // Reached when the call succeeded. The status -1 differs from 0, which stands for a call
        // that got no HTTP answer, so later status checks fail as well.
        return ApiException("", -1);
    }

    QNetworkAccessManager nam;
    std::unique_ptr<localservice::LocalService> service;
    std::shared_ptr<FixedTokenSource> tokens = std::make_shared<FixedTokenSource>();
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    std::size_t requestsSoFar = 0;
};

// One success of every call, each with the bearer token and the run's correlation id.
TEST_F(RestClientTest, EveryCallSucceedsWithTokenAndCorrelationId)
{
    auto composables = client<ComposableApiClient>();
    auto renders = client<RenderApiClient>();
    auto creators = client<CreatorApiClient>();
    auto workspaces = client<WorkspaceApiClient>();

    // The path serves twice, as the label in failure output and as the path expected in the
    // service's log.
    struct Call {
        std::string path;
        std::function<QCoro::Task<void>()> run;
    };
    // The task is taken by value, so it lives in this coroutine's frame while it is awaited.
    auto expectObject = [](QCoro::Task<Json> t) -> QCoro::Task<void> {
        const Json j = co_await std::move(t);
        EXPECT_TRUE(j.is_object());
    };
    auto expectRender = [](QCoro::Task<model::Render> t) -> QCoro::Task<void> {
        const model::Render rendered = co_await std::move(t);
        EXPECT_GT(rendered.id, 0);
    };
    // The lambdas below hold raw pointers; the unique_ptrs above keep the clients alive until the
    // test ends. The closures stay in the vector, so their captures outlast each suspended
    // coroutine.
    auto* c = composables.get();
    auto* r = renders.get();
    // The order matters, because calls change the service's data: list-versions expects two
    // versions of composable 100 and so comes before create, which adds another. The log is later
    // compared entry by entry in this same order.
    const std::vector<Call> calls = {
        {"/composable-api/v2/composables/detail/100",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->getComposable(100)).id, 100); }},
        {"/composable-api/v2/composables/detail-ws/100", [=] { return expectObject(c->getComposableWsV2(100)); }},
        {"/composable-api/v2/composables/100/update",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->updateComposableV2(100, {{"name", "Renamed"}})).name, "Renamed"); }},
        {"/composable-api/v2/composables/100/reset-to-version",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->resetVersion(100, 200)).id, 100); }},
        {"/composable-api/v2/composable-versions/detail/200",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->getComposableVersionV2(200)).id, 200); }},
        {"/composable-api/v2/composable-versions/detail-ws/200",
         [=] { return expectObject(c->getComposableVersionWsV2(200)); }},
        {"/composable-api/v2/composable-versions/list-versions/100",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->listVersions(100)).size(), 2u); }},
        {"/composable-api/v2/composable-versions/create",
         [c]() -> QCoro::Task<void> {
             const auto v = co_await c->createComposableVersionV2(
                 {{"name", "V3"}, {"composable_id", 100}, {"composable_type_in", Json::object()}});
             EXPECT_EQ(v.composableId, 100);
         }},
        {"/composable-api/v2/composable-versions/201/update",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->updateComposableVersionV2(201, {{"name", "Saved"}})).id, 201); }},
        {"/composable-api/v2/composable-versions/201/retry",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->retryComposableVersionV2(201)).id, 201); }},
        {"/composable-api/v2/composable-versions/201/cancel",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->cancelComposableVersionV2(201)).id, 201); }},
        {"/composable-api/v2/composables/102/delete",
         [c]() -> QCoro::Task<void> { EXPECT_EQ((co_await c->deleteComposableV2(102)).id, 102); }},
        {"/render-api/v2/takes/detail/300", [r]() -> QCoro::Task<void> { EXPECT_EQ((co_await r->getTakeV2(300)).id, 300); }},
        {"/render-api/v2/takes/detail-ws/300", [=] { return expectObject(r->getTakeWsV2(300)); }},
        {"/render-api/v2/takes/300/update",
         [r]() -> QCoro::Task<void> { EXPECT_EQ((co_await r->updateTakeV2(300, {{"name", "Take A"}})).name, "Take A"); }},
        {"/render-api/v2/renders/detail/400", [r]() -> QCoro::Task<void> { EXPECT_EQ((co_await r->getRenderV2(400)).id, 400); }},
        {"/render-api/v2/renders/detail-ws/400", [=] { return expectObject(r->getRenderWsV2(400)); }},
        {"/render-api/v2/renders/create-still",
         [=] {
             return expectRender(r->createStillRenderV2({{"take_id", 300}, {"composable_version_id", 200}, {"frame_start", 1},
                                                         {"render_resolution", "RenderResolution1080"},
                                                         {"render_frame_file_format", "PngRenderBatchFrameFormatType"}}));
         }},
        {"/render-api/v2/renders/create-video",
         [=] {
             return expectRender(r->createVideoRenderV2({{"take_id", 301}, {"composable_version_id", 200}, {"frame_start", 1},
                                                         {"frame_end", 3}, {"render_resolution", "RenderResolution1080"},
                                                         {"render_frame_file_format", "PngRenderBatchFrameFormatType"}}));
         }},
        {"/render-api/v2/renders/402/cancel", [=] { return expectRender(r->cancelRenderV2(402)); }},
        {"/render-api/v2/renders/402/retry", [=] { return expectRender(r->retryRenderV2(402)); }},
        {"/creator-api/v2/creators/me-detail",
         [cr = creators.get()]() -> QCoro::Task<void> { EXPECT_EQ((co_await cr->getMeDetailV2()).id, 1); }},
        {"/workspace-api/v1/workspaces/detail/10",
         [w = workspaces.get()]() -> QCoro::Task<void> { EXPECT_EQ((co_await w->getWorkspace(10)).id, 10); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.path);
        // A throwing call is recorded and the loop goes on, so one failure does not hide the
        // others.
        EXPECT_NO_THROW(test::runTask(call.run(), 20s));
    }
    const auto log = newRequests();
    // Fatal, because the loop below uses one index for both lists. A retry would add a log entry
    // and show up here.
    ASSERT_EQ(log.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].path);
        EXPECT_EQ(log[i]["path"], calls[i].path);
        // Reads go out as POST too, not only the calls that change data.
        EXPECT_EQ(log[i]["method"], "POST");
        EXPECT_EQ(log[i]["authorization"], "bearer");
        EXPECT_EQ(log[i]["correlation_id"], runCorrelationId().toStdString());
    }
    EXPECT_TRUE(clock->waits.empty());
}

TEST_F(RestClientTest, ResetVersionSendsTheVersionId)
{
    // The service answers 404 for a version of another composable, which
    // proves the body reached it.
    auto c = client<ComposableApiClient>();
    // Version 200 belongs to composable 100, as the calls of the previous test show, so composable
    // 101 must be refused.
    const ApiException e = expectFailure(c->resetVersion(101, 200));
    // Zero would mean that no HTTP answer came at all, and then the refusal would prove nothing.
    EXPECT_NE(e.statusCode(), 0);
    EXPECT_EQ(newRequests().back()["path"], "/composable-api/v2/composables/101/reset-to-version");
    // The log keeps the size of the body, so sizes are compared: {"version_id":200} is 18 bytes.
    EXPECT_EQ(newRequests().back()["body_size"], Json({{"version_id", 200}}).dump().size());
}

TEST_F(RestClientTest, NoTokenSendsNoAuthorization)
{
    auto c = client<CreatorApiClient>();
    // A source without a token and a source that throws must end alike: the request still goes
    // out, only without the header.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing);
        tokens->token.reset();
        tokens->fail = failing;
        expectFailure(c->getMeDetailV2()); // the service refuses the anonymous call
        EXPECT_EQ(newRequests().back()["authorization"], "none");
    }
}

TEST_F(RestClientTest, RetriedStatusesWaitHalfASecondThenTwoThenFour)
{
    auto c = client<ComposableApiClient>();
    for (int status : {503, 408, 429, 502, 599}) {
        SCOPED_TRACE(status);
        clock->waits.clear();
        // Four failures cover the first attempt and its three retries exactly, so no rule is left
        // over for the next status.
        failNext("/composable-api/v2/composables/detail/*", status, 4, Json{{"message", "Busy"}, {"code", 7}});
        const int before = tokens->calls;
        const ApiException e = expectFailure(c->getComposable(100));
        EXPECT_EQ(e.statusCode(), status);
        EXPECT_EQ(e.data(), (Json{{"message", "Busy"}, {"code", 7}}));
        // Built from the body's message and code, not from the HTTP status: "Busy" and 7 give
        // "Busy (7)" for each status in the list.
        EXPECT_EQ(e.toString(), "Busy (7)");
        // Three waits for four attempts: nothing is waited for after the last one. The clock is
        // virtual, so the 6.5 seconds do not slow the test.
        EXPECT_EQ(clock->waits, (std::vector<std::chrono::milliseconds>{500ms, 2s, 4s}));
        EXPECT_EQ(tokens->calls - before, 4) << "each attempt fetches the token again";
    }
    // Three failures and then success.
    clock->waits.clear();
    // The three failures use up the three retries, and the fourth attempt gets the real answer.
    failNext("/composable-api/v2/composables/detail/*", 503, 3);
    EXPECT_EQ(test::runTask(c->getComposable(100), 20s).id, 100);
    EXPECT_EQ(clock->waits.size(), 3u);
}

TEST_F(RestClientTest, OtherFailuresAreNotRetried)
{
    auto c = client<ComposableApiClient>();
    struct Case {
        int status;
        // Null where the test does not pin the wording.
        const char* message;
    };
    for (const Case& k : {Case{500, "Internal Server Error (500)"}, Case{404, "Not Found (404)"}, Case{300, nullptr},
                          Case{501, nullptr}, Case{526, nullptr}}) {
        SCOPED_TRACE(k.status);
        clock->waits.clear();
        const auto before = newRequests().size();
        // One failing answer only: a retry would get the real one and succeed.
        failNext("/composable-api/v2/composables/detail/*", k.status, 1, "oops", "text/plain");
        const ApiException e = expectFailure(c->getComposable(100));
        EXPECT_EQ(e.statusCode(), k.status);
        // A text/plain body reaches the exception as a JSON string, not as an object.
        EXPECT_EQ(e.data(), Json("oops"));
        if (k.message) {
            EXPECT_EQ(e.message(), k.message);
        }
        EXPECT_TRUE(clock->waits.empty());
        // Counted from a mark taken inside the loop, as the log keeps growing from case to case.
        EXPECT_EQ(newRequests().size() - before, 1u);
    }
}

TEST_F(RestClientTest, A201IsAccepted)
{
    auto c = client<ComposableApiClient>();
    failNext("/composable-api/v2/composables/detail-ws/*", 201, 1, Json::object());
    // The injected empty object has to come back itself; the real answer, fetched by a retry,
    // would differ.
    EXPECT_EQ(test::runTask(c->getComposableWsV2(100), 20s), Json::object());
}

TEST_F(RestClientTest, MutationsAreNotRetriedOnceSent)
{
    auto c = client<ComposableApiClient>();
    auto r = client<RenderApiClient>();
    // Four failures are enough for a first attempt and three retries, so a client that did retry
    // would show three waits instead of running into a success.
    failNext("/composable-api/v2/composables/*", 503, 4);
    const ApiException e = expectFailure(c->updateComposableV2(100, {{"name", "x"}}));
    EXPECT_EQ(e.statusCode(), 503);
    failNext("/render-api/v2/renders/*", 502, 4);
    expectFailure(r->createStillRenderV2({{"take_id", 300}, {"composable_version_id", 200}, {"frame_start", 1}}));
    EXPECT_TRUE(clock->waits.empty());
    // Two calls, two requests: one attempt each.
    EXPECT_EQ(newRequests().size(), 2u);
}

TEST_F(RestClientTest, AnswerThatDoesNotParseFailsAtOnce)
{
    auto c = client<ComposableApiClient>();
    // Two bad answers are set up, but only one is used: the text cannot be decoded, and the call
    // gives up without asking again.
    failNext("/composable-api/v2/composables/detail/*", 200, 2, "{not json", "application/json");
    const ApiException e = expectFailure(c->getComposable(100));
    EXPECT_EQ(e.statusCode(), 200);
    // The undecoded text is kept as a string, so the caller can still see what came in.
    EXPECT_EQ(e.data(), Json("{not json"));
    EXPECT_TRUE(clock->waits.empty());
}

TEST_F(RestClientTest, ConverterFailuresNameTheType)
{
    auto c = client<ComposableApiClient>();
    auto cr = client<CreatorApiClient>();
    // Pairs an answer of the wrong shape with the call that receives it and the type name expected
    // in the error text.
    struct Case {
        const char* path;
        Json body;
        std::function<QCoro::Task<void>()> run;
        const char* type;
    };
    // Each body is valid JSON that does not fit: an object for a list, a text for a numeric id, an
    // array for an object, and an object that has only a name. The lambdas capture the clients by
    // reference, which is sound as long as the cases do not outlive them.
    const std::vector<Case> cases = {
        {"/composable-api/v2/composable-versions/list-versions/*",
         Json::object(),
         [&]() -> QCoro::Task<void> { co_await c->listVersions(100); },
         "List<ComposableVersionPeekV2>"},
        {"/creator-api/v2/creators/me-detail",
         Json{{"id", "x"}},
         [&]() -> QCoro::Task<void> { co_await cr->getMeDetailV2(); },
         "CreatorFull"},
        {"/composable-api/v2/composables/detail/*",
         Json::array(),
         [&]() -> QCoro::Task<void> { co_await c->getComposable(1); },
         "Composable"},
        // Large enough to be decoded and converted on a worker.
        {"/composable-api/v2/composables/detail/*",
         Json{{"name", std::string(4096, 'x')}},
         [&]() -> QCoro::Task<void> { co_await c->getComposable(1); },
         "Composable"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        failNext(k.path, 200, 1, k.body);
        const ApiException e = expectFailure(k.run());
        EXPECT_EQ(e.message(), std::string("Failed to convert response data to type ") + k.type);
        EXPECT_EQ(e.statusCode(), 200);
        // Decoding worked and only the conversion failed, so the exception carries the decoded
        // value rather than text.
        EXPECT_EQ(e.data(), k.body);
    }
    failNext("/composable-api/v2/composable-versions/list-versions/*", 200, 1, Json::array());
    // An empty array is a valid list and gives an empty result, not a conversion error.
    EXPECT_TRUE(test::runTask(c->listVersions(100), 20s).empty());
    // A raw-map call with a non-object body is a conversion error of its own kind.
    failNext("/composable-api/v2/composables/detail-ws/*", 200, 1, Json::array());
    // This type is not an ApiException, so expectFailure() would not catch it.
    EXPECT_THROW(test::runTask(c->getComposableWsV2(100), 20s), core::TypeError);
}

TEST_F(RestClientTest, ServiceErrorRecordsBecomeUserTexts)
{
    auto c = client<ComposableApiClient>();
    struct Case {
        Json body;
        const char* contentType;
        std::string text;
    };
    // A known code replaces the message, and 43935.0 shows that a code may arrive as a
    // floating-point number. An unknown code such as 403 keeps the message and is appended to it.
    // Without a message even the known code 130000 gives only the general text. Plain strings are
    // sorted by their wording.
    const std::vector<Case> cases = {
        {Json{{"message", "x"}, {"code", 30005}}, nullptr, "Take already created. Refresh the page to get the latest status."},
        {Json{{"message", "x"}, {"code", 43935.0}}, nullptr, "A time out occured."},
        {Json{{"message", "x"}, {"code", 130000}}, nullptr, "You are already a member of this workspace."},
        {Json{{"message", "Not allowed"}, {"code", 403}}, nullptr, "Not allowed (403)"},
        {Json("502 Internal Server Error"), "text/plain", "An internal server error occured."},
        {Json("{detail: Not Found"), "text/plain", "A server error occured."},
        {Json{{"code", 130000}}, nullptr, "An unknown error occured."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The status is 400 throughout, so the differences in the user text come from the body
        // alone.
        failNext("/composable-api/v2/composables/detail/*", 400, 1, k.body, k.contentType);
        const ApiException e = expectFailure(c->getComposable(100));
        EXPECT_EQ(getErrorMessage2(e.data()), k.text);
    }
}

TEST_F(RestClientTest, ConnectionRefusedEndsAfterThreeRetries)
{
    // Borrows a free port from the system and closes it again, which leaves an address where
    // nothing listens and connections are refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString dead = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    for (bool mutation : {false, true}) {
        SCOPED_TRACE(mutation);
        clock->waits.clear();
        // Built by hand, because the fixture's client() would point it at the running service.
        ComposableApiClient c(dead, runCorrelationId(), tokens, clock);
        const ApiException e = mutation ? expectFailure(c.deleteComposableV2(1)) : expectFailure(c.getComposable(1));
        // No HTTP answer came, so the status is 0, there is no body, and error() tells which kind
        // of transport failure it was.
        EXPECT_EQ(e.statusCode(), 0);
        EXPECT_EQ(e.message(), "No internet connection. Please check your network.");
        EXPECT_FALSE(e.data().has_value());
        EXPECT_EQ(e.error(), TransportFailure::connectionError);
        // Nothing was sent, so a call that changes data may be repeated too.
        EXPECT_EQ(clock->waits.size(), 3u);
    }
}

TEST_F(RestClientTest, SlowAnswersTimeOut)
{
    ApiClient::Options quick;
    // Runs in real time, unlike the waits between attempts, so it is kept short: four timed-out
    // reads take about 1.2 seconds.
    quick.timeLimit = 300ms;
    auto c = client<ComposableApiClient>(quick);
    // The hold of two seconds is far above the 300 ms limit. Eight holds are more than the five
    // needed: four attempts to read and one to write.
    hook("/_test/hold-next", {{"path", "/composable-api/v2/composables/*"}, {"ms", 2000}, {"count", 8}});
    const ApiException read = expectFailure(c->getComposable(100));
    EXPECT_EQ(read.statusCode(), 0);
    EXPECT_EQ(read.message(), "Connection timeout. Please check your internet connection.");
    EXPECT_EQ(clock->waits.size(), 3u);
    // A call that changes data may have arrived: it is not sent again.
    clock->waits.clear();
    const ApiException write = expectFailure(c->updateComposableV2(100, {{"name", "x"}}));
    EXPECT_EQ(write.error(), TransportFailure::timeout);
    EXPECT_TRUE(clock->waits.empty());
}

TEST(ServiceEndpoint, EnvironmentOverridesTheBuiltInUrl)
{
    // The environment belongs to the whole process, so the old value is put back at the end for
    // later tests. A null array means the variable was not set, which is different from set but
    // empty.
    const QByteArray saved = qgetenv("QUORVEL_SERVICE_URL");
    qunsetenv("QUORVEL_SERVICE_URL");
    EXPECT_EQ(serviceBaseUrl(), QString::fromUtf8(kDefaultServiceUrl));
    qputenv("QUORVEL_SERVICE_URL", "http://127.0.0.1:1234");
    EXPECT_EQ(serviceBaseUrl(), QStringLiteral("http://127.0.0.1:1234"));
    if (saved.isNull()) {
        qunsetenv("QUORVEL_SERVICE_URL");
    } else {
        qputenv("QUORVEL_SERVICE_URL", saved);
    }
}

TEST(ServiceEndpoint, ProvidersShareOneCorrelationId)
{
    // Needs no running service: the clients are only created and compared, and no call is made.
    core::ProviderContainer container;
    const auto a = container.read(composableApiClientProvider);
    const auto b = container.read(workspaceApiClientProvider);
    EXPECT_EQ(a->baseUrl(), b->baseUrl());
    EXPECT_EQ(runCorrelationId(), runCorrelationId());
    // Checks the form as well, since text that is not a UUID parses to a null one, which is not of
    // the random version.
    EXPECT_EQ(QUuid::fromString(runCorrelationId()).version(), QUuid::Random);
}

TEST(RetryTable, MutationsRetryOnlyWhenNothingWasSent)
{
    using retry::CallKind;
    using retry::Failure;
    // Pins the size of the table, so adding or removing a status has to be matched here.
    EXPECT_EQ(retry::kRetryableStatuses.size(), 17u);
    for (int s : {500, 501, 526, 404, 300}) {
        EXPECT_FALSE(retry::isRetryable(s)) << s;
    }
    for (Failure f : {Failure::badResponse, Failure::timeout, Failure::connection, Failure::other, Failure::format,
                      Failure::cancelled}) {
        // 503 is a status that reads do retry, so the refusal comes from the call kind and not
        // from the status.
        EXPECT_FALSE(retry::shouldRetry(CallKind::mutation, f, 503));
    }
    EXPECT_TRUE(retry::shouldRetry(CallKind::mutation, Failure::notSent, std::nullopt));
    // A read whose bad response carries no status is still retried; a missing status does not
    // count as a final one.
    EXPECT_TRUE(retry::shouldRetry(CallKind::read, Failure::badResponse, std::nullopt));
    // Neither is worth repeating even for a read: the answer came but could not be decoded, or the
    // call was cancelled.
    EXPECT_FALSE(retry::shouldRetry(CallKind::read, Failure::format, 200));
    EXPECT_FALSE(retry::shouldRetry(CallKind::read, Failure::cancelled, std::nullopt));
}

} // namespace
} // namespace qh::backend

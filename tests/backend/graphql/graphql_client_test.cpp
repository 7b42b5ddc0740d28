/*
 * Runs the GraphQL client end to end against a local HTTP service, with a fake auth source and a
 * cache in a temporary folder. A request yields a stream, and awaiting its next answer brings a
 * response from the cache, from the network or with a link error, as the fetch policy and the
 * service decide. Tests steer the service by posting to its hooks, which hold or fail coming
 * requests, and read its log to see what was sent. The provider test builds the same parts through
 * the container instead of the fixture.
 */
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_client.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/rest/backend_error_message.h"
#include "core/files/folders_provider.h"

#include "local_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QNetworkAccessManager>
#include <QTest>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

namespace qh::backend::graphql {
namespace {

using core::Json;
using namespace std::chrono_literals;

// An auth source driven by hand: tests write the token and state fields, make token fetches fail,
// and read back how many there were.
class FakeAuth : public AuthTokenSource {
public:
    AuthStateKind state = AuthStateKind::loggedInAnonymous;
    std::string token;
    bool failToken = false;
    int tokenCalls = 0;

    AuthStateKind authState() const override { return state; }
    QCoro::Task<std::string> currentIdToken() override
    {
        // Counted before the throw, so a failed fetch counts as well. The throw is stored in the
        // task and reaches whoever awaits it.
        ++tokenCalls;
        if (failToken) {
            throw std::runtime_error("no token today");
        }
        co_return std::string(token); // a copy: QCoro 0.8 moves from an lvalue given to co_return
    }
    // Unlike writing the field, this announces the change. The state is stored before the signal,
    // because a directly connected slot runs inside the emit and may ask authState() at once.
    void set(AuthStateKind s)
    {
        state = s;
        Q_EMIT authStateChanged();
    }
};

const char* kRemoteConfig = "query GetRemoteConfigLatest { getRemoteConfigLatest { version created_at data } }";

// Stands in for the response record: every named field must be there.
std::function<void(const Json&)> needsFields(std::vector<std::string> fields)
{
    // The names are captured by value, so the check can outlive the caller's list. A null field
    // counts as missing, and at() throws by itself when the whole record is absent.
    return [fields](const Json& data) {
        const Json& row = data.at("getRemoteConfigLatest");
        for (const auto& f : fields) {
            if (!row.contains(f) || row[f].is_null()) {
                throw std::runtime_error("missing " + f);
            }
        }
    };
}

class GraphqlClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        service->start(0);
        // The sign-up goes over HTTP, so the service must be running by now.
        auth.token = anonymousToken();
        openCache();
    }

    // Releases users before what they use: the client state is built over the cache, and the cache
    // over the storage's box. The home folder goes later, with the fixture's members.
    void TearDown() override
    {
        state.reset();
        cache.reset();
        storage.reset();
    }

    // Builds storage, cache and client state anew over the same home folder. Called in the middle
    // of a test it acts as a restart: only what reached the file comes back.
    void openCache()
    {
        state.reset();
        cache.reset();
        // The assignment destroys the old repository before initialize() opens the same folder
        // again.
        storage = std::make_unique<StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<NormalizedCache>(storage->graphqlCacheBox());
        state = std::make_unique<GqlClientState>(auth, QUrl(service->baseUrl() + QStringLiteral("/graphql")), cache);
    }

    // Posts JSON to the service and waits for the answer. The hooks under /_test are set this way
    // too, before the request they are meant for.
    Json post(const QString& path, const Json& body)
    {
        // The coroutine takes its inputs as parameters, which are copied into its frame; captures
        // would stay in the closure and have to outlive each suspension.
        auto call = [](QNetworkAccessManager* nam, QUrl url, QByteArray bytes) -> QCoro::Task<QByteArray> {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            // The caller owns a reply from the network manager; held here, it is deleted once the
            // body has been read.
            std::unique_ptr<QNetworkReply> reply(nam->post(req, bytes));
            co_await reply.get();
            co_return reply->readAll();
        };
        const QByteArray answer =
            test::runTask(call(&nam, QUrl(service->baseUrl() + path), QByteArray::fromStdString(body.dump())));
        // The last argument turns parse exceptions off: a body that is no JSON gives a discarded
        // value instead of a throw.
        return Json::parse(answer.begin(), answer.end(), nullptr, false);
    }

    // Returns the requests the service has logged so far, newest last, which is why tests look at
    // back().
    Json requestLog()
    {
        auto call = [](QNetworkAccessManager* nam, QUrl url) -> QCoro::Task<QByteArray> {
            std::unique_ptr<QNetworkReply> reply(nam->get(QNetworkRequest(url)));
            co_await reply.get();
            co_return reply->readAll();
        };
        const QByteArray answer = test::runTask(call(&nam, QUrl(service->baseUrl() + QStringLiteral("/_test/requests"))));
        return Json::parse(answer.begin(), answer.end(), nullptr, false);
    }

    // Signs up without credentials and returns the token from the answer; a JSON object without
    // that field gives an empty string.
    std::string anonymousToken()
    {
        return post(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                    {{"returnSecureToken", true}})
            .value("idToken", std::string());
    }

    // The query shared by most tests, so what one request caches the next can read. A policy of
    // nullopt leaves the choice to the client's default for queries.
    static OperationRequest remoteConfig(std::optional<FetchPolicy> policy)
    {
        OperationRequest r;
        r.document = kRemoteConfig;
        r.operationName = "GetRemoteConfigLatest";
        r.fetchPolicy = policy;
        r.parseData = needsFields({"version", "created_at", "data"});
        r.responseTimeout = 5s;
        return r;
    }

    // Awaits one answer and lets the stream go. Under cache and network with a warm cache that is
    // the cached one, and the network answer is not waited for.
    OperationResponse first(OperationRequest r)
    {
        auto stream = state->client()->request(r);
        return test::runTask(stream->next());
    }

    // Waits a second time only if the first answer came from the cache: a cold cache-and-network
    // run gives {network}, a warm one {cache, network}. It does not suit cache-first, where
    // nothing follows a cached answer.
    std::vector<OperationResponse> firstTwo(OperationRequest r)
    {
        auto stream = state->client()->request(r);
        std::vector<OperationResponse> out;
        out.push_back(test::runTask(stream->next()));
        if (out.back().dataSource == DataSource::cache) {
            out.push_back(test::runTask(stream->next()));
        }
        return out;
    }

    QNetworkAccessManager nam;
    test::TempHome home;
    std::unique_ptr<localservice::LocalService> service;
    FakeAuth auth;
    std::unique_ptr<StorageRepository> storage;
    std::shared_ptr<NormalizedCache> cache;
    std::unique_ptr<GqlClientState> state;
};

TEST_F(GraphqlClientTest, CacheAndNetworkAnswersFromTheCacheFirstThenFromTheNetwork)
{
    // A query's default policy is cache and network.
    const auto cold = firstTwo(remoteConfig(std::nullopt));
    ASSERT_EQ(cold.size(), 1u);
    EXPECT_EQ(cold[0].dataSource, DataSource::network);
    EXPECT_FALSE(cold[0].hasErrors());
    // The query names only version, created_at and data, so the type name is there without the
    // caller having asked for it.
    EXPECT_EQ((*cold[0].data)["getRemoteConfigLatest"]["__typename"], "RemoteConfig");

    const auto warm = firstTwo(remoteConfig(std::nullopt));
    ASSERT_EQ(warm.size(), 2u);
    EXPECT_EQ(warm[0].dataSource, DataSource::cache);
    EXPECT_EQ(warm[1].dataSource, DataSource::network);
    EXPECT_EQ(warm[0].data, warm[1].data);
}

TEST_F(GraphqlClientTest, WhatEachPolicyWritesAndReads)
{
    struct Case {
        FetchPolicy policy;
        bool writes;
    };
    // networkOnly has to come last: each round begins by clearing the box, and the cache-first
    // check after the loop needs the entry this policy leaves behind.
    const Case cases[] = {{FetchPolicy::noCache, false}, {FetchPolicy::networkOnly, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.policy));
        storage->clearAllBoxes();
        const auto r = first(remoteConfig(c.policy));
        EXPECT_EQ(r.dataSource, DataSource::network) << (r.linkError ? r.linkError->message : "");
        EXPECT_EQ(cache->readQuery(remoteConfig(c.policy)).has_value(), c.writes);
    }
    // Now cached: cache-first answers from the cache alone, without a request.
    const size_t before = requestLog().size();
    auto stream = state->client()->request(remoteConfig(FetchPolicy::cacheFirst));
    EXPECT_EQ(test::runTask(stream->next()).dataSource, DataSource::cache);
    // The stream is still held during the pause, so a stray network request would have time to
    // reach the log.
    QTest::qWait(50);
    EXPECT_EQ(requestLog().size(), before); // the test hooks are not logged
}

TEST_F(GraphqlClientTest, MutationsAreNotCachedByDefault)
{
    OperationRequest r;
    r.kind = OperationKind::mutation;
    r.document = "mutation CreateLoginToken { createLoginToken { uid token } }";
    r.operationName = "CreateLoginToken";
    // No policy is set, so the default for mutations applies; the empty box below shows that the
    // login token was not stored.
    const auto response = first(r);
    EXPECT_EQ(response.dataSource, DataSource::network);
    EXPECT_TRUE((*response.data)["createLoginToken"].contains("token"));
    EXPECT_EQ(storage->graphqlCacheBox().size(), 0u);
}

TEST_F(GraphqlClientTest, TheCacheSurvivesARestartAndClearAllEmptiesIt)
{
    first(remoteConfig(FetchPolicy::networkOnly));
    openCache(); // a new run over the same folder
    EXPECT_EQ(first(remoteConfig(std::nullopt)).dataSource, DataSource::cache);

    storage->clearAllBoxes();
    // Reopening after the clear shows that the file was emptied too, not just the box in memory.
    openCache();
    EXPECT_EQ(storage->graphqlCacheBox().size(), 0u);
    EXPECT_EQ(first(remoteConfig(std::nullopt)).dataSource, DataSource::network);
}

TEST_F(GraphqlClientTest, TheRawTokenGoesOutOnlyInTheStatesThatSendIt)
{
    const AuthStateKind states[] = {
        AuthStateKind::uninitialized,          AuthStateKind::loggingInAnonymous, AuthStateKind::loggedInAnonymous,
        AuthStateKind::fetchingLoginToken,     AuthStateKind::waitingForVerification,
        AuthStateKind::fetchingAuthToken,      AuthStateKind::loggingInWithCustomToken,
        AuthStateKind::loggedIn,               AuthStateKind::loggedOut,
    };
    for (AuthStateKind s : states) {
        SCOPED_TRACE(toString(s));
        auth.set(s);
        // With noCache each state has to send a request of its own; a cached answer would leave an
        // earlier state's entry at the end of the log.
        const auto r = first(remoteConfig(FetchPolicy::noCache));
        // Kept in a named value because last refers into it.
        const Json log = requestLog();
        const Json& last = log.back();
        EXPECT_EQ(last.value("operation", std::string()), "GetRemoteConfigLatest");
        EXPECT_EQ(last["authorization"], sendsIdToken(s) ? "raw" : "none");
        // Without a token the service refuses: a link error with no GraphQL errors.
        EXPECT_EQ(r.linkError.has_value(), !sendsIdToken(s));
        if (r.linkError) {
            EXPECT_EQ(r.linkError->httpStatus, 401);
            EXPECT_FALSE(r.graphqlErrors.has_value());
            EXPECT_EQ(r.dataSource, DataSource::none);
        }
    }
}

TEST_F(GraphqlClientTest, AnAuthChangeRebuildsTheClientAndRunningOperationsKeepTheirs)
{
    // This state sends the token and waitingForVerification does not, so the log can tell which
    // client's link a request went through.
    auth.set(AuthStateKind::fetchingLoginToken);
    auto before = state->client();
    auto running = before->request(remoteConfig(FetchPolicy::noCache));
    // Starts the run while the old client is still current, so the operation is already under way
    // when the state changes.
    running->listen();
    auth.set(AuthStateKind::waitingForVerification);
    EXPECT_NE(state->client(), before);
    EXPECT_FALSE(test::runTask(running->next()).hasErrors()); // still sent with the old link's token

    const auto after = first(remoteConfig(FetchPolicy::noCache));
    EXPECT_TRUE(after.linkError.has_value());
    const Json log = requestLog();
    EXPECT_EQ(log.back()["authorization"], "none");
}

TEST_F(GraphqlClientTest, FailuresComeAsResponsesWithALinkError)
{
    struct Case {
        const char* name;
        // Brings the failure about before the request is made, by changing the request, the fake
        // auth source or the service's next answer.
        std::function<void(OperationRequest&)> setUp;
        LinkError::Kind kind;
    };
    const Case cases[] = {
        {"a required field is missing",
         [](OperationRequest& r) { r.parseData = needsFields({"version", "no_such_field"}); }, LinkError::Kind::data},
        {"the token getter fails", [this](OperationRequest&) { auth.failToken = true; }, LinkError::Kind::token},
        {"the service answers 503",
         [this](OperationRequest&) { post(QStringLiteral("/_test/fail-next"), {{"path", "/graphql"}, {"status", 503}}); },
         LinkError::Kind::server},
        {"the body is no GraphQL answer",
         [this](OperationRequest&) {
             post(QStringLiteral("/_test/fail-next"), {{"path", "/graphql"}, {"status", 200}, {"body", "<html>"}});
         },
         LinkError::Kind::parse},
        {"the document cannot be read", [](OperationRequest& r) { r.document = "query GetRemoteConfigLatest {"; },
         LinkError::Kind::parse},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The token case leaves this set; without the reset the cases after it would fail on the
        // token as well.
        auth.failToken = false;
        OperationRequest r = remoteConfig(FetchPolicy::networkOnly);
        c.setUp(r);
        storage->clearAllBoxes();
        const auto response = first(r);
        ASSERT_TRUE(response.linkError.has_value());
        EXPECT_EQ(response.linkError->kind, c.kind);
        // Holds for the missing field too: the service did answer, but data that parseData refuses
        // is neither handed on nor cached.
        EXPECT_FALSE(response.data.has_value());
        EXPECT_EQ(response.dataSource, DataSource::none);
        EXPECT_EQ(storage->graphqlCacheBox().size(), 0u);
        EXPECT_EQ(getErrorMessage(errorMessages(response)), "Failed to connect to Quorvel.");
    }
}

TEST_F(GraphqlClientTest, GraphqlErrorsArriveWithTheirMessages)
{
    // An anonymous user may not read the feed: the service's error record travels as the message.
    OperationRequest r;
    r.document = "query GetComposableFeedPeek($skip: Int) { getComposablesPeekFeed(skip: $skip) { uid } }";
    r.operationName = "GetComposableFeedPeek";
    r.variables = {{"skip", 0}};
    r.fetchPolicy = FetchPolicy::networkOnly;
    const auto response = first(r);
    ASSERT_TRUE(response.graphqlErrors.has_value());
    ASSERT_EQ(response.graphqlErrors->size(), 1u);
    // The message is itself JSON text, so it is parsed a second time to reach the code.
    // getErrorMessage makes the readable line below from the same message.
    const Json record = Json::parse((*response.graphqlErrors)[0].message);
    EXPECT_EQ(record["code"], 403);
    EXPECT_TRUE(response.hasErrors());
    EXPECT_FALSE(response.linkError.has_value());
    EXPECT_EQ(getErrorMessage(errorMessages(response)), "Not allowed (403)");
}

TEST_F(GraphqlClientTest, ALateAnswerFollowsTheTimeOutsAndIsCached)
{
    post(QStringLiteral("/_test/hold-next"),
         {{"path", "/graphql"}, {"operation", "GetRemoteConfigLatest"}, {"ms", 900}});
    OperationRequest r = remoteConfig(FetchPolicy::networkOnly);
    // With the answer held for 900 ms, waits of 200 ms run out at about 200, 400, 600 and 800 ms.
    // The check below asks for only two, which leaves room for uneven timing.
    r.responseTimeout = 200ms;
    auto stream = state->client()->request(r);
    int timeouts = 0;
    std::optional<OperationResponse> answer;
    // The cap of 20 rounds, about 4 seconds, ends the loop if no answer comes.
    while (!answer && timeouts < 20) {
        try {
            answer = test::runTask(stream->next());
        } catch (const ResponseTimeout&) {
            ++timeouts;
            EXPECT_TRUE(stream->isOpen());
        }
    }
    // The count starts again after each time-out, so a held answer meets several.
    EXPECT_GE(timeouts, 2);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->dataSource, DataSource::network);
    EXPECT_FALSE(answer->hasErrors());
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(storage->graphqlCacheBox().size(), 1u);
}

TEST_F(GraphqlClientTest, ARequestAddedAgainRunsIntoTheOpenStream)
{
    OperationRequest r = remoteConfig(FetchPolicy::networkOnly);
    r.requestId = "config";
    auto stream = state->client()->request(r);
    EXPECT_EQ(test::runTask(stream->next()).dataSource, DataSource::network);
    // The id belongs to a stream that is still open, so the client returns that stream and runs
    // the request in it again, which brings a second network answer.
    auto again = state->client()->request(r);
    EXPECT_EQ(again, stream);
    EXPECT_EQ(test::runTask(stream->next()).dataSource, DataSource::network);

    // Closing frees the id: the same request then gets a new stream.
    stream->close();
    auto fresh = state->client()->request(r);
    EXPECT_NE(fresh, stream);
}

// A feed page asked for again while it loads joins the open stream of its
// request id; each owner waits for the one answer, and none may be left to
// meet the time limit instead.
TEST_F(GraphqlClientTest, EveryOwnerWaitingOnARequestIdGetsTheAnswer)
{
    // Holding the answer for 300 ms leaves time for all three owners to be waiting, and stays well
    // below their limit of 2 seconds.
    post(QStringLiteral("/_test/hold-next"),
         {{"path", "/graphql"}, {"operation", "GetRemoteConfigLatest"}, {"ms", 300}});
    OperationRequest r = remoteConfig(FetchPolicy::networkOnly);
    r.requestId = "config-page";
    r.responseTimeout = 2s;

    struct Owner {
        std::shared_ptr<ResponseStream> stream;
        std::optional<OperationResponse> answer;
        bool timedOut = false;
        bool done = false;
    };
    // Sized once and not resized afterwards, because each waiting coroutine keeps a pointer to its
    // element.
    std::vector<Owner> owners(3);
    auto wait = [](Owner* owner) -> QCoro::Task<void> {
        try {
            owner->answer = co_await owner->stream->next();
        } catch (const ResponseTimeout&) {
            owner->timedOut = true;
        }
        // Set after an answer and after a time-out alike, so the wait below also ends when an
        // owner times out, and the checks can name which one.
        owner->done = true;
    };
    std::vector<QCoro::Task<void>> waits;
    for (Owner& owner : owners) {
        owner.stream = state->client()->request(r);
        // A QCoro task runs at once up to its first suspension, so this owner is already waiting
        // on next() when the following one asks.
        waits.push_back(wait(&owner));
    }
    ASSERT_EQ(owners[1].stream, owners[0].stream);
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(owners.begin(), owners.end(), [](const Owner& o) { return o.done; });
    }));
    for (std::size_t i = 0; i < owners.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(owners[i].timedOut);
        ASSERT_TRUE(owners[i].answer);
        EXPECT_EQ(owners[i].answer->dataSource, DataSource::network);
    }
}

// A view built again (a scene detail on a new version) asks for its feed
// page while the old view's run still waits for the network: the old reply is
// aborted from the event loop, not inside the new request, and only the new
// run answers.
TEST_F(GraphqlClientTest, ARunRestartedWhileItsReplyIsInFlightLeavesTheOldOneBehind)
{
    OperationRequest r = remoteConfig(FetchPolicy::cacheAndNetwork);
    r.requestId = "take-page";
    r.responseTimeout = 5s;
    ASSERT_EQ(first(remoteConfig(FetchPolicy::networkOnly)).dataSource, DataSource::network); // primes the cache
    // A count of 1 holds the first run's network request alone; the request sent by the restart is
    // answered without delay.
    post(QStringLiteral("/_test/hold-next"),
         {{"path", "/graphql"}, {"operation", "GetRemoteConfigLatest"}, {"ms", 600}, {"count", 1}});
    auto stream = state->client()->request(r);
    ASSERT_EQ(test::runTask(stream->next()).dataSource, DataSource::cache);
    // The first run's network reply is held; the request comes again.
    ASSERT_TRUE(test::waitUntil([&] {
        // The priming request is one entry and the first run's held request the second. At two the
        // old reply is known to be in flight, which is the moment the restart must meet.
        const Json log = requestLog();
        return std::count_if(
                   log.begin(),
                   log.end(),
                   [](const Json& e) { return e.value("operation", std::string()) == "GetRemoteConfigLatest"; })
               >= 2;
    }));
    auto again = state->client()->request(r);
    ASSERT_EQ(again, stream);
    // The restart goes through the whole policy again, so a cached and a network answer are both
    // due, although the first run has already given its cached one.
    std::vector<DataSource> sources;
    while (sources.size() < 2) {
        const OperationResponse answer = test::runTask(stream->next());
        EXPECT_FALSE(answer.linkError) << "the old run's abort reached the stream";
        sources.push_back(answer.dataSource);
    }
    EXPECT_EQ(sources, (std::vector<DataSource>{DataSource::cache, DataSource::network}));
    EXPECT_TRUE(stream->isOpen());
}

TEST_F(GraphqlClientTest, AStreamRunsOnItsFirstListenerOnly)
{
    OperationRequest r = remoteConfig(FetchPolicy::noCache);
    auto stream = state->client()->request(r);
    // Nobody listens yet; the pause gives a request sent too early the time to show up in the log.
    QTest::qWait(50);
    const auto countOps = [this] {
        size_t n = 0;
        for (const auto& e : requestLog()) {
            n += e.value("operation", std::string()) == "GetRemoteConfigLatest";
        }
        return n;
    };
    EXPECT_EQ(countOps(), 0u);
    stream->listen();
    // A second listen(), and the next() after it, must join the run already started: the log may
    // show one request in the end, not two.
    stream->listen();
    test::runTask(stream->next());
    QTest::qWait(50);
    EXPECT_EQ(countOps(), 1u);
}

} // namespace
} // namespace qh::backend::graphql

namespace qh::backend::graphql {
namespace {

TEST_F(GraphqlClientTest, AListenerMayLetTheStreamGoFromItsSlot)
{
    first(remoteConfig(FetchPolicy::networkOnly)); // cached, so the first answer comes from the cache
    auto stream = state->client()->request(remoteConfig(FetchPolicy::cacheAndNetwork));
    int received = 0;
    QObject::connect(stream.get(), &ResponseStream::responseReceived, [&](const OperationResponse&) {
        ++received;
        // Drops the test's only reference while the stream is still emitting this signal, so the
        // stream may not rely on its holder to stay alive until the emit returns.
        stream.reset();
    });
    // Called after the connection is made, so that the cached answer cannot slip past the slot.
    stream->listen();
    EXPECT_TRUE(test::waitUntil([&] { return received == 1; }));
    QTest::qWait(300); // the network answer of the dropped stream goes nowhere
    EXPECT_EQ(received, 1);
}

} // namespace
} // namespace qh::backend::graphql

namespace qh::backend::graphql {
namespace {

TEST_F(GraphqlClientTest, CachedAnswersOutliveSignOutAndSignIn)
{
    first(remoteConfig(FetchPolicy::networkOnly));
    // Each change builds a new client, but the cache is a separate object handed to the client
    // state, so its entries stay through both.
    auth.set(AuthStateKind::loggedOut);
    auth.set(AuthStateKind::loggedInAnonymous);
    const auto answers = firstTwo(remoteConfig(std::nullopt));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].dataSource, DataSource::cache);
    EXPECT_EQ(answers[1].dataSource, DataSource::network);
}

} // namespace
} // namespace qh::backend::graphql

namespace qh::backend::graphql {
namespace {

// The container builds the client on the service's base URL and the cache in
// the run's GraphQL cache folder, and follows the auth state it is given.
TEST(GraphqlProvidersTest, TheContainerWiresEndpointCacheFolderAndAuthState)
{
    test::TempHome home;
    localservice::LocalService service(localservice::ServiceOptions{});
    service.start(0);
    // The added slash must not show up doubled: the endpoint expected below is the base URL plus
    // /graphql. The variable is set before the container builds the client.
    qputenv("QUORVEL_SERVICE_URL", (service.baseUrl() + QStringLiteral("/")).toUtf8());
    // Unsets the variable on each way out of the test, a throw included, so later tests in this
    // process do not inherit the address of a stopped service.
    struct Restore {
        ~Restore() { qunsetenv("QUORVEL_SERVICE_URL"); }
    } restore;

    core::ProviderContainer container;
    // Overrides go in before the first read, so that nothing is built on the real folders; the
    // roots given here all lie in the temporary home.
    container.overrideWith(core::foldersProvider, [&](core::Ref&) {
        return std::make_unique<core::Folders>(core::FolderRoots{home.path() / "support", home.path() / "cache",
                                                                 home.path() / "docs", home.path() / "systmp",
                                                                 home.path() / "config"});
    });
    container.overrideWith(authTokenSourceProvider, [&](core::Ref&) { return std::make_unique<FakeAuth>(); });

    auto state = container.read(gqlClientStateProvider);
    EXPECT_EQ(state->endpoint().toString(), service.baseUrl() + QStringLiteral("/graphql"));
    const auto box = container.read(storageRepositoryProvider)->graphqlCacheBox().file();
    // The box's file is graphql/graphql.sqlite below the cache folder, so two steps up lead back
    // to that folder.
    EXPECT_EQ(box.parent_path().parent_path(), container.read(core::foldersProvider)->graphqlCachePath());

    // The cast rests on the override above, which makes a FakeAuth.
    auto* auth = static_cast<FakeAuth*>(container.read(authTokenSourceProvider).get());
    auth->token = [&] {
        QNetworkAccessManager nam;
        auto call = [](QNetworkAccessManager* n, QUrl url) -> QCoro::Task<QByteArray> {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            std::unique_ptr<QNetworkReply> reply(n->post(req, QByteArrayLiteral("{\"returnSecureToken\":true}")));
            co_await reply.get();
            co_return reply->readAll();
        };
        const QByteArray answer = test::runTask(call(
            &nam, QUrl(service.baseUrl() + QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"))));
        return Json::parse(answer.begin(), answer.end()).value("idToken", std::string());
    }();

    const auto before = state->client();
    // The token is in place by now, and loggedIn is a state that sends it, so the rebuilt client
    // can make an authorised request.
    auth->set(AuthStateKind::loggedIn);
    EXPECT_NE(state->client(), before);

    OperationRequest r;
    r.document = kRemoteConfig;
    r.operationName = "GetRemoteConfigLatest";
    r.fetchPolicy = FetchPolicy::networkOnly;
    r.parseData = needsFields({"version", "created_at", "data"});
    r.responseTimeout = 5s;
    auto stream = state->client()->request(r);
    const OperationResponse answer = test::runTask(stream->next());
    EXPECT_FALSE(answer.hasErrors());
    // One request costs one token fetch; building and rebuilding the client cost none.
    EXPECT_EQ(auth->tokenCalls, 1);
    // Reads through the container's own cache, which shows that the client writes to that same
    // cache.
    EXPECT_TRUE(container.read(graphqlCacheProvider)->readQuery(r).has_value());
}

} // namespace
} // namespace qh::backend::graphql

/*
 * Runs the repositories and the GraphQL operations end to end against a service that the fixture
 * starts on setup. The fixture fetches an anonymous token, builds storage, cache and client state
 * on top of one another, and gives the repositories a callable that returns the current client.
 * The tests share signInAsCreator, which swaps the anonymous token for a creator's in the token
 * source that the client state reads. Responses arrive as streams; dataOf waits for the first
 * result and hands back plain JSON for the checks.
 */
#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/operations/login_token_ops.h"
#include "backend/graphql/operations/remote_config_ops.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "model/composable_peek.h"
#include "model/job.h"
#include "model/render_artifact.h"
#include "model/take.h"

#include "local_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <set>

namespace qh::backend::repositories {
namespace {

using core::Json;
using graphql::AuthStateKind;
using graphql::FetchPolicy;
using graphql::OperationResponse;
using namespace std::chrono_literals;

class TokenSource : public graphql::AuthTokenSource {
public:
    AuthStateKind state = AuthStateKind::loggedInAnonymous;
    std::string token;

    AuthStateKind authState() const override { return state; }
    // The temporary matters: QCoro may move from an lvalue given to co_return, which would empty
    // the member after the first request.
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
    void set(AuthStateKind s, std::string t)
    {
        // Token and state are both stored before the signal goes out, so a slot that reads them
        // back sees the new pair and never a mix.
        token = std::move(t);
        state = s;
        Q_EMIT authStateChanged();
    }
};

// Signs in as the demo creator through the QR-code operations, then runs the
// repositories against the local service.
class RepositoriesTest : public ::testing::Test {
protected:
    // Each step needs the one before it: the sign-up needs a running service, the cache needs the
    // box of an initialized storage, and the client state needs the token source, the service's
    // URL and the cache.
    void SetUp() override
    {
        service = std::make_unique<localservice::LocalService>(localservice::ServiceOptions{});
        service->start(0);
        auth.token = post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local", {{"returnSecureToken", true}})
                         .value("idToken", std::string());
        storage = std::make_unique<graphql::StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<graphql::NormalizedCache>(storage->graphqlCacheBox());
        state = std::make_unique<graphql::GqlClientState>(auth, QUrl(service->baseUrl() + QStringLiteral("/graphql")), cache);
        // Asks the state for its client on each use instead of keeping one, so repositories follow
        // along if the state replaces its client.
        client = [this] { return state->client(); };
    }

    // Releases in reverse order of construction: the state uses the cache, and the cache was built
    // over a box that belongs to the storage.
    void TearDown() override
    {
        state.reset();
        cache.reset();
        storage.reset();
    }

    // Blocks until the answer is in. The HTTP status is not looked at, and a body that is not JSON
    // gives a discarded value instead of an exception.
    Json post(const std::string& path, const Json& body)
    {
        // The coroutine captures nothing and takes its arguments by value, so they live in its own
        // frame and survive the suspension at co_await.
        auto call = [](QNetworkAccessManager* nam, QUrl url, QByteArray bytes) -> QCoro::Task<QByteArray> {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            std::unique_ptr<QNetworkReply> reply(nam->post(req, bytes));
            co_await reply.get();
            co_return reply->readAll();
        };
        const QByteArray answer = test::runTask(
            call(&nam, QUrl(service->baseUrl() + QString::fromStdString(path)), QByteArray::fromStdString(body.dump())));
        return Json::parse(answer.begin(), answer.end(), nullptr, false);
    }

    Json dataOf(const std::shared_ptr<graphql::ResponseStream>& stream)
    {
        const OperationResponse r = test::runTask(firstResult(stream), 15s);
        // The streamed text is evaluated only when the check fails, so a good response never
        // reaches front(). The check is not fatal: a response without data then comes back as null
        // JSON.
        EXPECT_FALSE(r.hasErrors()) << (r.linkError ? r.linkError->message : r.graphqlErrors->front().message);
        return r.data.value_or(Json());
    }

    // Creates a login token as the anonymous user, confirms it through the test hook, trades its
    // uid for a custom token and that one for an id token. If the last answer has no idToken, the
    // helper returns with the anonymous token still in place.
    void signInAsCreator()
    {
        const Json login = dataOf(send(client, graphql::ops::createLoginTokenRequest()));
        const auto token = graphql::ops::GCreateLoginTokenData::fromJson(login).createLoginToken;
        EXPECT_FALSE(token.verified);
        post("/_test/confirm-login", {{"token", token.token}, {"verified", true}});
        const Json custom = dataOf(send(client, graphql::ops::generateAuthTokenRequest(token.uid)));
        const std::string customToken = graphql::ops::GGenerateAuthTokenData::fromJson(custom).generateAuthToken.customFirebaseToken;
        const Json signedIn = post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local",
            {{"token", customToken}, {"returnSecureToken", true}});
        ASSERT_TRUE(signedIn.contains("idToken")) << signedIn.dump();
        auth.set(AuthStateKind::loggedIn, signedIn["idToken"].get<std::string>());
    }

    QNetworkAccessManager nam;
    test::TempHome home;
    std::unique_ptr<localservice::LocalService> service;
    TokenSource auth;
    std::unique_ptr<graphql::StorageRepository> storage;
    std::shared_ptr<graphql::NormalizedCache> cache;
    std::unique_ptr<graphql::GqlClientState> state;
    ClientSource client;
};

TEST_F(RepositoriesTest, RemoteConfigAndSignIn)
{
    const Json config = dataOf(send(client, graphql::ops::getRemoteConfigLatestRequest()));
    // The config's data field is itself JSON text inside the response, so it is parsed a second
    // time. This request runs before the sign-in, with the anonymous token.
    EXPECT_TRUE(Json::parse(graphql::ops::GGetRemoteConfigLatestData::fromJson(config).getRemoteConfigLatest.data).is_object());
    signInAsCreator();
}

TEST_F(RepositoriesTest, PagesThroughTheSceneFeed)
{
    signInAsCreator();
    ComposableRepositoryImpl repository(client);
    const ComposableFeedRequest request{.requestId = "scene-feed-global-null",
        .feedScope = schema::GFeedScope::owned,
        .composableTypes = {schema::GComposableTypeKey::SceneComposableType},
        .statusTypes = {schema::GComposableStatusType::PrivateComposableStatus}};
    std::set<std::string> seen;
    constexpr int pageSize = 2;
    // Index of the page being read, not a count. With three rows, page 0 at offset 0 gives two and
    // page 1 at offset 2 gives one, so the loop ends with pages at 1.
    int pages = 0;
    for (;; ++pages) {
        // Stops a feed that ignores the offset and would keep returning full pages.
        ASSERT_LT(pages, 20);
        const Json data = dataOf(repository.getFeed(request, pages * pageSize, pageSize, FetchPolicy::networkOnly));
        const Json& rows = data["getComposablesPeekFeed"];
        for (const Json& row : rows) {
            const auto peek = model::ComposablePeek::fromGql(row);
            EXPECT_TRUE(seen.insert(peek.uid).second) << peek.uid << " on two pages";
        }
        if (rows.size() < pageSize) {
            break;
        }
    }
    EXPECT_GE(seen.size(), 3U);
    EXPECT_GE(pages, 1);
    // A cached page comes back under its own request.
    const Json first = dataOf(repository.getFeed(request, 0, pageSize, FetchPolicy::cacheFirst));
    // The last page read above was shorter than pageSize, so a cache that mixed up offsets could
    // show here as a wrong size.
    EXPECT_EQ(first["getComposablesPeekFeed"].size(), static_cast<std::size_t>(pageSize));
}

TEST_F(RepositoriesTest, BatchDeleteExportAndProcessingJobs)
{
    signInAsCreator();
    TakeRepositoryImpl takes(client);
    RenderRepositoryIml renders(client);
    JobsRepository jobs(client);

    const Json jobsPage = dataOf(jobs.getFeed(kJobsFeedRequest, 0, 64, FetchPolicy::networkOnly));
    ASSERT_FALSE(jobsPage["getJobsFeed"].empty());
    std::string processingTake;
    for (const Json& item : jobsPage["getJobsFeed"]) {
        const model::Job job = model::Job::fromGql(item);
        // get() yields null for jobs of another kind; if several takes are listed, the last one is
        // kept.
        if (const auto* take = job.jobType.get<model::JobTypeTake>()) {
            processingTake = take->takeUid;
        }
    }
    ASSERT_FALSE(processingTake.empty());
    const Json processing = dataOf(jobs.getProcessingJobs(JobsQueryRequest({processingTake})));
    const Json& result = processing["getProcessingJobs"];
    // Naming one take narrows only take_jobs_to_query_result; the job list still has as many
    // entries as the feed page.
    EXPECT_EQ(result["processing_jobs"].size(), jobsPage["getJobsFeed"].size());
    ASSERT_EQ(result["take_jobs_to_query_result"].size(), 1U);
    EXPECT_TRUE(result["render_token_balance"].is_number_integer());
    const Json none = dataOf(jobs.getProcessingJobs(JobsQueryRequest()));
    EXPECT_TRUE(none["getProcessingJobs"]["take_jobs_to_query_result"].empty());

    const RenderFeedRequest renderFeed{.statusTypes = {schema::GRenderStatusType::DefaultRenderStatus},
        .renderTypes = {schema::GRenderTypeKey::StillRenderType, schema::GRenderTypeKey::VideoRenderType},
        .ordering = schema::GOrdering::descending};
    // Copied by value, because the object returned by dataOf is gone at the end of the statement.
    const Json renderRows = dataOf(renders.getFeed(renderFeed, 0, 64, FetchPolicy::networkOnly))["getRenderPeekFeed"];
    ASSERT_FALSE(renderRows.empty());
    const std::string renderUid = model::RenderPeek::fromGql(renderRows[0]).uid;
    const Json exported = dataOf(takes.batchExport(schema::GUidType::RenderUidType, {renderUid}));
    ASSERT_FALSE(exported["batchExportTake"]["artifacts"].empty());
    for (const Json& artifact : exported["batchExportTake"]["artifacts"]) {
        EXPECT_NO_THROW((void)model::RenderArtifact::fromGql(artifact));
    }

    const TakeFeedRequest takeFeed{.requestId = "scene-detail-all-null",
        .statusTypes = {schema::GTakeStatusType::DefaultTakeStatus},
        .takeTypes = {schema::GTakeTypeKey::StillARTakeType, schema::GTakeTypeKey::VideoARTakeType},
        .ordering = schema::GOrdering::descending};
    // Reads past the cache, so the second call shows what the service holds after the delete.
    auto takeUids = [&] {
        std::set<std::string> uids;
        const Json page = dataOf(takes.getFeed(takeFeed, 0, 64, FetchPolicy::networkOnly));
        for (const Json& row : page["getTakePeekFeed"]) {
            uids.insert(model::TakePeek::fromGql(row).uid);
        }
        return uids;
    };
    const auto before = takeUids();
    ASSERT_FALSE(before.empty());
    const std::string victim = *before.begin();
    const Json deleted = dataOf(takes.batchDelete(schema::GUidType::TakeUidType, {victim}));
    EXPECT_EQ(deleted["batchDeleteTake"]["takes_deleted"], Json::array({victim}));
    EXPECT_FALSE(takeUids().contains(victim));
}

// The limits at once, so the test waits about ten seconds rather than twenty-five.
TEST_F(RepositoriesTest, FeedsGiveUpAfterTenSecondsAndBatchesAfterFive)
{
    signInAsCreator();
    // Must follow the sign-in, whose GraphQL calls would otherwise use up the holds. The count of
    // three covers the batch, the feed and the query below.
    post("/_test/hold-next", {{"path", "/graphql"}, {"ms", 20000}, {"count", 3}});
    TakeRepositoryImpl takes(client);
    JobsRepository jobs(client);
    QElapsedTimer timer;
    timer.start();
    auto batch = takes.batchExport(schema::GUidType::RenderUidType, {"r-none"});
    auto feed = jobs.getFeed(kJobsFeedRequest, 0, 64, FetchPolicy::networkOnly);
    auto query = jobs.getProcessingJobs(JobsQueryRequest());
    // All three are started before the first wait, so their limits run side by side.
    batch->listen();
    feed->listen();
    query->listen();
    try {
        (void)test::runTask(firstResponse(batch), 20s);
        ADD_FAILURE() << "the batch export answered";
    } catch (const TimeoutException& e) {
        EXPECT_STREQ(e.what(), "A timeout occured");
    }
    const qint64 batchMs = timer.elapsed();
    EXPECT_GE(batchMs, 4500); // a coarse timer may fire up to 5 % early
    // A limit of ten seconds, even firing 5 % early at 9500 ms, would miss this bound, which tells
    // the batch limit from the feeds'.
    EXPECT_LT(batchMs, 9000);
    EXPECT_THROW((void)test::runTask(firstResponse(feed), 20s), TimeoutException);
    // The timer still counts from the common start, so this is the feed's whole wait. The upper
    // bound stays below the 20-second hold, so a late answer cannot pass for a timeout.
    EXPECT_GE(timer.elapsed(), 9000);
    EXPECT_LT(timer.elapsed(), 19000);
    // The processing-jobs query is a read with the feeds' limit.
    EXPECT_THROW((void)test::runTask(firstResponse(query), 20s), TimeoutException);
}

} // namespace
} // namespace qh::backend::repositories

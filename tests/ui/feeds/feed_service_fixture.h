/*
 * Builds a fresh stack for each test, each step resting on the one before: service, anonymous
 * token, storage, cache, client state, repository overrides. A feed's request goes from a
 * repository through the shared client source to the current client, while the post helper
 * bypasses all of that and talks plain HTTP to the service. SetUp ends by swapping the anonymous
 * token for a confirmed creator's, so a test body starts logged in.
 */
#pragma once
// The feeds against the local service: a creator signed in through the QR
// login, the real GraphQL client over loopback, the normalised cache in
// SQLite and the repositories in a provider container.

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/operations/login_token_ops.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/provider.h"

#include "local_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

namespace qh::ui::feeds::test {

class ServiceTokenSource final : public backend::graphql::AuthTokenSource {
public:
    backend::graphql::AuthStateKind state = backend::graphql::AuthStateKind::loggedInAnonymous;
    std::string token;

    backend::graphql::AuthStateKind authState() const override { return state; }
    QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
    // Both fields are written before the signal, so a slot that reads them back gets the new pair.
    void set(backend::graphql::AuthStateKind s, std::string t)
    {
        token = std::move(t);
        state = s;
        Q_EMIT authStateChanged();
    }
};

class FeedServiceTest : public ::testing::Test {
protected:
    // Rows added to the demo seed before the service starts.
    virtual int feedRows() const { return 150; }

    void SetUp() override
    {
        localservice::ServiceOptions options;
        // Read in SetUp and not in a constructor, so an override in a derived fixture takes
        // effect.
        options.feedRows = feedRows();
        service = std::make_unique<localservice::LocalService>(options);
        service->start(0);
        // Assigned without the signal, since the client state that takes this source is built
        // further down. An answer object without the key gives an empty token.
        auth.token = post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local", {{"returnSecureToken", true}})
                         .value("idToken", std::string());
        storage = std::make_unique<backend::graphql::StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        state = std::make_unique<backend::graphql::GqlClientState>(
            auth, QUrl(service->baseUrl() + QStringLiteral("/graphql")), cache);
        // Asks the state at the moment of each call, so the repositories hold no client of their
        // own.
        client = [this] { return state->client(); };
        container.overrideWith(backend::repositories::composableRepositoryProvider, [this](core::Ref&) {
            return std::make_unique<backend::repositories::ComposableRepositoryImpl>(client);
        });
        container.overrideWith(backend::repositories::takeRepositoryProvider, [this](core::Ref&) {
            return std::make_unique<backend::repositories::TakeRepositoryImpl>(client);
        });
        signInAsCreator();
    }

    void TearDown() override
    {
        // Reverse of the building order: the state was given the cache, and the cache a box of the
        // storage.
        state.reset();
        cache.reset();
        storage.reset();
    }

    core::Json post(const std::string& path, const core::Json& body)
    {
        // The lambda captures nothing: a coroutine's parameters are copied into its frame, but
        // captures would stay in the lambda object.
        auto call = [](QNetworkAccessManager* nam, QUrl url, QByteArray bytes) -> QCoro::Task<QByteArray> {
            QNetworkRequest req(url);
            req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
            std::unique_ptr<QNetworkReply> reply(nam->post(req, bytes));
            co_await reply.get();
            co_return reply->readAll();
        };
        const QByteArray answer = qh::test::runTask(
            call(&nam, QUrl(service->baseUrl() + QString::fromStdString(path)), QByteArray::fromStdString(body.dump())));
        // With exceptions off, an answer that is not JSON comes back as a discarded value instead
        // of throwing.
        return core::Json::parse(answer.begin(), answer.end(), nullptr, false);
    }

    // Waits up to 15 s for the first result. GraphQL errors fail the test but do not stop it, and
    // an answer without data becomes a null value.
    core::Json dataOf(const std::shared_ptr<backend::graphql::ResponseStream>& stream)
    {
        const backend::graphql::OperationResponse r =
            qh::test::runTask(backend::repositories::firstResult(stream), std::chrono::seconds(15));
        EXPECT_FALSE(r.hasErrors());
        return r.data.value_or(core::Json());
    }

    // Walks the QR login from both sides: ask for a login token, confirm it over the test route as
    // the phone would, trade its uid for a custom token, and trade that for an id token. Each step
    // needs the answer of the one before.
    void signInAsCreator()
    {
        namespace ops = backend::graphql::ops;
        const core::Json login = dataOf(backend::repositories::send(client, ops::createLoginTokenRequest()));
        const auto token = ops::GCreateLoginTokenData::fromJson(login).createLoginToken;
        post("/_test/confirm-login", {{"token", token.token}, {"verified", true}});
        const core::Json custom = dataOf(backend::repositories::send(client, ops::generateAuthTokenRequest(token.uid)));
        const std::string customToken = ops::GGenerateAuthTokenData::fromJson(custom).generateAuthToken.customFirebaseToken;
        const core::Json signedIn = post("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local",
                                         {{"token", customToken}, {"returnSecureToken", true}});
        // ASSERT leaves only this function, which is enough because SetUp calls it last.
        ASSERT_TRUE(signedIn.contains("idToken")) << signedIn.dump();
        auth.set(backend::graphql::AuthStateKind::loggedIn, signedIn["idToken"].get<std::string>());
    }

    QNetworkAccessManager nam;
    qh::test::TempHome home;
    std::unique_ptr<localservice::LocalService> service;
    ServiceTokenSource auth;
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> state;
    backend::repositories::ClientSource client;
    core::ProviderContainer container;
};

} // namespace qh::ui::feeds::test

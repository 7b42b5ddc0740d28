/*
 * SetUp builds a chain from the bottom up: the token, the storage in the temporary home, the cache
 * on the storage's box, the client on that cache, and last the repository override. A test that
 * reads takeRepositoryProvider gets a repository that asks the fixture for the client. TearDown
 * releases the chain from the client down.
 */
#pragma once
// The local service with the demo creator signed in, the real GraphQL client
// over loopback with its normalised cache in a temporary folder, and the take
// repository on that client in the test's container.

#include "backend/graphql/auth_token_source.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/repositories/repositories.h"
#include "core/provider.h"

#include "service_fixture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qh::media {

class CreatorGraphqlTest : public localservice::test::ServiceTest {
protected:
    class CreatorToken : public backend::graphql::AuthTokenSource {
    public:
        std::string token;
        backend::graphql::AuthStateKind authState() const override { return backend::graphql::AuthStateKind::loggedIn; }
        QCoro::Task<std::string> currentIdToken() override { co_return std::string(token); }
    };

    void SetUp() override
    {
        ServiceTest::SetUp();
        tokens.token = creatorIdToken();
        // A failure here ends SetUp with the pointers below still null; TearDown runs all the
        // same, and resetting a null pointer does nothing.
        ASSERT_FALSE(tokens.token.empty());
        storage = std::make_unique<backend::graphql::StorageRepository>();
        storage->initialize(home.path());
        cache = std::make_shared<backend::graphql::NormalizedCache>(storage->graphqlCacheBox());
        gql = std::make_unique<backend::graphql::GqlClientState>(
            tokens, QUrl(service->baseUrl() + QStringLiteral("/graphql")), cache);
        // The repository gets a getter instead of a client, so gql must be alive whenever that
        // getter is called.
        container.overrideWith(backend::repositories::takeRepositoryProvider,
                               [this](core::Ref&) -> std::unique_ptr<backend::repositories::TakeRepository> {
                                   return std::make_unique<backend::repositories::TakeRepositoryImpl>(
                                       [this] { return gql->client(); });
                               });
    }
    void TearDown() override
    {
        gql.reset();
        cache.reset();
        storage.reset();
        ServiceTest::TearDown();
    }

    // Declared before storage, so the folder outlives the storage opened in it.
    qh::test::TempHome home;
    CreatorToken tokens;
    std::unique_ptr<backend::graphql::StorageRepository> storage;
    std::shared_ptr<backend::graphql::NormalizedCache> cache;
    std::unique_ptr<backend::graphql::GqlClientState> gql;
    core::ProviderContainer container;
};

} // namespace qh::media

/*
 * Wires the GraphQL layer into the provider container, with later providers building on earlier
 * ones. The folder path initialises the repository, the repository's box backs the cache, and the
 * cache, the token source and the endpoint URL together make the client state. Dependencies that
 * must cause a rebuild are taken with ref.watch.
 */
#include "backend/graphql/graphql_providers.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/normalized_cache.h"
#include "backend/graphql/storage_repository.h"
#include "backend/rest/service_endpoint.h"
#include "core/files/folders_provider.h"

#include <QUrl>

#include <stdexcept>

namespace qh::backend::graphql {

QString graphqlEndpointUrl()
{
    QString base = serviceBaseUrl();
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QStringLiteral("/graphql");
}

QCoro::Task<std::string> NoSignInTokenSource::currentIdToken()
{
    throw std::runtime_error("nobody is signed in");
    // Never reached, but its presence makes this function a coroutine: the exception is stored in
    // the task and rethrown to whoever awaits it.
    co_return std::string{};
}

const core::Provider<AuthTokenSource> authTokenSourceProvider{
    "authTokenSourceProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<AuthTokenSource> { return std::make_unique<NoSignInTokenSource>(); }};

const core::Provider<StorageRepository> storageRepositoryProvider{
    "storageRepositoryProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        auto repository = std::make_unique<StorageRepository>();
        repository->initialize(ref.read(core::foldersProvider)->graphqlCachePath());
        return repository;
    }};

const core::Provider<NormalizedCache> graphqlCacheProvider{
    "graphqlCacheProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        // Watched, not read: the cache refers to the repository's box, which
        // stays open while the cache lives, and a new box means a new cache.
        auto repository = ref.watch(storageRepositoryProvider);
        return std::make_unique<NormalizedCache>(repository->graphqlCacheBox());
    }};

const core::Provider<GqlClientState> gqlClientStateProvider{
    "gqlClientStateProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        // The endpoint is computed once per build and is not watched, so a changed service URL
        // alone does not rebuild the client state.
        auto auth = ref.watch(authTokenSourceProvider);
        return std::make_unique<GqlClientState>(*auth, QUrl(graphqlEndpointUrl()), ref.watch(graphqlCacheProvider));
    }};

} // namespace qh::backend::graphql

/*
 * Points a test container's GraphQL layer at the local service by overriding its folders, token
 * source and client state.
 */
#include "app_test_support.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/normalized_cache.h"
#include "support/test_container.h"
#include "support/token_sources.h"

#include <QUrl>

namespace qh::test {

void useService(core::ProviderContainer& container, LocalServiceRun& service, const TempHome& home)
{
    useFolders(container, home);
    // The token and the endpoint are read once, here, and captured by value, so the factories
    // below work from copies and do not ask the service again. The service therefore has to be up
    // before this call.
    const std::string token = service.client().anonymousIdToken();
    container.overrideWith(backend::graphql::authTokenSourceProvider,
                           [token](core::Ref&) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                               return std::make_unique<FixedAuthTokenSource>(token);
                           });
    const QUrl endpoint(service.baseUrl() + QStringLiteral("/graphql"));
    container.overrideWith(backend::graphql::gqlClientStateProvider, [endpoint](core::Ref& ref) {
        auto auth = ref.watch(backend::graphql::authTokenSourceProvider);
        return std::make_unique<backend::graphql::GqlClientState>(*auth, endpoint,
                                                                  ref.watch(backend::graphql::graphqlCacheProvider));
    });
}

} // namespace qh::test

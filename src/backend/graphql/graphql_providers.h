#pragma once
// The GraphQL layer in the provider container: the auth state it follows,
// the persisted cache box in the GraphQL cache folder, the normalised cache
// over it and the client holder that is rebuilt at every auth-state change.

#include "backend/graphql/auth_token_source.h"
#include "core/provider.h"

#include <QString>

namespace qh::backend::graphql {

class GqlClientState;
class NormalizedCache;
class StorageRepository;

// "<service base URL>/graphql"; QUORVEL_SERVICE_URL moves it with the REST services.
QString graphqlEndpointUrl();

// Knows nobody: the state stays uninitialized and no token is sent. The
// sign-in library overrides the provider with the real auth state.
class NoSignInTokenSource final : public AuthTokenSource {
public:
    using AuthTokenSource::AuthTokenSource;
    AuthStateKind authState() const override { return AuthStateKind::uninitialized; }
    QCoro::Task<std::string> currentIdToken() override;
};

extern const core::Provider<AuthTokenSource> authTokenSourceProvider;
// Opened in Folders::graphqlCachePath(); throws BoxStoreError when it cannot be.
extern const core::Provider<StorageRepository> storageRepositoryProvider;
extern const core::Provider<NormalizedCache> graphqlCacheProvider;
extern const core::Provider<GqlClientState> gqlClientStateProvider;

} // namespace qh::backend::graphql

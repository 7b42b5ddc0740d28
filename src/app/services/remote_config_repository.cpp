/*
 * Builds the remote configuration query and sends it through whichever GraphQL client is current
 * at the moment of the call. The repository keeps only the container and a time limit, so it holds
 * nothing of an earlier client between calls. The provider of the account phase holder is defined
 * here too.
 */
#include "app/services/remote_config_repository.h"

#include "app/services/account_phase.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_client.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/operations/remote_config_ops.h"


namespace qh::app {

using backend::graphql::FetchPolicy;
using backend::graphql::OperationRequest;

const core::Provider<AccountPhaseHolder> accountPhaseProvider{
    "accountPhaseProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<AccountPhaseHolder>(); }};

OperationRequest remoteConfigRequest(FetchPolicy policy, std::chrono::milliseconds responseLimit)
{
    auto request = backend::graphql::ops::getRemoteConfigLatestRequest();
    request.fetchPolicy = policy;
    request.responseTimeout = responseLimit;
    return request.toOperationRequest();
}

RemoteConfigRepository::RemoteConfigRepository(core::ProviderContainer& container,
                                               std::chrono::milliseconds responseLimit)
    : m_container(&container), m_limit(responseLimit)
{
}

std::shared_ptr<backend::graphql::ResponseStream> RemoteConfigRepository::getLatestRemoteConfig(FetchPolicy policy)
{
    // The client is looked up on every call, so this repository, which is kept alive, follows a
    // client state that was replaced since the last request.
    auto client = m_container->read(backend::graphql::gqlClientStateProvider)->client();
    return client->request(remoteConfigRequest(policy, m_limit));
}

const core::Provider<RemoteConfigRepository> remoteConfigRepositoryProvider{
    "remoteConfigRepositoryProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<RemoteConfigRepository>(ref.container()); }};

} // namespace qh::app

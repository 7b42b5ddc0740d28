#include "app/services/remote_config_repository.h"

#include "app/services/account_phase.h"
#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_client.h"
#include "backend/graphql/graphql_providers.h"

#include <stdexcept>

namespace qh::app {

using backend::graphql::FetchPolicy;
using backend::graphql::OperationRequest;

const char* const kGetRemoteConfigLatest =
    "query GetRemoteConfigLatest { getRemoteConfigLatest { version created_at data } }";

const core::Provider<AccountPhaseHolder> accountPhaseProvider{
    "accountPhaseProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<AccountPhaseHolder>(); }};

OperationRequest remoteConfigRequest(FetchPolicy policy, std::chrono::milliseconds responseLimit)
{
    OperationRequest request;
    request.document = kGetRemoteConfigLatest;
    request.operationName = "GetRemoteConfigLatest";
    request.fetchPolicy = policy;
    request.responseTimeout = responseLimit;
    request.parseData = [](const core::Json& data) {
        const auto row = data.find("getRemoteConfigLatest");
        if (row == data.end() || !row->is_object()) {
            throw std::runtime_error("GetRemoteConfigLatest: getRemoteConfigLatest is missing");
        }
        const auto field = [&](const char* name) {
            auto it = row->find(name);
            if (it == row->end() || it->is_null()) {
                throw std::runtime_error(std::string("GetRemoteConfigLatest: ") + name + " is missing");
            }
            return *it;
        };
        if (!field("version").is_number_integer()) {
            throw std::runtime_error("GetRemoteConfigLatest: version is not an integer");
        }
        if (!field("created_at").is_string() || !field("data").is_string()) {
            throw std::runtime_error("GetRemoteConfigLatest: created_at and data must be texts");
        }
    };
    return request;
}

RemoteConfigRepository::RemoteConfigRepository(core::ProviderContainer& container,
                                               std::chrono::milliseconds responseLimit)
    : m_container(&container), m_limit(responseLimit)
{
}

std::shared_ptr<backend::graphql::ResponseStream> RemoteConfigRepository::getLatestRemoteConfig(FetchPolicy policy)
{
    auto client = m_container->read(backend::graphql::gqlClientStateProvider)->client();
    return client->request(remoteConfigRequest(policy, m_limit));
}

const core::Provider<RemoteConfigRepository> remoteConfigRepositoryProvider{
    "remoteConfigRepositoryProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<RemoteConfigRepository>(ref.container()); }};

} // namespace qh::app

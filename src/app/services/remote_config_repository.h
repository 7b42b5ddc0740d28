#pragma once
// The one GraphQL query of remote configuration, over the current client.

#include "backend/graphql/operation.h"
#include "core/provider.h"

#include <chrono>
#include <memory>

namespace qh::backend::graphql {
class ResponseStream;
}

namespace qh::app {

// The GetRemoteConfigLatest request with a policy; its data check is the
// operation's strict record reader.
backend::graphql::OperationRequest remoteConfigRequest(backend::graphql::FetchPolicy policy,
                                                       std::chrono::milliseconds responseLimit);

class RemoteConfigRepository {
public:
    // The container must outlive the repository.
    explicit RemoteConfigRepository(core::ProviderContainer& container,
                                    std::chrono::milliseconds responseLimit = std::chrono::seconds(10));

    // The stream of answers on the client of the current auth state. When
    // `responseLimit` passes without an answer the stream closes and its
    // next() throws the time-out.
    std::shared_ptr<backend::graphql::ResponseStream> getLatestRemoteConfig(backend::graphql::FetchPolicy policy);

private:
    core::ProviderContainer* m_container;
    std::chrono::milliseconds m_limit;
};

extern const core::Provider<RemoteConfigRepository> remoteConfigRepositoryProvider;

} // namespace qh::app

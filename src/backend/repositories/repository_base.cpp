/*
 * Supplies the repositories with the current client and reduces a response stream to a single
 * response, turning the stream's time limit error into a TimeoutException.
 */
#include "backend/repositories/repository_base.h"

#include "backend/graphql/gql_client_state.h"
#include "backend/graphql/graphql_providers.h"
#include "core/provider.h"

namespace qh::backend::repositories {

ClientSource clientSourceOf(core::ProviderContainer& container)
{
    // Captures the container by reference, so it must outlive every copy of the returned function.
    return [&container]() -> std::shared_ptr<graphql::GraphqlClient> {
        auto client = container.read(graphql::gqlClientStateProvider)->client();
        if (!client) {
            throw std::runtime_error("no GraphQL client");
        }
        return client;
    };
}

QCoro::Task<graphql::OperationResponse> firstResponse(std::shared_ptr<graphql::ResponseStream> stream)
{
    try {
        graphql::OperationResponse response = co_await stream->next();
        co_return response;
    } catch (const graphql::ResponseTimeout&) {
        throw TimeoutException();
    }
}

QCoro::Task<graphql::OperationResponse> firstResult(std::shared_ptr<graphql::ResponseStream> stream)
{
    try {
        while (true) {
            graphql::OperationResponse response = co_await stream->next();
            // A response with source none and no errors is skipped while the stream is open. Once
            // the stream is closed it is returned as it is, since no later one would come.
            if (response.dataSource != graphql::DataSource::none || response.hasErrors() || !stream->isOpen()) {
                co_return response;
            }
        }
    } catch (const graphql::ResponseTimeout&) {
        throw TimeoutException();
    }
}

} // namespace qh::backend::repositories

#pragma once
// Where the paging engine gets one page of a feed: the feed's repository,
// read afresh from its provider at every page, and the first response of the
// page's stream that has a data source.

#include "backend/graphql/graphql_client.h"
#include "backend/graphql/operation.h"
#include "backend/repositories/repository_base.h"
#include "core/provider.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qh::ui::feeds {

struct FeedPage {
    backend::graphql::OperationResponse response;
    // The request that produced the page; the rows of the page share it.
    std::shared_ptr<const backend::graphql::OperationRequest> request;
};

template<class Request>
class FeedPageSource {
public:
    virtual ~FeedPageSource() = default;
    // The first response with a data source, or the first failure. Throws
    // backend::repositories::TimeoutException when the feed's time limit passes.
    virtual QCoro::Task<FeedPage> fetch(Request request, std::int64_t skip, std::int64_t limit,
                                        backend::graphql::FetchPolicy fetchPolicy) = 0;
};

template<class Request>
class RepositoryPageSource final : public FeedPageSource<Request> {
public:
    using Repository = backend::repositories::RepositoryBase<Request>;
    using RepositorySource = std::function<std::shared_ptr<Repository>()>;

    explicit RepositoryPageSource(RepositorySource repository) : m_repository(std::move(repository)) { }

    // The container outlives every holder built on it.
    template<class Repo>
    RepositoryPageSource(core::ProviderContainer& container, const core::Provider<Repo>& provider)
        : m_repository([&container, &provider]() -> std::shared_ptr<Repository> { return container.read(provider); })
    {
    }

    QCoro::Task<FeedPage> fetch(Request request, std::int64_t skip, std::int64_t limit,
                                backend::graphql::FetchPolicy fetchPolicy) override
    {
        std::shared_ptr<Repository> repository = m_repository();
        std::shared_ptr<backend::graphql::ResponseStream> stream = repository->getFeed(request, skip, limit, fetchPolicy);
        auto sent = std::make_shared<const backend::graphql::OperationRequest>(stream->request());
        backend::graphql::OperationResponse response = co_await backend::repositories::firstResult(stream);
        co_return FeedPage{std::move(response), std::move(sent)};
    }

private:
    RepositorySource m_repository;
};

// The user text of a failed page response: no GraphQL error list (a link or
// network failure), the code of a backend error record in the first GraphQL
// error's message, or the unknown-error text.
std::string feedErrorText(const backend::graphql::OperationResponse& response);
// The two SEVERE lines that describe a failed response, without any URL query.
std::string describeGraphqlErrors(const backend::graphql::OperationResponse& response);
std::string describeLinkError(const backend::graphql::OperationResponse& response);

} // namespace qh::ui::feeds

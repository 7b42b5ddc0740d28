#pragma once
// What every repository is made of: the current GraphQL client, read afresh
// for each call (so a call after a sign-in change goes through the new
// client), the time limits of the feeds and of the batch operations, and the
// error a caller sees when a limit passes.

#include "backend/graphql/graphql_client.h"
#include "backend/repositories/feed_requests.h"

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace qh::core {
class ProviderContainer;
}

namespace qh::backend::repositories {

using ClientSource = std::function<std::shared_ptr<graphql::GraphqlClient>()>;

// The client of the container's GraphQL client holder; throws when there is
// none (the cache box could not be opened).
ClientSource clientSourceOf(core::ProviderContainer& container);

inline constexpr std::chrono::milliseconds kFeedTimeLimit{10000};
inline constexpr std::chrono::milliseconds kBatchTimeLimit{5000};

class TimeoutException : public std::runtime_error {
public:
    TimeoutException() : std::runtime_error("A timeout occured") { }
};

// The first response of a stream; a passed time limit is a TimeoutException.
QCoro::Task<graphql::OperationResponse> firstResponse(std::shared_ptr<graphql::ResponseStream> stream);

// The first response that carries a result (its data source is not none), or
// the first failure; a passed time limit is a TimeoutException.
QCoro::Task<graphql::OperationResponse> firstResult(std::shared_ptr<graphql::ResponseStream> stream);

// What the paging engine works against: one page of a feed at a time.
template <class R>
class RepositoryBase {
public:
    virtual ~RepositoryBase() = default;
    virtual std::shared_ptr<graphql::ResponseStream> getFeed(
        const R& request, std::int64_t skip, std::int64_t limit, graphql::FetchPolicy fetchPolicy) = 0;
};

// Sends a request record through the current client.
template <class Req>
std::shared_ptr<graphql::ResponseStream> send(const ClientSource& client, const Req& request)
{
    auto c = client();
    if (!c) {
        throw std::runtime_error("no GraphQL client");
    }
    return c->request(request.toOperationRequest());
}

} // namespace qh::backend::repositories

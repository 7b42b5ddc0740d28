#include "backend/graphql/operation.h"

namespace qh::backend::graphql {

const char* toString(FetchPolicy policy)
{
    switch (policy) {
    case FetchPolicy::cacheFirst:
        return "CacheFirst";
    case FetchPolicy::cacheAndNetwork:
        return "CacheAndNetwork";
    case FetchPolicy::networkOnly:
        return "NetworkOnly";
    case FetchPolicy::noCache:
        return "NoCache";
    }
    return "?";
}

const char* toString(DataSource source)
{
    switch (source) {
    case DataSource::none:
        return "None";
    case DataSource::cache:
        return "Cache";
    case DataSource::network:
        return "Link";
    }
    return "?";
}

FetchPolicy defaultFetchPolicy(OperationKind kind)
{
    return kind == OperationKind::mutation ? FetchPolicy::noCache : FetchPolicy::cacheAndNetwork;
}

std::string OperationRequest::streamKey() const
{
    if (requestId) {
        return "id:" + *requestId;
    }
    // Equal requests share a stream: the variables are compared with their
    // keys in a fixed order so that {a,b} and {b,a} are one request.
    const nlohmann::json canonical = nlohmann::json::parse(variables.dump());
    return std::string(kind == OperationKind::mutation ? "mutation:" : "query:") + operationName + ':'
           + canonical.dump() + ':' + toString(effectiveFetchPolicy()) + ':' + document;
}

ResponseTimeout::ResponseTimeout(std::chrono::milliseconds limit)
    : std::runtime_error("no GraphQL response within " + std::to_string(limit.count()) + " ms"), m_limit(limit)
{
}

} // namespace qh::backend::graphql

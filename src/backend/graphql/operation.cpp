/*
 * Supplies the names, defaults and keys behind the request and response values.
 * OperationRequest::streamKey combines them: it resolves the fetch policy through the operation
 * kind's default, then puts the policy's name into the key under which streams are shared.
 */
#include "backend/graphql/operation.h"

namespace qh::backend::graphql {

const char* toString(FetchPolicy policy)
{
    switch (policy) {
    case FetchPolicy::cacheFirst:
        return "cacheFirst";
    case FetchPolicy::cacheAndNetwork:
        return "cacheAndNetwork";
    case FetchPolicy::networkOnly:
        return "networkOnly";
    case FetchPolicy::noCache:
        return "noCache";
    }
    // Reached only by a value outside the enumerators. The names above are part of streamKey, so
    // each policy needs a distinct one.
    return "?";
}

const char* toString(DataSource source)
{
    switch (source) {
    case DataSource::none:
        return "none";
    case DataSource::cache:
        return "cache";
    case DataSource::network:
        return "network";
    }
    return "?";
}

FetchPolicy defaultFetchPolicy(OperationKind kind)
{
    return kind == OperationKind::mutation ? FetchPolicy::noCache : FetchPolicy::cacheAndNetwork;
}

std::string OperationRequest::streamKey() const
{
    // A given id replaces the whole comparison: requests with the same id share a stream even when
    // their documents or variables differ.
    if (requestId) {
        return "id:" + *requestId;
    }
    // Equal requests share a stream: the variables are compared with their
    // keys in a fixed order so that {a,b} and {b,a} are one request.
    const nlohmann::json canonical = nlohmann::json::parse(variables.dump());
    // The effective policy is used, so a query with no policy and one that sets cacheAndNetwork
    // explicitly get the same key. The timeout, parseData and executeOnListen do not take part.
    return std::string(kind == OperationKind::mutation ? "mutation:" : "query:") + operationName + ':'
           + canonical.dump() + ':' + toString(effectiveFetchPolicy()) + ':' + document;
}

std::optional<std::vector<std::string>> errorMessages(const OperationResponse& response)
{
    if (!response.graphqlErrors) {
        // Nothing means that there was no list; an empty list gives an empty vector instead.
        return std::nullopt;
    }
    std::vector<std::string> out;
    for (const auto& e : *response.graphqlErrors) {
        out.push_back(e.message);
    }
    return out;
}

ResponseTimeout::ResponseTimeout(std::chrono::milliseconds limit)
    : std::runtime_error("no GraphQL response within " + std::to_string(limit.count()) + " ms"), m_limit(limit)
{
}

} // namespace qh::backend::graphql

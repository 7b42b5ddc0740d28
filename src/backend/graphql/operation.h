#pragma once
// The values that travel through the GraphQL client: what a caller asks for
// (an operation request) and what it gets back (a stream of responses, each
// with its data, GraphQL errors, link failure and data source).

#include "core/json.h"

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::backend::graphql {

enum class OperationKind { query, mutation };

// How a request uses the normalised cache.
enum class FetchPolicy {
    cacheFirst,      // the cached result when there is one, else the network result (written)
    cacheAndNetwork, // the cached result when there is one, then the network result (written)
    networkOnly,     // only the network result, written into the cache
    noCache,         // only the network result, nothing written
};

// Where a response came from; `none` marks a response that carries only a failure.
enum class DataSource { none, cache, network };

const char* toString(FetchPolicy policy);
const char* toString(DataSource source);

// The default policy of each operation kind: cache and network for queries,
// no cache for mutations.
FetchPolicy defaultFetchPolicy(OperationKind kind);

struct OperationRequest {
    OperationKind kind = OperationKind::query;
    // The operation document; the client adds the __typename fields itself.
    std::string document;
    std::string operationName;
    // A JSON object; an empty object means the operation has no variables.
    core::Json variables = core::Json::object();
    // Unset: the default of the operation kind.
    std::optional<FetchPolicy> fetchPolicy;
    // Streams are shared by this id, or by the request itself when it has none.
    std::optional<std::string> requestId;
    // Run when the stream gets its first listener rather than at once.
    bool executeOnListen = true;
    // Checks that the answer's data forms the operation's response record and
    // throws when it does not (a required field missing, null or mistyped).
    // Unset: any JSON object is accepted.
    std::function<void(const core::Json& data)> parseData;
    // The longest wait for the next response of the stream; unset waits for ever.
    std::optional<std::chrono::milliseconds> responseTimeout;

    // The key under which equal requests share one stream.
    std::string streamKey() const;
    FetchPolicy effectiveFetchPolicy() const { return fetchPolicy.value_or(defaultFetchPolicy(kind)); }
};

// One entry of the "errors" list of a GraphQL answer.
struct GraphqlError {
    std::string message;
    // The whole error object as the service sent it (path, locations, errorType ...).
    core::Json raw;

    bool operator==(const GraphqlError& other) const { return message == other.message && raw == other.raw; }
};

// A failure below the GraphQL layer: no token, no connection, an HTTP status
// the link refuses, an answer that is no GraphQL answer, or data that does not
// form the operation's record.
struct LinkError {
    enum class Kind { token, network, server, parse, data };
    Kind kind = Kind::network;
    std::string message;
    std::optional<int> httpStatus;
    std::exception_ptr cause;
};

struct OperationResponse {
    std::optional<core::Json> data;
    // Unset when the answer had no "errors" list at all.
    std::optional<std::vector<GraphqlError>> graphqlErrors;
    std::optional<LinkError> linkError;
    DataSource dataSource = DataSource::none;

    // A response has errors when it carries a link failure or a non-empty
    // list of GraphQL errors.
    bool hasErrors() const { return linkError.has_value() || (graphqlErrors && !graphqlErrors->empty()); }
};

// The messages of a response's GraphQL error list, or nothing when it has no
// list (a link failure): what the user texts of backend errors read.
std::optional<std::vector<std::string>> errorMessages(const OperationResponse& response);

// Raised by a response stream when the caller's time limit passed without a
// response; the stream stays open and later responses still follow.
class ResponseTimeout : public std::runtime_error {
public:
    explicit ResponseTimeout(std::chrono::milliseconds limit);
    std::chrono::milliseconds limit() const { return m_limit; }

private:
    std::chrono::milliseconds m_limit;
};

} // namespace qh::backend::graphql

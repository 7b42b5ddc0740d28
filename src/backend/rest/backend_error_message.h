#pragma once
// The service's own error record and the one-line texts shown to the user for
// every backend failure (REST bodies and GraphQL error lists).
//
// None of the text functions throws: a body or message that does not decode
// falls through to the next rule.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::backend {

inline constexpr std::string_view kUnknownErrorText = "An unknown error occured.";
inline constexpr std::string_view kFailedToConnectText = "Failed to connect to Quorvel.";
inline constexpr std::string_view kInternalServerErrorText = "An internal server error occured.";
inline constexpr std::string_view kServerErrorText = "A server error occured.";

struct BackendErrorMessage {
    std::string message;
    std::int64_t code = 1;

    bool operator==(const BackendErrorMessage&) const = default;

    // Throws core::TypeError when "message" is missing or not a string, or
    // "code" is present and not a number.
    static BackendErrorMessage fromJson(const core::Json& j);
    core::Json toJson() const;
    // "BackendErrorMessage(message: <m>, code: <c>)"
    std::string toString() const;
};

// The user text of a record: the fixed text of its code, else "<message> (<code>)".
std::string getBackendErrorMessage(const BackendErrorMessage& error);

// A GraphQL response seen by the error texts: the messages of its error list,
// or nothing when the response has no error list (a transport failure).
using GraphqlErrorMessages = std::optional<std::vector<std::string>>;

// The first error message that decodes as a JSON record, in list order.
std::optional<BackendErrorMessage> getBackendError(const GraphqlErrorMessages& errors);

// The user text of a failed GraphQL response.
std::string getErrorMessage(const GraphqlErrorMessages& errors, std::string_view unknownError = kUnknownErrorText);

// The user text of the body of a failed REST answer: a JSON object, a string
// (possibly JSON text), or absent (no answer).
std::string getErrorMessage2(const std::optional<core::Json>& data, std::string_view unknownError = kUnknownErrorText);

} // namespace qh::backend

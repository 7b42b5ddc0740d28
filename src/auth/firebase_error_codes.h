#pragma once
// The one table from the provider's REST error messages to the codes of its
// client libraries ("INVALID_CUSTOM_TOKEN : detail" -> "invalid-custom-token").
// The sign-in screens show these codes ("Auth error: <code>"), so they read
// the same as on every other client of the provider.

#include <QByteArray>

#include <string>
#include <string_view>

namespace qh::auth::firebase_errors {

// No answer at all: refused connection, unknown host, time-out, broken reply.
inline constexpr std::string_view kNetworkRequestFailed = "network-request-failed";
// Anything the table does not know, and answers that do not read.
inline constexpr std::string_view kInternalError = "internal-error";
// An answer that came back after a sign-out or a newer sign-in had decided.
inline constexpr std::string_view kUserSignedOut = "user-signed-out";
// A token asked of a user whose provider instance is gone.
inline constexpr std::string_view kAppDeleted = "app-deleted";

// The client code of a REST error message. The message may carry a detail
// after " : " (it can quote the request, so it is never kept); the code is
// looked up in the table, and a code the table lacks is kInternalError.
std::string clientCode(std::string_view restMessage);

// The REST message of an error body {"error": {"code", "message", "errors"}};
// empty when the body is no such object.
std::string restMessageOf(const QByteArray& body);

} // namespace qh::auth::firebase_errors

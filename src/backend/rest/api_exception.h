#pragma once
// The failure of every REST call.

#include "core/json.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qh::backend {

// What went wrong underneath when no answer arrived.
enum class TransportFailure {
    none,           // an answer arrived
    timeout,        // connect, send or receive time limit
    connectionError,// refused, unreachable, closed before an answer
    other,          // TLS, protocol and other transport failures
};

class ApiException : public std::runtime_error {
public:
    ApiException(std::string message, int statusCode, std::optional<core::Json> data = std::nullopt,
                 TransportFailure error = TransportFailure::none, std::string errorText = {});

    const std::string& message() const { return m_message; }
    // The HTTP status; 0 when no answer was received.
    int statusCode() const { return m_statusCode; }
    // The decoded answer body when an answer was received.
    const std::optional<core::Json>& data() const { return m_data; }
    TransportFailure error() const { return m_error; }
    // The transport's own description of the failure (no URL query in it).
    const std::string& errorText() const { return m_errorText; }

    // Logs data, message, status code and error at SHOUT on "api_client" and
    // returns the user text: the service's own text when the body is its error
    // record, else the message.
    std::string toString() const;

private:
    std::string m_message;
    int m_statusCode;
    std::optional<core::Json> m_data;
    TransportFailure m_error;
    std::string m_errorText;
};

// The text a user is shown for a failure, on every screen, dialog and toast:
// an API failure gives the service's reason (toString()), any other exception
// its message. Either way a leading "Exception: " is dropped, and no URL
// query, token or e-mail is left in it.
std::string userTextOf(const std::exception& e);
// The same for a failure message kept in a state.
std::string userTextOf(std::string_view message);

} // namespace qh::backend

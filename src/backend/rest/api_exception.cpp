/*
 * Carries a failed call's message, status, body and transport error, and turns them into user
 * text. The constructor redacts the message and the error text once, so later readers get redacted
 * copies. userTextOf sends an ApiException through toString, which logs it and picks the text with
 * getErrorMessage2, then drops one leading prefix.
 */
#include "backend/rest/api_exception.h"

#include "backend/rest/backend_error_message.h"
#include "core/logger.h"
#include "core/redact.h"

QH_LOGGER("api_client");

namespace qh::backend {

namespace {

std::string errorName(TransportFailure e, const std::string& text)
{
    switch (e) {
    case TransportFailure::none:
        return "null";
    case TransportFailure::timeout:
    case TransportFailure::connectionError:
    case TransportFailure::other:
        return text.empty() ? std::string("transport failure") : text;
    }
    return "null";
}

} // namespace

ApiException::ApiException(std::string message, int statusCode, std::optional<core::Json> data, TransportFailure error,
                           std::string errorText)
    : std::runtime_error(core::redactSecrets(message))
    , m_message(core::redactSecrets(message))
    , m_statusCode(statusCode)
    , m_data(std::move(data))
    , m_error(error)
    , m_errorText(core::redactSecrets(errorText))
{
}

// Has a side effect: each call writes four log entries, so asking twice for the text of one
// failure logs it twice.
std::string ApiException::toString() const
{
    logger.shout("data: " + (m_data ? m_data->dump() : std::string("null")));
    logger.shout("message: " + m_message);
    logger.shout("statusCode: " + std::to_string(m_statusCode));
    logger.shout("error: " + errorName(m_error, m_errorText));
    return getErrorMessage2(m_data, m_message);
}

std::string userTextOf(std::string_view message)
{
    // Only one prefix goes: "Exception: Exception: x" becomes "Exception: x".
    constexpr std::string_view prefix = "Exception: ";
    if (message.starts_with(prefix)) {
        message.remove_prefix(prefix.size());
    }
    return core::redactSecrets(message);
}

std::string userTextOf(const std::exception& e)
{
    if (const auto* api = dynamic_cast<const ApiException*>(&e)) {
        return userTextOf(std::string_view(api->toString()));
    }
    return userTextOf(std::string_view(e.what()));
}

} // namespace qh::backend

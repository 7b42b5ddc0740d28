#pragma once
// Removes secrets from text that leaves the app's memory: log records,
// crash-report breadcrumbs and events, error and state texts.
//
// Replaced by a "<redacted...>" marker: the query of every URL (signed
// download URLs, the event-stream URL), Authorization and Cookie values,
// bearer tokens, JWT-shaped tokens, token and e-mail fields of JSON or
// key=value text, and e-mail addresses. Everything else is kept as it is.

#include <QString>

#include <string>
#include <string_view>

namespace qh::core {

std::string redactSecrets(std::string_view text);
QString redactSecrets(const QString& text);
inline std::string redactSecrets(const char* text)
{
    return redactSecrets(std::string_view(text));
}
inline std::string redactSecrets(const std::string& text)
{
    return redactSecrets(std::string_view(text));
}

} // namespace qh::core

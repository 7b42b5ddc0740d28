#pragma once
// Signed download and stream URLs carry their credentials in the query, so
// no text that can reach a log, a breadcrumb, a state text, the clipboard or
// the user ever carries a URL's query.

#include <string>
#include <string_view>

namespace qh::core {

inline constexpr std::string_view kRedactedQuery = "?<redacted>";

// "https://cdn/x.tar?Policy=..&Signature=.." -> "https://cdn/x.tar?<redacted>";
// a URL without a query stays as it is.
std::string redactUrlQuery(std::string_view url);

// The same for every http:// or https:// URL inside a free text (an error
// message that quotes a URL).
std::string redactUrlsInText(std::string_view text);

} // namespace qh::core

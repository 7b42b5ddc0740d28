#pragma once
// The query of a signed download or stream URL is its credential: text forms
// of records show the URL without it. Free texts go through redactSecrets
// (core/redact.h), which covers URLs inside them too.

#include <string>
#include <string_view>

namespace qh::core {

inline constexpr std::string_view kRedactedQuery = "?<redacted>";

// "https://cdn/x.tar?Policy=..&Signature=.." -> "https://cdn/x.tar?<redacted>";
// a URL without a query stays as it is.
std::string redactUrlQuery(std::string_view url);

} // namespace qh::core

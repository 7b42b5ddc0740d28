#pragma once
// Request headers of signed media streams.

#include <map>
#include <string>
#include <string_view>

namespace qh::core {

struct UrlHelpers {
    // The CDN signs a stream in its URL's query; the player must send the same
    // pairs back as "CloudFront-" cookies. Gives one "Cookie" header with
    // "CloudFront-<name>=<value>;" per name=value pair of the query (pairs of
    // another form, and pairs holding a CR, LF or NUL, are skipped; nothing is
    // decoded), or no header at all for a
    // URL without "?". The value is a credential: never log it.
    static std::map<std::string, std::string> getHeadersFromUrl(std::string_view url);
};

} // namespace qh::core

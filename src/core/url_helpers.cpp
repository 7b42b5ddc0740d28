#include "core/url_helpers.h"

#include <vector>

namespace qh::core {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace

std::map<std::string, std::string> UrlHelpers::getHeadersFromUrl(std::string_view url)
{
    const auto pieces = split(url, '?');
    if (pieces.size() < 2) {
        return {};
    }
    std::string cookie;
    for (const auto pair : split(pieces[1], '&')) {
        const auto parts = split(pair, '=');
        if (parts.size() != 2) {
            continue;
        }
        // A CR or LF would end the header line and start one of the URL's
        // choosing on every stream request; a NUL cuts the line short.
        if (pair.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
            continue;
        }
        cookie += "CloudFront-";
        cookie += parts[0];
        cookie += '=';
        cookie += parts[1];
        cookie += ';';
    }
    return {{"Cookie", cookie}};
}

} // namespace qh::core

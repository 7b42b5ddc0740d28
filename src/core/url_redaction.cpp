/*
 * Replaces everything from a URL's first "?" on with a fixed marker. redactUrlsInText copies a
 * text character by character until a scheme starts, then takes the run up to the next delimiter
 * as one URL. That run goes through redactUrlQuery, and the scan resumes at the delimiter.
 */
#include "core/url_redaction.h"

#include <cctype>

namespace qh::core {

std::string redactUrlQuery(std::string_view url)
{
    const auto q = url.find('?');
    if (q == std::string_view::npos) {
        return std::string(url);
    }
    std::string out(url.substr(0, q));
    out += kRedactedQuery;
    return out;
}

namespace {

bool startsWithScheme(std::string_view text, std::size_t at)
{
    auto matches = [&](std::string_view scheme) {
        // `at` must not lie beyond the end of the text, or this unsigned subtraction would wrap.
        if (text.size() - at < scheme.size()) {
            return false;
        }
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(text[at + i])) != scheme[i]) {
                return false;
            }
        }
        return true;
    };
    return matches("https://") || matches("http://");
}

bool endsUrl(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

} // namespace

std::string redactUrlsInText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!startsWithScheme(text, i)) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !endsUrl(text[end])) {
            ++end;
        }
        out += redactUrlQuery(text.substr(i, end - i));
        // A scheme holds no delimiter, so `end` is past `i` here and the loop moves on.
        i = end;
    }
    return out;
}

} // namespace qh::core

#include "core/url_redaction.h"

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

} // namespace qh::core

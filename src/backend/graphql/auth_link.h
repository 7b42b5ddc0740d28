#pragma once
// The link in front of the HTTP link: it puts the current ID token, as it is
// (no scheme word), into the "Authorization" header of every request for
// which the token getter yields one.

#include <QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qh::backend::graphql {

// Header names compare case-insensitively on the wire; the map keeps the
// spelling a caller used, so lookups go through setHeader().
using HeaderMap = std::map<std::string, std::string>;

// What travels down the chain of links for one request.
struct LinkRequest {
    std::string operationName;
    std::string document;
    std::string variablesJson;
    // The HTTP-headers context entry; unset when no link has set one.
    std::optional<HeaderMap> headers;
};

// Replaces any header of that name, whatever its spelling.
void setHeader(HeaderMap& headers, const std::string& name, const std::string& value);

class AuthLink {
public:
    using TokenGetter = std::function<QCoro::Task<std::optional<std::string>>()>;

    explicit AuthLink(TokenGetter getter) : m_getter(std::move(getter)) {}

    // Throws what the token getter throws.
    QCoro::Task<LinkRequest> transform(LinkRequest request) const;

private:
    TokenGetter m_getter;
};

} // namespace qh::backend::graphql

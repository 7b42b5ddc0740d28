#include "backend/graphql/auth_link.h"

#include <QString>

namespace qh::backend::graphql {

void setHeader(HeaderMap& headers, const std::string& name, const std::string& value)
{
    const QString wanted = QString::fromStdString(name);
    for (auto it = headers.begin(); it != headers.end();) {
        if (QString::fromStdString(it->first).compare(wanted, Qt::CaseInsensitive) == 0) {
            it = headers.erase(it);
        } else {
            ++it;
        }
    }
    headers[name] = value;
}

QCoro::Task<LinkRequest> AuthLink::transform(LinkRequest request) const
{
    // Copy the getter: the link may be dropped by a client rebuild while the
    // token is being fetched.
    const TokenGetter getter = m_getter;
    const std::optional<std::string> token = co_await getter();
    HeaderMap headers = request.headers.value_or(HeaderMap{});
    if (token) {
        setHeader(headers, "Authorization", *token);
    }
    request.headers = std::move(headers);
    co_return request;
}

} // namespace qh::backend::graphql

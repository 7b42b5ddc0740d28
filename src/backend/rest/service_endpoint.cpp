/*
 * Resolves the base URL and correlation id on demand and supplies the default token source, which
 * answers no token.
 */
#include "backend/rest/service_endpoint.h"

#include <QUuid>

#include <cstdlib>

namespace qh::backend {

QString serviceBaseUrl()
{
    // A variable set to an empty string counts as unset.
    if (const char* fromEnv = std::getenv("QUORVEL_SERVICE_URL"); fromEnv != nullptr && *fromEnv != '\0') {
        return QString::fromUtf8(fromEnv);
    }
    return QString::fromUtf8(kDefaultServiceUrl);
}

const QString& runCorrelationId()
{
    static const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return id;
}

QCoro::Task<std::optional<std::string>> NoUserTokenSource::idToken()
{
    co_return std::nullopt;
}

} // namespace qh::backend

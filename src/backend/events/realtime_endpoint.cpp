/*
 * Resolves the realtime base URL from the environment on each call, treating an empty variable as
 * unset.
 */
#include "backend/events/realtime_endpoint.h"

#include "backend/rest/service_endpoint.h"

#include <QByteArray>
#include <QtGlobal>

namespace qh::backend::events {

QString realtimeServiceUrl()
{
    const QByteArray configured = qgetenv("QUORVEL_REALTIME_URL");
    QString base = configured.isEmpty() ? serviceBaseUrl() : QString::fromUtf8(configured);
    // Several trailing slashes go, not just one.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

} // namespace qh::backend::events

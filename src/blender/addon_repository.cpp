/*
 * Picks the repository's base URL from the environment and decides which URLs add-ons may come
 * from.
 */
#include "blender/addon_repository.h"

#include <QHostAddress>

namespace qh::blender {

QString addonRepositoryBaseUrl()
{
    QString url = qEnvironmentVariable("QUORVEL_ADDON_REPOSITORY_URL");
    if (url.isEmpty()) {
        const QString service = qEnvironmentVariable("QUORVEL_SERVICE_URL");
        url = service.isEmpty() ? QString::fromUtf8(kDefaultAddonRepositoryUrl) : service + QStringLiteral("/addons");
    }
    // Callers append "/index.json", so a slash left here would be doubled.
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

bool isAllowedAddonUrl(const QUrl& url)
{
    // A URL carrying a user name or password is refused whatever its scheme.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) {
        return true;
    }
    if (scheme != QStringLiteral("http")) {
        return false;
    }
    if (url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    // Only literal addresses parse; no lookup is made, so other host names give a null address and
    // are refused.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

} // namespace qh::blender

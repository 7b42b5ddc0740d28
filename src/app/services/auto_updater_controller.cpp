/*
 * Compares the app's build number with the one in the update feed and starts the native updater
 * when the feed's is higher. Creating the provider spawns initialize(), which waits, fetches and
 * parses the JSON appcast, then configures the updater before asking it to check. Since the
 * controller may be destroyed while that coroutine is suspended, it works on local copies and
 * tests the alive guard before touching a member again.
 */
#include "app/services/auto_updater_controller.h"

#include "app/services/app_cast.h"
#include "app/services/native_updater.h"
#include "app/services/package_info_provider.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QCoroNetworkReply>

#include <stdexcept>

QH_LOGGER("auto_updater_controller");

namespace qh::app {

using namespace std::chrono_literals;

namespace {
// Drops trailing slashes so that the join has exactly one: a base ending in "/updates//" gives
// "/updates/windows/appcast.json".
QUrl feedPath(const QUrl& base, const char* path)
{
    QString text = base.toString();
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return QUrl(text + QString::fromUtf8(path));
}
} // namespace

AutoUpdaterController::AutoUpdaterController(core::ProviderContainer& container)
    : m_container(&container), m_network(std::make_shared<QNetworkAccessManager>())
{
}

AutoUpdaterController::~AutoUpdaterController()
{
    // Turns the guard held by a suspended initialize() false, so it returns instead of reading
    // m_container.
    m_alive.kill();
}

QCoro::Task<void> AutoUpdaterController::initialize()
{
    const auto alive = m_alive.guard();
    // The manager stays with this check even if the controller goes first.
    const auto network = m_network;
    logger.finer("initializing auto updater controller");
    auto clock = m_container->read(core::clockProvider);
    co_await clock->delay(2s);
    if (!alive) {
        co_return;
    }
    const core::PackageInfo info = *m_container->read(packageInfoProvider);
    logger.finer("packageVersion=" + info.version + " packageBuildNumber=" + info.buildNumber);

    const QUrl base = m_container->read(updateFeedProvider)->base;
    QNetworkRequest request(feedPath(base, "/windows/appcast.json"));
    // In milliseconds: a transfer that stalls for 30 s is aborted.
    request.setTransferTimeout(30000);
    // Qt wants a reply released through deleteLater() rather than a plain delete, as its signals
    // may still be on the stack.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network->get(request),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    if (!alive) {
        co_return;
    }
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the attribute is missing and toInt() gives 0, so the network error's
    // text stands in for the reason phrase.
    if (status != 200) {
        const QString phrase = status == 0 ? reply->errorString()
                                           : reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw std::runtime_error(core::redactSecrets("reasonPhrase=" + phrase.toStdString() +
                                                     " body=" + body.toStdString() +
                                                     " statusCode=" + std::to_string(status)));
    }
    const core::Json json = core::Json::parse(body.toStdString());
    const AppCast appCast = AppCast::fromJson(json);
    logger.finer("appCastData=" + appCast.toString());
    const std::int64_t feedBuild = parseBuildNumber(appCast.buildNumber);
    const std::int64_t ownBuild = parseBuildNumber(info.buildNumber);
    // Compared as integers, so 9 is older than 10, which a text comparison would reverse. Equal
    // builds count as up to date.
    if (ownBuild < feedBuild) {
        logger.info("update available!");
        // The last use of a member: the awaits below need only locals, so no further guard test
        // follows.
        auto updater = m_container->read(nativeUpdaterProvider);
        co_await updater->setFeedUrl(feedPath(base, "/windows/appcast.xml"));
        co_await updater->setScheduledCheckInterval(0s);
        co_await updater->checkForUpdates(false);
    } else {
        logger.finer("no update available packageBuildNumber=" + std::to_string(ownBuild) +
                     " appCastData.buildNumber=" + std::to_string(feedBuild));
    }
}

const core::Provider<AutoUpdaterController> autoUpdateControllerProvider{
    "autoUpdateControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        // initialize() keeps using this object after its first suspension; returning the
        // unique_ptr moves ownership but not the object's address.
        auto controller = std::make_unique<AutoUpdaterController>(ref.container());
        core::spawn(controller->initialize(), "update check", logger);
        return controller;
    }};

} // namespace qh::app

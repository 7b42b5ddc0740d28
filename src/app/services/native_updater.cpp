/*
 * Finds the update addresses and offers a newer build as a link instead of installing it. The
 * environment decides the feed and the page, which the two providers at the end hand out. An
 * UpdateNotice must get its feed through setFeedUrl() before checkForUpdates() runs; the check
 * downloads that feed, picks the newest version and passes it with the page to the presenter. It
 * compares nothing with the installed build, so the caller decides whether a check is due.
 */
#include "app/services/native_updater.h"

#include "backend/rest/service_endpoint.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/url_redaction.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>

#include <QCoroNetworkReply>

#include <stdexcept>

QH_LOGGER("update_notice");

namespace qh::app {

namespace {
constexpr auto kProductionFeed = "https://updates.quorvel.app";
} // namespace

QUrl updateFeedBaseUrl()
{
    // A variable set to an empty text counts as unset, here and in the functions below.
    const QString feed = qEnvironmentVariable("QUORVEL_UPDATE_FEED_URL");
    if (!feed.isEmpty()) {
        return QUrl(feed);
    }
    if (!qEnvironmentVariable("QUORVEL_SERVICE_URL").isEmpty()) {
        return QUrl(backend::serviceBaseUrl());
    }
    return QUrl(QString::fromUtf8(kProductionFeed));
}

// With only QUORVEL_UPDATE_FEED_URL set, that same address is also the page offered.
QUrl updateDownloadPageUrl()
{
    const QString page = qEnvironmentVariable("QUORVEL_UPDATE_DOWNLOAD_PAGE");
    return page.isEmpty() ? updateFeedBaseUrl() : QUrl(page);
}

UpdateNotice::UpdateNotice(QUrl downloadPage, Presenter present)
    : m_downloadPage(std::move(downloadPage)), m_present(present ? std::move(present) : Presenter(&showOffer)),
      m_network(std::make_unique<QNetworkAccessManager>())
{
}

UpdateNotice::~UpdateNotice() = default;

QCoro::Task<void> UpdateNotice::setFeedUrl(QUrl feed)
{
    m_feed = std::move(feed);
    co_return;
}

QCoro::Task<void> UpdateNotice::setScheduledCheckInterval(std::chrono::seconds)
{
    // The app asks for no scheduled checks, and this updater never schedules any.
    co_return;
}

// The argument is ignored: a background check shows the offer too. The notice must outlive the
// task, since members are used after the wait.
QCoro::Task<void> UpdateNotice::checkForUpdates(bool)
{
    QNetworkRequest request(m_feed);
    request.setTransferTimeout(30000);
    // The reply is released through the event loop, as Qt asks for, on the error paths as well.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(m_network->get(request),
                                                                    [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    // Stays 0 when no HTTP answer came, for instance after the 30-second timeout.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // The query is redacted because this text can end up in logs.
        throw std::runtime_error("the update feed " + core::redactUrlQuery(m_feed.toString().toStdString()) +
                                 " answered " + std::to_string(status) + ": " +
                                 reply->errorString().toStdString());
    }
    const auto version = newestFeedVersion(reply->readAll());
    if (!version) {
        logger.info("the update feed lists no build");
        co_return;
    }
    // Nothing is downloaded or run: the user gets the page to install from.
    logger.info("offering version " + version->toStdString());
    m_present(UpdateOffer{*version, m_downloadPage});
}

void UpdateNotice::showOffer(const UpdateOffer& offer)
{
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Update available"),
                                QStringLiteral("Quorvel Hub %1 is available.").arg(offer.version));
    // The box has no parent, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* open = box->addButton(QStringLiteral("Open download page"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    // open() returns at once and the offer is only a reference, so the click handler needs its own
    // copy of the page.
    const QUrl page = offer.downloadPage;
    QObject::connect(open, &QPushButton::clicked, box, [page] { QDesktopServices::openUrl(page); });
    box->open();
}

const core::Provider<UpdateFeed> updateFeedProvider{
    "updateFeedProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<UpdateFeed>(UpdateFeed{updateFeedBaseUrl()}); }};

const core::Provider<NativeUpdater> nativeUpdaterProvider{
    "nativeUpdaterProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<NativeUpdater> { return std::make_unique<UpdateNotice>(updateDownloadPageUrl()); }};

} // namespace qh::app

#pragma once
// The updater that takes over once the appcast says a newer build exists:
// it is given the XML feed and asked to check in the foreground.
//
// No updater here can verify what it would install, so the one the app uses
// (UpdateNotice) installs and runs nothing: it reads the newest version from
// the XML feed and offers the download page, which the user opens in the
// browser.

#include "core/provider.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace qh::app {

class NativeUpdater {
public:
    virtual ~NativeUpdater() = default;
    virtual QCoro::Task<void> setFeedUrl(QUrl feed) = 0;
    // Zero: no scheduled checks.
    virtual QCoro::Task<void> setScheduledCheckInterval(std::chrono::seconds interval) = 0;
    virtual QCoro::Task<void> checkForUpdates(bool inBackground) = 0;
};

// What the user is offered: the version and the page to get it from.
struct UpdateOffer {
    QString version;
    QUrl downloadPage;
    friend bool operator==(const UpdateOffer&, const UpdateOffer&) = default;
};

// The newest item of an XML appcast (by its build number), or nothing when
// the feed has no item. Throws core::FormatError for text that is not XML.
std::optional<QString> newestFeedVersion(const QByteArray& xml);

class UpdateNotice final : public NativeUpdater {
public:
    using Presenter = std::function<void(const UpdateOffer&)>;

    // `downloadPage`: the page offered to the user. `present` shows the offer
    // (the default shows a small message box with a button to the page).
    UpdateNotice(QUrl downloadPage, Presenter present = {});
    ~UpdateNotice() override;

    QCoro::Task<void> setFeedUrl(QUrl feed) override;
    QCoro::Task<void> setScheduledCheckInterval(std::chrono::seconds interval) override;
    // Fetches the XML feed and offers its newest version; throws when the
    // feed cannot be read.
    QCoro::Task<void> checkForUpdates(bool inBackground) override;

    static void showOffer(const UpdateOffer& offer);

private:
    QUrl m_feed;
    QUrl m_downloadPage;
    Presenter m_present;
    std::unique_ptr<QNetworkAccessManager> m_network;
};

// The update feed's base URL: QUORVEL_UPDATE_FEED_URL, else the service's
// own base URL when QUORVEL_SERVICE_URL is set, else the production feed.
QUrl updateFeedBaseUrl();
// The download page offered: QUORVEL_UPDATE_DOWNLOAD_PAGE, else the feed.
QUrl updateDownloadPageUrl();

struct UpdateFeed {
    QUrl base;
};

extern const core::Provider<UpdateFeed> updateFeedProvider;
extern const core::Provider<NativeUpdater> nativeUpdaterProvider;

} // namespace qh::app

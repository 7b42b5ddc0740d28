#pragma once
// Runs the local service in process on a free loopback port and talks to it
// over real HTTP.

#include "core/json.h"
#include "local_service.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>
#include <string>
#include <vector>

namespace qh::localservice::test {

using Json = qh::core::Json;

struct Reply {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QList<QNetworkReply::RawHeaderPair> headers;

    Json json() const { return Json::parse(body.begin(), body.end(), nullptr, false); }
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers) {
            if (k.compare(name, Qt::CaseInsensitive) == 0) {
                return v;
            }
        }
        return {};
    }
};

// One open event stream, collecting its frames as they arrive.
struct Stream {
    struct Frame {
        std::string event;
        std::string data;
    };
    QNetworkReply* reply = nullptr;
    QByteArray pending;
    std::vector<Frame> frames;

    // Envelopes of named frames of the given type.
    std::vector<Json> events(const std::string& type) const;
    size_t heartbeats() const;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QUrl url(const QString& pathAndQuery) const;
    Reply send(const QByteArray& method, const QUrl& url, const QByteArray& body = {},
               const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});
    Reply post(const QString& path, const Json& body, const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});
    Reply get(const QUrl& url, const std::vector<std::pair<QByteArray, QByteArray>>& headers = {});
    Reply graphql(const std::string& operation, const Json& variables, const std::string& rawToken);
    Reply rest(const QString& path, const Json& body, const std::string& idToken, const QString& correlationId = {});

    std::unique_ptr<Stream> openStream(const Json& subscriptions);
    bool waitForEvent(Stream& stream, const std::string& type, size_t count = 1, int ms = 5000);

    std::string anonymousIdToken();
    // Runs the whole QR-code sign-in and returns the demo creator's ID token.
    std::string creatorIdToken();
    // Exchanges a confirmed login token for the ID token of the account it
    // was confirmed for.
    std::string signedInIdToken(const std::string& anonIdToken, const Json& login);

    ServiceOptions options;
    std::unique_ptr<LocalService> service;
    std::unique_ptr<QNetworkAccessManager> nam;
    std::vector<std::unique_ptr<Stream>> streams;
};

} // namespace qh::localservice::test

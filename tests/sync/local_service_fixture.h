#pragma once
// The local service in-process and the demo scene versions as the REST
// detail call answers them (with fresh signed URLs).

#include "backend/rest/service_clients.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "core/json.h"
#include "local_service.h"
#include "model/composable_version.h"
#include "support/run_task.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace qh::test {

class StaticTokenSource final : public backend::IdTokenSource {
public:
    explicit StaticTokenSource(std::string token) : m_token(std::move(token)) {}
    QCoro::Task<std::optional<std::string>> idToken() override
    {
        std::optional<std::string> copy = m_token;
        co_return copy;
    }

private:
    std::string m_token;
};

class DemoService {
public:
    explicit DemoService(localservice::ServiceOptions options = {})
        : service(std::make_unique<localservice::LocalService>(std::move(options)))
    {
        service->start(0);
    }

    core::Json send(const QString& path, const core::Json& body, const QByteArray& authorization = {})
    {
        QNetworkRequest request(QUrl(service->baseUrl() + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        if (!authorization.isEmpty()) {
            request.setRawHeader("Authorization", authorization);
        }
        QNetworkReply* reply = nam.post(request, QByteArray::fromStdString(body.dump()));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10)));
        const QByteArray bytes = reply->readAll();
        reply->deleteLater();
        return core::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
    }

    // The QR sign-in played through: an ID token of the demo creator.
    std::string creatorIdToken()
    {
        const core::Json anon =
            send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"), {{"returnSecureToken", true}});
        const QByteArray raw = QByteArray::fromStdString(anon.value("idToken", std::string()));
        auto gql = [&](const std::string& op, const core::Json& vars) {
            return send(QStringLiteral("/graphql"),
                        {{"query", "mutation " + op + " { __typename }"}, {"operationName", op}, {"variables", vars}}, raw);
        };
        const core::Json login = gql("CreateLoginToken", core::Json::object())["data"]["createLoginToken"];
        send(QStringLiteral("/_test/confirm-login"), {{"token", login["token"]}});
        const core::Json auth = gql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}});
        const core::Json signIn =
            send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local"),
                 {{"token", auth["data"]["generateAuthToken"]["custom_firebase_token"]}, {"returnSecureToken", true}});
        return signIn.value("idToken", std::string());
    }

    model::ComposableVersion version(std::int64_t id)
    {
        if (!client) {
            client = std::make_unique<backend::ComposableApiClient>(
                service->baseUrl(), backend::runCorrelationId(), std::make_shared<StaticTokenSource>(creatorIdToken()),
                std::make_shared<core::SystemClock>());
        }
        return runTask(client->getComposableVersionV2(id), std::chrono::seconds(20));
    }

    QNetworkAccessManager nam;
    std::unique_ptr<localservice::LocalService> service;
    std::unique_ptr<backend::ComposableApiClient> client;
};

} // namespace qh::test

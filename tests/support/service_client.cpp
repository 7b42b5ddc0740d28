/*
 * Drives the local service over HTTP and makes each call blocking: send() starts a request on the
 * client's own network manager and waits for the reply, and the log, most hooks and the sign-in
 * helpers are built on it. patch() posts for itself because it has to check the status code, which
 * send() does not hand back. LocalServiceRun starts the service first and only then builds a
 * client from the address the service reports.
 */
#include "support/service_client.h"

#include "local_service.h"
#include "support/run_task.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <gtest/gtest.h>

namespace qh::test {

ServiceClient::ServiceClient(QString baseUrl) : m_baseUrl(std::move(baseUrl)) {}

core::Json ServiceClient::send(const QString& path, const core::Json& body, const QByteArray& method,
                               const QByteArray& authorization)
{
    QNetworkRequest request(QUrl(m_baseUrl + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    if (!authorization.isEmpty()) {
        request.setRawHeader("Authorization", authorization);
    }
    // A GET goes out with an empty payload; the null JSON that get() passes would otherwise be
    // dumped as the text "null".
    const QByteArray payload = method == "GET" ? QByteArray() : QByteArray::fromStdString(body.dump());
    QNetworkReply* reply = m_network.sendCustomRequest(request, method, payload);
    // A timeout marks the test as failed but does not stop it, so the code below still runs and
    // reads whatever has arrived.
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10))) << path.toStdString();
    const QByteArray bytes = reply->readAll();
    reply->deleteLater();
    // With exceptions turned off, an empty or plain-text answer becomes a discarded value instead
    // of a throw. The HTTP status plays no part: an error answer with a JSON body is returned like
    // any other.
    return core::Json::parse(bytes.begin(), bytes.end(), nullptr, false);
}

void ServiceClient::hook(const char* name, const core::Json& body)
{
    send(QStringLiteral("/_test/") + QString::fromUtf8(name), body);
}

void ServiceClient::failNext(const std::string& path, int status, int count, const std::string& body)
{
    core::Json rule = {{"path", path}, {"status", status}, {"count", count}};
    // Without a body both keys stay out of the rule, so no content type is sent for a text that is
    // not there.
    if (!body.empty()) {
        rule["body"] = body;
        rule["content_type"] = "text/plain";
    }
    hook("fail-next", rule);
}

void ServiceClient::holdNext(const std::string& path, int ms, int count)
{
    hook("hold-next", {{"path", path}, {"ms", ms}, {"count", count}});
}

void ServiceClient::patch(const std::string& kind, std::int64_t id, const core::Json& diff)
{
    QNetworkRequest request(QUrl(m_baseUrl + QStringLiteral("/_test/patch")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    const core::Json body = {{"kind", kind}, {"id", id}, {"diff", diff}};
    QNetworkReply* reply = m_network.post(request, QByteArray::fromStdString(body.dump()));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }, std::chrono::seconds(10))) << "patch " << kind;
    // The text after << is evaluated only when the check fails, so the reply's body is read just
    // for the failure message.
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 204)
        << "patch " << kind << " " << id << ": " << reply->readAll().toStdString();
    reply->deleteLater();
}

core::Json ServiceClient::requests()
{
    const core::Json log = get(QStringLiteral("/_test/requests"));
    // Takes the log as a bare array or as an object holding it under "requests"; an object without
    // that key counts as an empty log.
    return log.is_array() ? log : log.value("requests", core::Json::array());
}

int ServiceClient::requestsTo(const std::string& path)
{
    const bool prefix = !path.empty() && path.back() == '*';
    const std::string stem = prefix ? path.substr(0, path.size() - 1) : path;
    int n = 0;
    for (const auto& r : requests()) {
        const auto p = r.value("path", std::string());
        n += (prefix ? p.starts_with(stem) : p == path) ? 1 : 0;
    }
    return n;
}

std::string ServiceClient::anonymousIdToken()
{
    const core::Json anon = send(QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=local"),
                                 {{"returnSecureToken", true}});
    return anon.value("idToken", std::string());
}

std::string ServiceClient::creatorIdToken()
{
    const QByteArray raw = QByteArray::fromStdString(anonymousIdToken());
    // Both mutations carry the same anonymous token, sent as the whole header value with no scheme
    // in front.
    auto gql = [&](const std::string& op, const core::Json& vars) {
        return send(QStringLiteral("/graphql"),
                    {{"query", "mutation " + op + " { __typename }"}, {"operationName", op}, {"variables", vars}},
                    "POST",
                    raw);
    };
    // The order is fixed: the login's token is confirmed through the hook before its uid is
    // exchanged for a custom token, which the last call turns into an ID token.
    const core::Json login = gql("CreateLoginToken", core::Json::object())["data"]["createLoginToken"];
    hook("confirm-login", {{"token", login["token"]}});
    const core::Json auth = gql("GenerateAuthToken", {{"generate_in", {{"uid", login["uid"]}}}});
    const core::Json signedIn = send(
        QStringLiteral("/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=local"),
        {{"token", auth["data"]["generateAuthToken"]["custom_firebase_token"]}, {"returnSecureToken", true}});
    return signedIn.value("idToken", std::string());
}

LocalServiceRun::LocalServiceRun() : LocalServiceRun(localservice::ServiceOptions{}) {}

LocalServiceRun::LocalServiceRun(localservice::ServiceOptions options)
    : m_service(std::make_unique<localservice::LocalService>(std::move(options)))
{
    // Port 0 lets the system pick a free port, so baseUrl() is of use to the client only after
    // this call.
    m_service->start(0);
    m_client = std::make_unique<ServiceClient>(m_service->baseUrl());
}

// Defined here because the header only declares LocalService, and unique_ptr needs the full type
// to delete it. The client, declared last, goes before the service.
LocalServiceRun::~LocalServiceRun() = default;

QString LocalServiceRun::baseUrl() const
{
    return m_service->baseUrl();
}

} // namespace qh::test

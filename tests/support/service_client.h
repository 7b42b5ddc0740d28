#pragma once
// The local service as tests drive it: run in process on a free loopback
// port, with blocking calls of its HTTP surface and its test hooks.

#include "core/json.h"

#include <QNetworkAccessManager>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

namespace qh::localservice {
class LocalService;
struct ServiceOptions;
} // namespace qh::localservice

namespace qh::test {

class ServiceClient {
public:
    explicit ServiceClient(QString baseUrl);

    const QString& baseUrl() const { return m_baseUrl; }

    // One request, waited for (10 s); the answer's JSON, or a discarded value.
    core::Json send(const QString& path, const core::Json& body, const QByteArray& method = "POST",
                    const QByteArray& authorization = {});
    core::Json get(const QString& path) { return send(path, core::Json(), "GET"); }

    // POST /_test/<name>.
    void hook(const char* name, const core::Json& body);
    void failNext(const std::string& path, int status, int count, const std::string& body = {});
    void holdNext(const std::string& path, int ms, int count = 1);
    // POST /_test/patch: the record of `kind` (creator, workspace, composable,
    // version, take, render) changed elsewhere. Fails the test unless the
    // service took it.
    void patch(const std::string& kind, std::int64_t id, const core::Json& diff);

    // The request log (GET /_test/requests) as an array, and how many of its
    // requests went to `path` (a path ending in '*' is a prefix).
    core::Json requests();
    int requestsTo(const std::string& path);

    std::string anonymousIdToken();
    // The QR-code sign-in played through: an ID token of the demo creator.
    std::string creatorIdToken();

private:
    QString m_baseUrl;
    QNetworkAccessManager m_network;
};

class LocalServiceRun {
public:
    LocalServiceRun();
    explicit LocalServiceRun(localservice::ServiceOptions options);
    ~LocalServiceRun();

    QString baseUrl() const;
    localservice::LocalService& service() { return *m_service; }
    ServiceClient& client() { return *m_client; }

private:
    std::unique_ptr<localservice::LocalService> m_service;
    std::unique_ptr<ServiceClient> m_client;
};

} // namespace qh::test

#pragma once
// Shared pieces of the shell services' tests: captured log lines, a provider
// container on temporary folders, and the local service with its hooks.

#include "backend/graphql/auth_token_source.h"
#include "core/files/folders.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/provider.h"

#include "local_service.h"
#include "support/temp_home.h"

#include <QNetworkAccessManager>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qh::test {

// Every record of one logger while it lives; safe from worker threads.
class LogCapture {
public:
    explicit LogCapture(std::string loggerName);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<core::LogRecord> records() const;
    bool contains(core::LogLevel level, const std::string& text) const;
    std::size_t count() const;

private:
    std::string m_name;
    std::uint64_t m_id;
    mutable std::mutex m_mutex;
    std::vector<core::LogRecord> m_records;
    core::LogLevel m_previousLevel;
};

// A token source that is signed in anonymously with a real token of the local service.
class FixedTokenSource : public backend::graphql::AuthTokenSource {
public:
    explicit FixedTokenSource(std::string token) : m_token(std::move(token)) {}
    backend::graphql::AuthStateKind authState() const override
    {
        return backend::graphql::AuthStateKind::loggedInAnonymous;
    }
    QCoro::Task<std::string> currentIdToken() override;

private:
    std::string m_token;
};

// Folders whose roots are subfolders of a temporary home.
std::unique_ptr<core::Folders> makeFolders(const TempHome& home);

// The local service on a free port, with blocking calls of its test hooks.
class ServiceHarness {
public:
    ServiceHarness();
    ~ServiceHarness();

    QString baseUrl() const;
    core::Json post(const QString& path, const core::Json& body);
    core::Json get(const QString& path);
    std::string anonymousToken();
    void failNext(const std::string& path, int status, int count, const std::string& body = {});

private:
    QNetworkAccessManager m_network;
    std::unique_ptr<localservice::LocalService> m_service;
};

// Overrides the folders, the auth token and the GraphQL client state so that
// the container's GraphQL layer talks to the service and caches in `home`.
void useService(core::ProviderContainer& container, ServiceHarness& service, const TempHome& home);

} // namespace qh::test

#pragma once
// The transport under every REST client: POST only, JSON bodies, the bearer
// ID token and fixed query parameters on every request, time limits, retries
// of transient failures and one failure type (ApiException).

#include "backend/rest/retry_policy.h"
#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace qh::core {
class Clock;
}

namespace qh::backend {

// An accepted answer (status 200..299). The body is the decoded JSON when the
// answer is JSON, else its text as a JSON string, else null when empty.
struct ApiResponse {
    int status = 0;
    core::Json body;
};

class ApiClient {
public:
    // Called before every attempt; no value means no Authorization header.
    // A getter that throws counts as no value.
    using TokenGetter = std::function<QCoro::Task<std::optional<std::string>>()>;

    struct Options {
        std::chrono::milliseconds timeLimit = retry::kTimeLimit;
    };

    // `clock` times the waits between retries and must outlive the client.
    ApiClient(QString baseUrl, std::vector<std::pair<QString, QString>> queryParameters, TokenGetter tokenGetter,
              core::Clock& clock, Options options);
    ApiClient(QString baseUrl, std::vector<std::pair<QString, QString>> queryParameters, TokenGetter tokenGetter,
              core::Clock& clock);
    virtual ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QString& baseUrl() const { return m_baseUrl; }

    // POSTs `body` (none when absent) to baseUrl + path. Throws ApiException
    // for every transport failure and every answer outside 200..299.
    QCoro::Task<ApiResponse> post(QString path, std::optional<core::Json> body, retry::CallKind kind);

    // Work on the body of an accepted answer that is decoded on a worker (a
    // large one), run there right after the decoding; it may take the body
    // (leaving null) so that it is not freed on the calling thread either.
    // It must be safe on any thread, and must not throw.
    using OnWorker = std::function<void(core::Json& body)>;
    QCoro::Task<ApiResponse> post(QString path, std::optional<core::Json> body, retry::CallKind kind,
                                  OnWorker onWorker);

    // post, then the converter on the body; a converter that throws becomes
    // ApiException "Failed to convert response data to type <typeName>".
    template<typename T, typename Convert>
    QCoro::Task<T> postAs(QString path, std::optional<core::Json> body, retry::CallKind kind, std::string typeName,
                          Convert convert);

    // The body of an accepted answer as a JSON object; any other body throws
    // core::TypeError (a conversion failure, not an ApiException).
    QCoro::Task<core::Json> postForMap(QString path, std::optional<core::Json> body, retry::CallKind kind);

private:
    struct Attempt;
    QCoro::Task<Attempt> attempt(const QString& path, const std::optional<core::Json>& body, retry::CallKind kind,
                                 const OnWorker& onWorker);
    [[noreturn]] static void throwConversionFailure(const std::string& typeName, const ApiResponse& response,
                                                    const std::string& what);

    QString m_baseUrl;
    std::vector<std::pair<QString, QString>> m_queryParameters;
    TokenGetter m_tokenGetter;
    core::Clock& m_clock;
    Options m_options;
    // Reads share kept-alive connections. Calls that change data go through
    // their own manager and close their connection after the answer, so none
    // is ever sent on a reused connection that the server may already have
    // closed (where the network layer would resend it by itself).
    std::unique_ptr<QNetworkAccessManager> m_reads;
    std::unique_ptr<QNetworkAccessManager> m_mutations;
};

// A large answer is converted where it was decoded, on the worker; a
// failed conversion keeps the body for the failure's text.
template<typename T, typename Convert>
QCoro::Task<T> ApiClient::postAs(QString path, std::optional<core::Json> body, retry::CallKind kind, std::string typeName,
                                 Convert convert)
{
    struct Converted {
        std::optional<T> value;
        std::optional<std::string> failure;
    };
    auto converted = std::make_shared<Converted>();
    OnWorker onWorker = [converted, convert](core::Json& answer) {
        try {
            converted->value.emplace(convert(answer));
            answer = core::Json();
        } catch (const std::exception& e) {
            converted->failure = e.what();
        }
    };
    ApiResponse response = co_await post(std::move(path), std::move(body), kind, std::move(onWorker));
    if (converted->value) {
        co_return std::move(*converted->value);
    }
    if (converted->failure) {
        throwConversionFailure(typeName, response, *converted->failure);
    }
    std::optional<T> out;
    try {
        out.emplace(convert(response.body));
    } catch (const std::exception& e) {
        throwConversionFailure(typeName, response, e.what());
    }
    co_return std::move(*out);
}

} // namespace qh::backend

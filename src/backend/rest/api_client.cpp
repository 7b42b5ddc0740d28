/*
 * Posts JSON to a REST server and turns the outcome into an ApiResponse or a thrown ApiException.
 * attempt performs one request and reports it in an Attempt; post then returns it, throws it, or
 * waits and tries again. Reads and mutations use separate network managers, and a mutation's
 * connection is not kept for reuse. retry::shouldRetry decides from the call kind, the failure
 * kind and any status whether a failure may be tried again. Large JSON answers are decoded on a
 * worker.
 */
#include "backend/rest/api_client.h"

#include "backend/rest/api_exception.h"
#include "backend/rest/single_send_body.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/redact.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

QH_LOGGER("api_client");

namespace qh::backend {

namespace {

constexpr const char* kTimeoutText = "Connection timeout. Please check your internet connection.";
constexpr const char* kNoConnectionText = "No internet connection. Please check your network.";
// Below this a JSON answer is decoded in place: the hop to a worker would cost
// the serving thread more than the decoding. An answer converted into its
// record there as well pays for the hop from a smaller size (a composable's
// detail, about 1 KiB, costs the serving thread several hops' worth).
constexpr qsizetype kWorkerDecodeBytes = 2048;
constexpr qsizetype kWorkerConvertBytes = 512;

// notSent is kept for errors raised before a connection exists, when the server cannot have seen
// the request; with those grouped as connection it may have. The difference matters for a
// mutation, which could run twice if sent again.
retry::Failure classify(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::OperationCanceledError: // our transfer time limit aborts this way
    case QNetworkReply::TimeoutError:
        return retry::Failure::timeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return retry::Failure::notSent;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
        return retry::Failure::connection;
    default:
        return retry::Failure::other;
    }
}

bool looksLikeJson(const QNetworkReply& reply)
{
    const QByteArray type = reply.header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    return type.contains("json");
}

// JSON when the answer says so; text otherwise (and for an error answer whose
// JSON is broken, so the text still reaches the error texts).
std::optional<core::Json> decodeBody(const QByteArray& bytes, bool json, bool strict, std::string* formatError)
{
    if (bytes.isEmpty()) {
        return core::Json();
    }
    if (json) {
        try {
            return core::Json::parse(bytes.begin(), bytes.end());
        } catch (const core::Json::parse_error& e) {
            // strict is set for 2xx answers. A body of {"a": fails with a format error on 200, but
            // on 500 it falls through and comes back as a JSON string of those five characters.
            if (strict) {
                *formatError = std::string("FormatException: ") + e.what();
                return std::nullopt;
            }
        }
    }
    return core::Json(bytes.toStdString());
}

} // namespace

// One try's outcome: either response or failure is set, never both, and post relies on that when
// it dereferences failure. retry has a meaning only beside failure.
struct ApiClient::Attempt {
    std::optional<ApiResponse> response;
    std::optional<ApiException> failure;
    bool retry = false;
};

ApiClient::ApiClient(QString baseUrl, std::vector<std::pair<QString, QString>> queryParameters, TokenGetter tokenGetter,
                     core::Clock& clock)
    : ApiClient(std::move(baseUrl), std::move(queryParameters), std::move(tokenGetter), clock, Options{})
{
}

ApiClient::ApiClient(QString baseUrl, std::vector<std::pair<QString, QString>> queryParameters, TokenGetter tokenGetter,
                     core::Clock& clock, Options options)
    : m_baseUrl(std::move(baseUrl))
    , m_queryParameters(std::move(queryParameters))
    , m_tokenGetter(std::move(tokenGetter))
    , m_clock(clock)
    , m_options(options)
    , m_reads(std::make_unique<QNetworkAccessManager>())
    , m_mutations(std::make_unique<QNetworkAccessManager>())
{
    // The path is later appended as it is, so it must start with a slash: a base ending in api//
    // is cut to api, and /takes then gives api/takes.
    while (m_baseUrl.endsWith(QLatin1Char('/'))) {
        m_baseUrl.chop(1);
    }
    for (QNetworkAccessManager* nam : {m_reads.get(), m_mutations.get()}) {
        // With redirects not followed, a 3xx answer reaches attempt as an ordinary status outside
        // 200 to 299 and becomes a failure.
        nam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        nam->setTransferTimeout(int(m_options.timeLimit.count()));
    }
}

ApiClient::~ApiClient() = default;

QCoro::Task<ApiResponse> ApiClient::post(QString path, std::optional<core::Json> body, retry::CallKind kind)
{
    return post(std::move(path), std::move(body), kind, OnWorker{});
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, std::optional<core::Json> body, retry::CallKind kind,
                                         OnWorker onWorker)
{
    for (std::size_t retriesDone = 0;; ++retriesDone) {
        Attempt result = co_await attempt(path, body, kind, onWorker);
        if (result.response) {
            co_return std::move(*result.response);
        }
        // retriesDone indexes the next wait: if kWaits held two waits, failed tries 1 and 2 would
        // each be followed by a wait and a failed try 3 would be thrown.
        if (!result.retry || retriesDone >= retry::kWaits.size()) {
            throw std::move(*result.failure);
        }
        co_await m_clock.delay(retry::kWaits[retriesDone]);
    }
}

QCoro::Task<ApiClient::Attempt> ApiClient::attempt(const QString& path, const std::optional<core::Json>& body,
                                                   retry::CallKind kind, const OnWorker& onWorker)
{
    std::optional<std::string> token;
    try {
        // The copy keeps the getter's captures alive while its coroutine is suspended. The token
        // is asked for on every try, so a retry can carry a newer one.
        auto getToken = m_tokenGetter;
        if (getToken) {
            token = co_await getToken();
        }
    } catch (...) {
        token.reset(); // sent without Authorization, as with nobody signed in
    }

    QUrl url(m_baseUrl + path);
    // Starts from any query already in path, which setQuery would otherwise replace.
    QUrlQuery query(url);
    for (const auto& [key, value] : m_queryParameters) {
        query.addQueryItem(key, value);
    }
    url.setQuery(query);

    const bool mutation = kind == retry::CallKind::mutation;
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_options.timeLimit.count()));
    // Mutations stay on HTTP/1.1 and close their connection, so none is sent over an idle
    // connection the server may have just dropped.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, !mutation);
    if (mutation) {
        request.setRawHeader("Connection", "close");
    }
    QByteArray payload;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        payload = QByteArray::fromStdString(body->dump());
    }
    if (token && !token->empty()) {
        request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(*token));
    }

    QNetworkReply* reply = nullptr;
    if (mutation) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* device = new SingleSendBody(payload);
        reply = m_mutations->sendCustomRequest(request, "POST", device);
        // sendCustomRequest does not take over the device, and the body must last as long as the
        // reply reads it; as the reply's child it is deleted with it.
        device->setParent(reply);
    } else {
        reply = m_reads->sendCustomRequest(request, "POST", payload);
    }
    co_await qCoro(reply).waitForFinished();
    // Code after the await runs inside the reply's finished signal.
    reply->deleteLater();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    const QByteArray bytes = reply->readAll();
    Attempt out;

    // No status code means no HTTP answer came, so the exception carries status 0 and no body.
    if (!statusAttr.isValid()) {
        const retry::Failure failure = classify(error);
        std::string message;
        TransportFailure kindOfError = TransportFailure::other;
        if (failure == retry::Failure::timeout) {
            message = kTimeoutText;
            kindOfError = TransportFailure::timeout;
        } else if (failure == retry::Failure::notSent || failure == retry::Failure::connection) {
            message = kNoConnectionText;
            kindOfError = TransportFailure::connectionError;
        } else {
            message = reply->errorString().toStdString();
        }
        out.failure.emplace(message, 0, std::nullopt, kindOfError, reply->errorString().toStdString());
        out.retry = retry::shouldRetry(kind, failure, std::nullopt);
        co_return out;
    }

    const int status = statusAttr.toInt();
    const bool accepted = status >= 200 && status <= 299;
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    std::string formatError;
    std::optional<core::Json> decoded;
    // onWorker runs only in this branch, and only for an accepted answer that decoded. A 600 byte
    // JSON answer goes to the worker when onWorker is given and is decoded in place without one;
    // at 400 bytes onWorker is never called, so callers must manage without it.
    if (looksLikeJson(*reply) && bytes.size() >= (onWorker ? kWorkerConvertBytes : kWorkerDecodeBytes)) {
        // A large answer is decoded on a worker, away from the thread that
        // serves the windows and the add-ons.
        auto decode = [bytes, accepted, onWorker] {
            std::string error;
            std::optional<core::Json> out = decodeBody(bytes, true, accepted, &error);
            if (out && accepted && onWorker) {
                onWorker(*out);
            }
            return std::make_pair(std::move(out), std::move(error));
        };
        // The reply may be gone after this await, since deleteLater takes effect once the event
        // loop runs. Status, reason and bytes were copied out before it.
        auto [value, error] = co_await core::runOnWorker(std::move(decode));
        decoded = std::move(value);
        formatError = std::move(error);
    } else {
        decoded = decodeBody(bytes, looksLikeJson(*reply), accepted, &formatError);
    }
    if (!decoded) {
        out.failure.emplace(formatError, status, core::Json(bytes.toStdString()), TransportFailure::none);
        out.retry = retry::shouldRetry(kind, retry::Failure::format, status);
        co_return out;
    }
    if (accepted) {
        out.response = ApiResponse{status, std::move(*decoded)};
        co_return out;
    }
    // Gives Not Found (404), or Unknown error (404) when no reason phrase came, as over HTTP/2,
    // which has none.
    const std::string message = reason.isEmpty() ? "Unknown error (" + std::to_string(status) + ")"
                                                 : reason.toStdString() + " (" + std::to_string(status) + ")";
    out.failure.emplace(message, status, std::move(decoded), TransportFailure::none);
    out.retry = retry::shouldRetry(kind, retry::Failure::badResponse, status);
    co_return out;
}

QCoro::Task<core::Json> ApiClient::postForMap(QString path, std::optional<core::Json> body, retry::CallKind kind)
{
    ApiResponse response = co_await post(std::move(path), std::move(body), kind);
    // An empty answer was decoded to JSON null and so ends here too. This TypeError comes after
    // post has returned, so it is not retried.
    if (!response.body.is_object()) {
        throw core::TypeError("the answer is not a JSON object");
    }
    co_return std::move(response.body);
}

void ApiClient::throwConversionFailure(const std::string& typeName, const ApiResponse& response, const std::string& what)
{
    // The detail goes to the log through redactSecrets; the exception's message names only the
    // type, with status and body beside it.
    logger.severe(core::redactSecrets(what));
    throw ApiException("Failed to convert response data to type " + typeName, response.status, response.body);
}

} // namespace qh::backend

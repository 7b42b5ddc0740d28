#pragma once
// The last link: one HTTP POST of the standard GraphQL body
// {"query", "operationName", "variables"} to the endpoint.

#include "backend/graphql/auth_link.h"
#include "backend/graphql/operation.h"
#include "core/json.h"

#include <QPointer>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace qh::backend::graphql {

// Raised by the links; the client turns it into a response's link error.
class LinkFailure : public std::runtime_error {
public:
    LinkFailure(LinkError::Kind kind, const std::string& message, std::optional<int> httpStatus = std::nullopt)
        : std::runtime_error(message), m_kind(kind), m_status(httpStatus)
    {
    }
    LinkError::Kind kind() const { return m_kind; }
    std::optional<int> httpStatus() const { return m_status; }

private:
    LinkError::Kind m_kind;
    std::optional<int> m_status;
};

struct HttpAnswer {
    core::Json data; // JSON null when the answer had none
    std::optional<std::vector<GraphqlError>> errors;
};

// Reads the body of an answer: a JSON object with "data", "errors" or both.
// Throws LinkFailure (parse) otherwise.
HttpAnswer parseGraphqlAnswer(const QByteArray& body);

std::string requestBody(const LinkRequest& request);

class HttpLink {
public:
    // Every request holds its manager until its reply is done, so a client
    // rebuilt (or a holder disposed) while a request runs frees nothing under
    // it. Mutations go through `mutations`, each on a connection of its own.
    HttpLink(std::shared_ptr<QNetworkAccessManager> manager, std::shared_ptr<QNetworkAccessManager> mutations,
             QUrl endpoint)
        : m_manager(std::move(manager)), m_mutations(std::move(mutations)), m_endpoint(std::move(endpoint))
    {
    }

    const QUrl& endpoint() const { return m_endpoint; }

    // `started` receives the reply as soon as it exists, so that the caller
    // can abort it. Throws LinkFailure.
    QCoro::Task<HttpAnswer> send(LinkRequest request, std::function<void(QNetworkReply*)> started = {}) const;

private:
    std::shared_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<QNetworkAccessManager> m_mutations;
    QUrl m_endpoint;
};

} // namespace qh::backend::graphql

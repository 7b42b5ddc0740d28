/*
 * Posts one GraphQL operation as JSON and turns the reply into data and errors. HttpLink::send
 * serialises the request with requestBody, uses isMutation to choose between two network managers,
 * waits for the reply and hands a 2xx body to parseGraphqlAnswer. Errors listed in a well-formed
 * answer are returned as values, while a missing HTTP answer, a refused status or a malformed body
 * is thrown as a LinkFailure with its own kind.
 */
#include "backend/graphql/http_link.h"

#include "backend/rest/single_send_body.h"

#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoroNetworkReply>

#include <memory>

namespace qh::backend::graphql {

namespace {

bool isMutation(const std::string& document)
{
    // For "\n mutation X" the start is 2 and the eight characters from there match. A blank
    // document gives npos and counts as no mutation.
    const std::size_t start = document.find_first_not_of(" \t\r\n");
    return start != std::string::npos && document.compare(start, 8, "mutation") == 0;
}

} // namespace

std::string requestBody(const LinkRequest& request)
{
    core::Json body = core::Json::object();
    body["query"] = request.document;
    body["operationName"] = request.operationName;
    // The variables arrive as JSON text and are parsed here so that they nest as an object;
    // assigned directly they would be sent as one quoted string.
    body["variables"] = core::Json::parse(request.variablesJson);
    return body.dump();
}

HttpAnswer parseGraphqlAnswer(const QByteArray& body)
{
    // The final false turns parse exceptions off: malformed text yields a discarded value, which
    // is not an object, so it ends in the same parse failure as a valid non-object such as [1].
    const core::Json json = core::Json::parse(body.begin(), body.end(), nullptr, false);
    if (!json.is_object()) {
        throw LinkFailure(LinkError::Kind::parse, "the GraphQL answer is not a JSON object");
    }
    HttpAnswer answer;
    answer.data = json.contains("data") ? json["data"] : core::Json();
    if (!answer.data.is_null() && !answer.data.is_object()) {
        throw LinkFailure(LinkError::Kind::parse, "the \"data\" of a GraphQL answer must be an object");
    }
    // A null list counts as a missing one and leaves the errors unset, whereas an empty list sets
    // them to an empty vector.
    if (json.contains("errors") && !json["errors"].is_null()) {
        const core::Json& list = json["errors"];
        if (!list.is_array()) {
            throw LinkFailure(LinkError::Kind::parse, "the \"errors\" of a GraphQL answer must be a list");
        }
        std::vector<GraphqlError> errors;
        for (const auto& e : list) {
            if (!e.is_object() || !e.contains("message") || !e["message"].is_string()) {
                throw LinkFailure(LinkError::Kind::parse, "a GraphQL error needs a text \"message\"");
            }
            errors.push_back({e["message"].get<std::string>(), e});
        }
        answer.errors = std::move(errors);
    }
    if (answer.data.is_null() && !answer.errors) {
        throw LinkFailure(LinkError::Kind::server, "the GraphQL answer has neither data nor errors");
    }
    return answer;
}

QCoro::Task<HttpAnswer> HttpLink::send(LinkRequest request, std::function<void(QNetworkReply*)> started) const
{
    QNetworkRequest http(m_endpoint);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    http.setRawHeader("Accept", "application/json");
    if (request.headers) {
        // Applied after the defaults above, so a request header named Accept or Content-Type
        // replaces the default value.
        for (const auto& [name, value] : *request.headers) {
            http.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
        }
    }
    const QByteArray body = QByteArray::fromStdString(requestBody(request));
    // Deleted later, never inside its own finished signal (where the
    // coroutine resumes).
    // A mutation goes on a connection of its own ("Connection: close" ends
    // each one after its answer), never on a kept-alive one the server may
    // already have closed, and is never sent twice. Its manager lives as
    // long as the link: one destroyed at the end of this coroutine would go
    // inside its reply's own finished signal.
    const bool mutation = isMutation(request.document);
    // This local copy keeps the manager alive across the wait. Nothing after the co_await reads a
    // member of the link.
    const std::shared_ptr<QNetworkAccessManager> manager = mutation ? m_mutations : m_manager;
    if (mutation) {
        http.setRawHeader("Connection", "close");
        // With upload buffering turned off Qt cannot measure the body itself, so its length has to
        // be given here.
        http.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        http.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    }
    auto* single = mutation ? new SingleSendBody(body) : nullptr;
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        single ? manager->post(http, single) : manager->post(http, body), [](QNetworkReply* r) { r->deleteLater(); });
    // Qt reads the body from this device while the request runs, so the device must live as long
    // as the reply; as its child it is deleted together with it.
    if (single) {
        single->setParent(reply.get());
    }
    if (started) {
        started(reply.get());
    }
    co_await reply.get();

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived. A 404 or 500 also sets a reply error in Qt, but
    // it has a status and so is reported below as a server failure with its number.
    if (!statusAttr.isValid()) {
        throw LinkFailure(LinkError::Kind::network,
                          "GraphQL request failed: " + reply->errorString().toStdString());
    }
    const int status = statusAttr.toInt();
    const QByteArray answerBody = reply->readAll();
    if (status < 200 || status >= 300) {
        throw LinkFailure(LinkError::Kind::server, "GraphQL endpoint answered HTTP " + std::to_string(status), status);
    }
    co_return parseGraphqlAnswer(answerBody);
}

} // namespace qh::backend::graphql

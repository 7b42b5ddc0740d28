/*
 * Builds the JSON messages of the add-on's side and the HTTP requests that carry them, and judges
 * the replies. A body from one of the message builders goes into post(), whose result is ready to
 * be written to a socket. A reply is checked by plainText() or jsonReply(), which share frame()
 * for the connection and length checks and return the problems in words; an empty list means the
 * reply passed. Nothing here keeps state or touches the network.
 */
#include "bridge_requests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qh::fakeblender {

namespace {

// Gives the text as a JSON string with its quotes, so the templates below have none around their
// placeholders. The text a"b becomes the array ["a\"b"], and cutting the first and last byte
// leaves "a\"b".
QString quoted(const QString& text)
{
    // A one-element array gives JSON's own escaping of the text.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Wraps data, which must already be valid JSON, in the envelope the messages share. The three
// values go in with one arg() call, so a %1 inside data is left as it is and not filled in again.
QByteArray message(const char* family, const char* key, const QString& data)
{
    return QStringLiteral("{\"jdi_key\":\"%1\",\"event\":{\"key\":\"%2\",\"data\":%3}}")
        .arg(QLatin1String(family), QLatin1String(key), data)
        .toUtf8();
}

QStringList frame(const HttpReply& reply)
{
    // Without a connection or a whole reply the length checks would say nothing useful, so this
    // one problem is returned alone.
    if (!reply.connected) {
        return {QStringLiteral("no connection: ") + reply.error};
    }
    if (!reply.complete) {
        return {QStringLiteral("no whole reply: ") + reply.error};
    }
    QStringList problems;
    if (!reply.hasContentLength) {
        problems.append(reply.chunked ? QStringLiteral("the reply is chunked, without a Content-Length")
                                      : QStringLiteral("the reply has no Content-Length"));
    } else if (reply.headerCount("Content-Length") != 1) {
        problems.append(
            QStringLiteral("the reply has %1 Content-Length headers").arg(reply.headerCount("Content-Length")));
    }
    return problems;
}

} // namespace

// Given to plainText() as the body, these are compared byte for byte, so a change of one letter
// changes which replies pass.
const QByteArray BridgeRequests::kUnknownConnection = "unknown connection, try reconnecting";
const QByteArray BridgeRequests::kUnknownError = "Unknown error occured during handling of the request";
const QByteArray BridgeRequests::kAlive = "QUORVEL_IS_ALIVE";

QByteArray BridgeRequests::connectionRequest(const QString& composableUid, const QString& connectionId,
                                             qint64 pluginPort)
{
    return message(
        "ConnectionJdi",
        "connection_request",
        QStringLiteral("{\"software_platform\":{},\"composable_uid\":%1,\"connection_id\":%2,\"plugin_port\":%3}")
            .arg(quoted(composableUid), quoted(connectionId))
            .arg(pluginPort));
}

QByteArray BridgeRequests::heartbeatRequest(const QString& connectionId)
{
    return message(
        "ConnectionJdi", "heartbeat_request", QStringLiteral("{\"connection_id\":%1}").arg(quoted(connectionId)));
}

QByteArray BridgeRequests::infoRequest(const QString& composableUid, const QString& versionUid)
{
    return message("ComposableJdi",
                   "composable_info_request",
                   QStringLiteral("{\"composable_uid\":%1,\"composable_version_uid\":%2}")
                       .arg(quoted(composableUid), quoted(versionUid)));
}

QByteArray BridgeRequests::saveRequest(const QString& composableUid, const QString& blendFilePath)
{
    return message("ComposableJdi",
                   "composable_save_request",
                   QStringLiteral("{\"composable_uid\":%1,\"blend_file_path\":%2}")
                       .arg(quoted(composableUid), quoted(blendFilePath)));
}

QByteArray BridgeRequests::takeFeedRequest(const QString& composableUid, const QString& versionUid,
                                           const QString& blendFilePath)
{
    return message("TakeJdi",
                   "take_feed_request",
                   QStringLiteral("{\"composable_uid\":%1,\"composable_version_uid\":%2,\"blend_file_path\":%3}")
                       .arg(quoted(composableUid), quoted(versionUid), quoted(blendFilePath)));
}

QByteArray BridgeRequests::post(quint16 port, const QByteArray& body)
{
    HttpRequestParts parts;
    // The method and target stay at their defaults, POST and /, and build() adds the length of the
    // body.
    parts.headers = {{"Host", "127.0.0.1:" + QByteArray::number(port)}, {"Content-Type", "application/json"}};
    parts.body = body;
    return parts.build();
}

QByteArray BridgeRequests::getHealth(quint16 port)
{
    HttpRequestParts parts;
    // With a GET and no body, build() leaves out the Content-Length.
    parts.method = "GET";
    parts.target = "/health";
    parts.headers = {{"Host", "127.0.0.1:" + QByteArray::number(port)}};
    return parts.build();
}

// A null body skips the body comparison, while an empty but non-null one demands an empty reply
// body. Status, type and body are checked independently, so one reply can give several problems.
QStringList BridgeRequests::plainText(const HttpReply& reply, int status, const QByteArray& body)
{
    QStringList problems = frame(reply);
    if (!reply.complete) {
        return problems;
    }
    if (reply.status != status) {
        problems.append(QStringLiteral("status %1, not %2").arg(reply.status).arg(status));
    }
    const QByteArray type = reply.header("Content-Type");
    if (type != "text/plain" && type != "text/plain; charset=utf-8") {
        problems.append(QStringLiteral("content type \"%1\", not text/plain").arg(QString::fromLatin1(type)));
    }
    if (!body.isNull() && reply.body != body) {
        problems.append(QStringLiteral("body \"%1\", not \"%2\"")
                            .arg(QString::fromUtf8(reply.body.left(200)), QString::fromUtf8(body)));
    }
    return problems;
}

QStringList BridgeRequests::jsonReply(const HttpReply& reply, std::optional<OrderedJson>* json)
{
    QStringList problems = frame(reply);
    if (!reply.complete) {
        return problems;
    }
    // An error reply need not carry JSON, so the first 200 bytes of its body go into the message
    // and *json stays as the caller set it.
    if (reply.status != 200) {
        problems.append(
            QStringLiteral("status %1 (%2)").arg(reply.status).arg(QString::fromUtf8(reply.body.left(200))));
        return problems;
    }
    const QByteArray type = reply.header("Content-Type");
    if (type != "application/json; charset=utf-8") {
        problems.append(QStringLiteral("content type \"%1\", not \"application/json; charset=utf-8\"")
                            .arg(QString::fromLatin1(type)));
    }
    // A wrong content type does not stop the parse, so *json can hold a value although the list
    // has a problem in it.
    QString error;
    *json = OrderedJson::parse(reply.body, &error);
    if (!*json) {
        problems.append(QStringLiteral("the body is not JSON: %1").arg(error));
    }
    return problems;
}

} // namespace qh::fakeblender

#pragma once
// The add-on's side of the bridge: the request bodies it sends, and the
// checks of the HTTP frame around every reply.

#include "http_exchange.h"
#include "ordered_json.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace qh::fakeblender {

class BridgeRequests {
public:
    static QByteArray connectionRequest(const QString& composableUid, const QString& connectionId, qint64 pluginPort);
    static QByteArray heartbeatRequest(const QString& connectionId);
    static QByteArray infoRequest(const QString& composableUid, const QString& versionUid);
    static QByteArray saveRequest(const QString& composableUid, const QString& blendFilePath);
    static QByteArray takeFeedRequest(const QString& composableUid, const QString& versionUid,
                                      const QString& blendFilePath);

    // A POST of a message with a good Host, a JSON type and its length.
    static QByteArray post(quint16 port, const QByteArray& body);
    static QByteArray getHealth(quint16 port);

    // The frame of a 200 plain-text reply with exactly this body.
    static QStringList plainText(const HttpReply& reply, int status, const QByteArray& body);
    // The frame of a JSON reply (200, "application/json; charset=utf-8",
    // Content-Length); *json gets the parsed body.
    static QStringList jsonReply(const HttpReply& reply, std::optional<OrderedJson>* json);

    static const QByteArray kUnknownConnection;
    static const QByteArray kUnknownError;
    static const QByteArray kAlive;
};

} // namespace qh::fakeblender

// The realtime event stream: subscriptions with their filters, events and heartbeats.
#include "local_service_p.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace qh::localservice {

namespace {

QByteArray eventFrame(const std::string& type, const Json& data, const std::string& time)
{
    const Json envelope = {{"data", data},
                           {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                           {"source", "/_rig/v1"},
                           {"specversion", "1.0"},
                           {"time", time},
                           {"type", type}};
    return "event: " + QByteArray::fromStdString(type) + "\ndata: " + dumpJson(envelope) + "\n\n";
}

} // namespace

bool LocalService::Impl::filterMatches(const Json& filter, const Json& context, const Impl& self)
{
    if (!filter.is_object()) {
        return false;
    }
    for (auto it = filter.begin(); it != filter.end(); ++it) {
        if (it.key() == "authorization") {
            // The balance is private: the filter must carry a live ID token of
            // the owner, not just name them.
            if (!it->is_string()) {
                return false;
            }
            auto claims = self.verifyIdToken(QByteArray::fromStdString(it->get<std::string>()));
            if (!claims || (*claims)["user_id"] != context.value("owner_firebase_uid", Json())) {
                return false;
            }
            continue;
        }
        if (!context.contains(it.key()) || context[it.key()] != *it) {
            return false;
        }
    }
    return true;
}

void LocalService::Impl::handleStream(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "GET") {
        res->send(HttpResponse::text(405, "the event stream is GET"));
        return;
    }
    const QByteArray raw = req.query.queryItemValue(QStringLiteral("subscriptions"), QUrl::FullyDecoded).toUtf8();
    Json subs = Json::parse(raw.begin(), raw.end(), nullptr, false);
    bool valid = subs.is_array();
    if (valid) {
        for (const Json& s : subs) {
            if (!s.is_object() || !s.contains("eventType") || !s["eventType"].is_string() || !s.contains("oneOf")
                || !s["oneOf"].is_array()) {
                valid = false;
                break;
            }
            for (const Json& f : s["oneOf"]) {
                valid = valid && f.is_object();
            }
        }
    }
    if (!valid) {
        res->send(HttpResponse::json(
            400, dumpJson(Json{{"error", "subscriptions must be a JSON list of {eventType, oneOf}"}})));
        return;
    }
    auto client = std::make_shared<StreamClient>(StreamClient{res, subs});
    res->startStream(HttpResponse{200, "text/event-stream", {}, {{"Cache-Control", "no-cache"}}});
    std::weak_ptr<StreamClient> weak = client;
    res->onDisconnected = [this, weak] {
        auto c = weak.lock();
        std::erase_if(streams, [&](const auto& s) { return s == c; });
    };
    streams.push_back(client);
    auto frame = [](const std::string& type, const Json& data) { return eventFrame(type, data, isoNow()); };
    res->write(frame("rig.connection.create", {{"connection_token", newUid("conn-")}}));
    res->write(frame("rig.subscriptions_set", subs));
    // A login confirmed before the stream opened would otherwise never reach
    // the waiting app.
    for (const Json& s : subs) {
        if (s["eventType"] != "login-token-update") {
            continue;
        }
        for (const auto& [uid, login] : loginTokens) {
            const Json context = {{"correlation_id", uid}, {"login_token", login.token}};
            if (!login.verified || login.used) {
                continue;
            }
            for (const Json& f : s["oneOf"]) {
                if (filterMatches(f, context, *this)) {
                    res->write(
                        frame("login-token-update", {{"correlation_id", uid}, {"uid", uid}, {"verified", true}}));
                }
            }
        }
    }
}

void LocalService::Impl::publish(const std::string& type, const Json& data, const Json& context)
{
    const QByteArray bytes = eventFrame(type, data, isoNow());
    for (const auto& client : streams) {
        bool deliver = false;
        for (const Json& s : client->subscriptions) {
            if (s["eventType"] != type) {
                continue;
            }
            for (const Json& f : s["oneOf"]) {
                deliver = deliver || filterMatches(f, context, *this);
            }
        }
        if (deliver) {
            client->responder->write(bytes);
        }
    }
}

void LocalService::Impl::pushRaw(const Json& envelope)
{
    const std::string type = envelope["type"].get<std::string>();
    const QByteArray bytes = "event: " + QByteArray::fromStdString(type) + "\ndata: " + dumpJson(envelope) + "\n\n";
    for (const auto& client : streams) {
        const bool subscribed = std::any_of(client->subscriptions.begin(),
                                            client->subscriptions.end(),
                                            [&](const Json& s) { return s["eventType"] == type; });
        if (subscribed) {
            client->responder->write(bytes);
        }
    }
}

void LocalService::Impl::sendHeartbeats()
{
    for (const auto& client : streams) {
        client->responder->write("data:\n\n");
    }
}

} // namespace qh::localservice

// The realtime event stream: subscriptions with their filters, events and heartbeats.
#include "local_service_p.h"

#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace qh::localservice {

namespace {

// Builds one server-sent-events frame: an event line, a data line holding the JSON envelope, and
// the blank line that ends the event. The envelope gets a fresh id on each call, so a frame meant
// for several clients has to be built once and shared if they are to see the same id.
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

// The keys of one filter are joined by AND, so the first mismatch settles it and an empty object
// matches every context. Callers join the filters of a oneOf list by OR.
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
            // The token has settled this key. Falling through would compare it with a context
            // field of the same name.
            continue;
        }
        // The presence check must come first, because indexing a const Json by a missing key is
        // undefined. The comparison is by JSON type as well as value: the string "5" does not
        // match the number 5.
        if (!context.contains(it.key()) || context[it.key()] != *it) {
            return false;
        }
    }
    return true;
}

// Everything that can be refused is refused before startStream, since the error replies are
// ordinary responses. After that the client is registered, greeted, and sent the logins it has
// already missed.
void LocalService::Impl::handleStream(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "GET") {
        res->send(HttpResponse::text(405, "the event stream is GET"));
        return;
    }
    const QByteArray raw = req.query.queryItemValue(QStringLiteral("subscriptions"), QUrl::FullyDecoded).toUtf8();
    // With exceptions off, malformed or absent input gives a discarded value, which is not an
    // array and so ends in the 400 below.
    Json subs = Json::parse(raw.begin(), raw.end(), nullptr, false);
    // An empty list is accepted: such a stream gets the two greeting frames and heartbeats, but no
    // published events.
    bool valid = subs.is_array();
    if (valid) {
        for (const Json& s : subs) {
            if (!s.is_object() || !s.contains("eventType") || !s["eventType"].is_string() || !s.contains("oneOf")
                || !s["oneOf"].is_array()) {
                valid = false;
                break;
            }
            for (const Json& f : s["oneOf"]) {
                // The AND keeps an earlier failure, so a good filter after a bad one cannot make
                // the list valid again.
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
    // The client holds the responder and the responder holds this callback, so a strong pointer
    // here would form a cycle and keep both alive.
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
            // Only a login that is confirmed and not yet used is replayed; one still pending is
            // left out.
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

// The context serves only to match filters and is not sent. The frame is built once, so all
// receivers share its id and time, and a client gets it once even if several of its filters match.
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
                // Once one filter matches, the short circuit skips the rest, including any token
                // verification they would need.
                deliver = deliver || filterMatches(f, context, *this);
            }
        }
        if (deliver) {
            client->responder->write(bytes);
        }
    }
}

// Sends the envelope as given, with its own id and time. Only the event type is compared; the
// oneOf filters are not consulted. The envelope must hold a string under "type".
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

// Returns an empty string on success, otherwise the reason for refusal. All checks run before the
// first publish, so a refused burst sends nothing.
std::string LocalService::Impl::startBurst(const std::string& kind, std::vector<qint64> ids, int count, double rate)
{
    const std::map<std::string, const std::map<qint64, Json>*> stores = {{"take", &store.takes},
                                                                         {"render", &store.renders},
                                                                         {"composable", &store.composables},
                                                                         {"composable-version", &store.versions}};
    const auto found = stores.find(kind);
    if (found == stores.end()) {
        return "\"kind\" must be take, render, composable or composable-version";
    }
    if (ids.empty()) {
        return "\"ids\" must be a non-empty list of ids";
    }
    for (const qint64 id : ids) {
        if (!found->second->contains(id)) {
            return "no " + kind + " with id " + std::to_string(id);
        }
    }
    // Written as a negation so that NaN is refused too; rate <= 0 would let it pass. A count of 0
    // is allowed and publishes just the full records.
    if (count < 0 || !(rate > 0)) {
        return "count must not be negative and rate must be positive";
    }
    auto burst = std::make_unique<Burst>();
    burst->kind = kind;
    burst->ids = std::move(ids);
    burst->count = count;
    burst->rate = rate;
    for (const qint64 id : burst->ids) {
        publishBurstFull(*burst, id);
    }
    // This pointer stays good after the move into bursts, because only the owning pointer moves
    // and not the Burst itself.
    Burst* b = burst.get();
    // The rate counts from the first delta, which goes at once.
    b->elapsed.start();
    if (b->count > 0) {
        publishBurstDelta(*b, b->ids.front(), 0);
        b->sent = 1;
    }
    b->timer.setTimerType(Qt::PreciseTimer);
    b->timer.setInterval(1);
    QObject::connect(&b->timer, &QTimer::timeout, q, [this, b] {
        // Every delta that is due by now, so the rate holds whatever the
        // timer's own granularity.
        const auto due = std::min<qint64>(b->count, static_cast<qint64>(b->elapsed.nsecsElapsed() * b->rate / 1e9) + 1);
        // At rate 50 with 100 ms elapsed, 5 intervals have passed, so 6 deltas are due: numbers 0
        // to 5, the first at time zero. A late tick sends the backlog in one go, and due never
        // exceeds count.
        while (b->sent < due) {
            // The ids take turns: with ids 7 and 9, sequence 0 goes to 7, 1 to 9 and 2 to 7 again.
            publishBurstDelta(*b, b->ids[static_cast<std::size_t>(b->sent) % b->ids.size()], b->sent);
            ++b->sent;
        }
        if (b->sent >= b->count) {
            // Stopping first keeps another tick from queuing a second removal before the deferred
            // one runs.
            b->timer.stop();
            // Not inside the timer's own signal.
            QTimer::singleShot(0, q, [this, b] { std::erase_if(bursts, [b](const auto& p) { return p.get() == b; }); });
        }
    });
    b->timer.start();
    bursts.push_back(std::move(burst));
    return {};
}

void LocalService::Impl::publishBurstFull(const Burst& burst, qint64 id)
{
    if (burst.kind == "take") {
        publishTake(id, "", {});
    } else if (burst.kind == "render") {
        publishRender(id, "", {});
    } else if (burst.kind == "composable") {
        publishComposable(id, "", {});
    } else {
        publishVersion(id, "", {});
    }
}

// Changes the stored record and publishes the same change as a diff, so a later full record agrees
// with the deltas. The sequence number travels only in the diff and is not stored.
void LocalService::Impl::publishBurstDelta(const Burst& burst, qint64 id, int sequence)
{
    const std::string sentAt = isoNow();
    Json diff = {{"updated_at", sentAt}, {"burst_sequence", sequence}};
    std::optional<qint64> workspace;
    std::string type;
    std::string idKey;
    if (burst.kind == "take") {
        Json& take = store.takes.at(id);
        take["updated_at"] = sentAt;
        // A field besides the time, so a record half of one delta shows.
        diff["name"] = "Burst " + std::to_string(sequence);
        take["name"] = diff["name"];
        workspace = workspaceOfComposable(take["composable_id"].get<qint64>());
        type = "take-delta-update";
        idKey = "take_id";
    } else if (burst.kind == "render") {
        Json& r = store.renders.at(id);
        r["updated_at"] = sentAt;
        const qint64 takeId = r["take_id"].get<qint64>();
        // A render may refer to a take that is not in the store. The workspace then stays empty,
        // where at() would throw.
        if (store.takes.contains(takeId)) {
            workspace = workspaceOfComposable(store.takes.at(takeId)["composable_id"].get<qint64>());
        }
        type = "render-delta-update";
        idKey = "render_id";
    } else if (burst.kind == "composable") {
        store.composables.at(id)["updated_at"] = sentAt;
        workspace = workspaceOfComposable(id);
        type = "composable-delta-update";
        idKey = "composable_id";
    } else {
        Json& version = store.versions.at(id);
        version["updated_at"] = sentAt;
        workspace = workspaceOfComposable(version["composable_id"].get<qint64>());
        type = "composable-version-delta-update";
        idKey = "composable_version_id";
    }
    publish(type, {{"correlation_id", ""}, {idKey, id}, {"result_diff", diff}}, eventContext(workspace, ""));
}

// Goes to every open stream whatever its subscriptions. The frame has no event name and empty
// data.
void LocalService::Impl::sendHeartbeats()
{
    for (const auto& client : streams) {
        client->responder->write("data:\n\n");
    }
}

} // namespace qh::localservice

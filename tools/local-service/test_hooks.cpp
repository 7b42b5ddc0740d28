// The /_test/ hooks: reset, confirm a QR login, push an event, fail, hold or
// cut the next matching requests, the appcast, the URL lifetime, an ordered
// render's next stage, the request log and the crash reports received.
#include "local_service_p.h"

namespace qh::localservice {

// Dispatches on the hook name. A branch either answers from recorded state, changes a member of
// the service, or hands the work to a helper such as confirmLogin, startBurst or patchRecord. The
// hooks that queue rules check their values first and store the rule last, so a 400 from them
// leaves the rule lists as they were.
void LocalService::Impl::handleTestHook(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    // Drops the seven characters of "/_test/", so "/_test/reset" becomes "reset".
    const QString hook = req.path.mid(7);
    // The two GET hooks must come before the POST check below, which would otherwise answer them
    // with 405.
    if (hook == QStringLiteral("requests") && req.method == "GET") {
        res->send(HttpResponse::json(200, dumpJson(requestLog)));
        return;
    }
    if (hook == QStringLiteral("envelopes") && req.method == "GET") {
        res->send(HttpResponse::json(200, dumpJson(crashEnvelopes)));
        return;
    }
    if (req.method != "POST") {
        res->send(HttpResponse::text(405, "test hooks are POST, except GET /_test/requests and /_test/envelopes"));
        return;
    }
    // An empty body counts as {}, so hooks without required fields, such as reset, can be posted
    // with no body at all.
    auto body = parseJsonObject(req.body.isEmpty() ? QByteArray("{}") : req.body);
    if (!body) {
        res->send(HttpResponse::text(400, "the body must be a JSON object"));
        return;
    }
    // A missing key and a value of another type both give an empty text, so callers test isEmpty()
    // to catch either.
    auto text = [&](const char* key) {
        return body->contains(key) && (*body)[key].is_string() ? QString::fromStdString((*body)[key].get<std::string>())
                                                               : QString();
    };
    // Takes any JSON number and drops a fraction, so 2.9 reads as 2. A missing or non-numeric
    // value gives the fallback.
    auto integer = [&](const char* key, int fallback) {
        return body->contains(key) && (*body)[key].is_number() ? (*body)[key].get<int>() : fallback;
    };
    // Stricter than integer(): 2.0 counts as absent here. The optional keeps "not given" apart
    // from an explicit 0, which the throttle and cut hooks rely on.
    auto optionalInteger = [&](const char* key) -> std::optional<qint64> {
        if (body->contains(key) && (*body)[key].is_number_integer()) {
            return (*body)[key].get<qint64>();
        }
        return std::nullopt;
    };
    if (hook == QStringLiteral("reset")) {
        reset();
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("confirm-login")) {
        const std::string token = text("token").toStdString();
        const bool verified = body->value("verified", true);
        const std::string account = text("account").toStdString();
        // An empty result marks an unknown account. It is tested before confirmLogin runs, so a
        // wrong account leaves the login untouched.
        const std::string firebaseUid = accountFirebaseUid(account);
        if (firebaseUid.empty()) {
            res->send(HttpResponse::text(400, "\"account\" must be \"demo\" or \"second\""));
            return;
        }
        if (!confirmLogin(token, verified, firebaseUid)) {
            res->send(HttpResponse::text(404, "no such login token"));
            return;
        }
        // The map is keyed by uid while the caller knows only the token, hence the scan to find
        // the uid for the reply.
        for (const auto& [uid, login] : loginTokens) {
            if (login.token == token) {
                res->send(HttpResponse::json(200, dumpJson(Json{{"uid", uid}, {"verified", verified}})));
                return;
            }
        }
    } else if (hook == QStringLiteral("push-event")) {
        // Only "type" is checked; the rest of the envelope goes out as posted, so a test can push
        // unusual payloads.
        if (!body->contains("type") || !(*body)["type"].is_string()) {
            res->send(HttpResponse::text(400, "an envelope needs a string \"type\""));
            return;
        }
        pushRaw(*body);
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("fail-next") || hook == QStringLiteral("hold-next")) {
        // Both hooks need a path and share the 204 at the end; only the kind of rule differs.
        const QString path = text("path");
        if (path.isEmpty()) {
            res->send(HttpResponse::text(400, "\"path\" is required"));
            return;
        }
        if (hook == QStringLiteral("fail-next")) {
            FailRule rule;
            rule.path = path;
            rule.operation = text("operation");
            rule.skip = optionalInteger("skip");
            rule.status = integer("status", 503);
            rule.count = integer("count", 1);
            rule.cutAfter = optionalInteger("cut_after");
            rule.stall = body->value("stall", false);
            // A JSON string becomes the raw response bytes without quotes, while any other value
            // is serialized: "oops" is sent as oops, and {"a":1} as JSON text.
            if (body->contains("body")) {
                const Json& b = (*body)["body"];
                rule.body = b.is_string() ? QByteArray::fromStdString(b.get<std::string>()) : dumpJson(b);
            }
            // An explicit content_type wins. Otherwise the type follows the body: JSON for a
            // non-string value, plain text for a string or no body.
            rule.contentType = body->contains("content_type")                           ? text("content_type").toUtf8()
                               : body->contains("body") && !(*body)["body"].is_string() ? QByteArray("application/json")
                                                                                        : QByteArray("text/plain");
            // The defaults, 503 and 1, pass this check, so a post with just a path is a valid
            // rule.
            if (rule.status < 100 || rule.status > 599 || rule.count < 1) {
                res->send(HttpResponse::text(400, "status must be 100-599 and count at least 1"));
                return;
            }
            failRules.push_back(rule);
        } else {
            HoldRule rule{path, text("operation"), optionalInteger("skip"), integer("ms", 0), integer("count", 1)};
            if (rule.ms < 0 || rule.count < 1) {
                res->send(HttpResponse::text(400, "ms must not be negative and count at least 1"));
                return;
            }
            holdRules.push_back(rule);
        }
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("throttle")) {
        // {"path": "/_files/*", "bytes_per_second": 65536, "unsized": true}:
        // matching downloads started from then on trickle at that rate (and
        // come without a Content-Length); 0 and no "unsized" lift the rule.
        const QString path = text("path");
        // Kept optional so that a missing rate is refused while an explicit 0 gets through to lift
        // a rule.
        const std::optional<qint64> rate = optionalInteger("bytes_per_second");
        const bool unsized = body->value("unsized", false);
        if (path.isEmpty() || !rate || *rate < 0) {
            res->send(HttpResponse::text(400, "\"path\" and \"bytes_per_second\" (not negative) are required"));
            return;
        }
        // Removing the old rule first means a new post for the same path replaces it instead of
        // stacking. Posting 65536 and then 0 without "unsized" leaves no rule, but 0 with
        // "unsized" true still stores one.
        std::erase_if(throttleRules, [&](const ThrottleRule& r) { return r.path == path; });
        if (*rate > 0 || unsized) {
            throttleRules.push_back(ThrottleRule{path, *rate, unsized});
        }
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("cut-next")) {
        // {"path": "/_upload/*", "bytes": 4096, "count": 1}
        const QString path = text("path");
        const std::optional<qint64> bytes = optionalInteger("bytes");
        const int count = integer("count", 1);
        if (path.isEmpty() || !bytes || *bytes < 0 || count < 1) {
            res->send(HttpResponse::text(400, "\"path\" and \"bytes\" (not negative) are required, count at least 1"));
            return;
        }
        // Cut rules accumulate, unlike throttle rules, so a second post for the same path adds
        // another entry. Zero bytes is accepted.
        cutRules.push_back(CutRule{path, *bytes, count});
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("upload-base")) {
        // {"url": "http://127.0.0.1:<port>"}: new slots point there (a storage
        // that cannot be reached); an empty text points them back here.
        uploadBase = text("url").toStdString();
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("push-burst")) {
        // {"kind": "take", "ids": [1, 2], "count": 10000, "rate": 1000}: a
        // full update of each id, then `count` deltas round-robin over the
        // ids at `rate` per second, each stamped with its send time.
        std::vector<qint64> ids;
        if (body->contains("ids") && (*body)["ids"].is_array()) {
            for (const Json& id : (*body)["ids"]) {
                // A non-integer id is passed on as -1 rather than dropped, so the list keeps its
                // length and order.
                ids.push_back(id.is_number_integer() ? id.get<qint64>() : -1);
            }
        }
        const double rate = body->contains("rate") && (*body)["rate"].is_number() ? (*body)["rate"].get<double>()
                                                                                  : 1000.0;
        // startBurst reports a refusal as a non-empty text, which becomes the 400 body; an empty
        // text means success.
        const std::string refused = startBurst(text("kind").toStdString(), std::move(ids), integer("count", 0), rate);
        if (!refused.empty()) {
            res->send(HttpResponse::text(400, QByteArray::fromStdString(refused)));
            return;
        }
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("step-render")) {
        const std::optional<qint64> id = optionalInteger("id");
        // A missing id and a render that cannot be stepped both end as nullopt, and so share the
        // 409 below.
        const std::optional<Json> status = id ? stepRenderNow(*id) : std::nullopt;
        if (!status) {
            res->send(HttpResponse::text(409, "no ordered render with that id is on its way"));
            return;
        }
        res->send(HttpResponse::json(200, dumpJson(Json{{"status", *status}})));
    } else if (hook == QStringLiteral("patch")) {
        const auto id = optionalInteger("id");
        // Uses the same convention as push-burst: empty text is success. An absent "diff" is
        // handed over as JSON null.
        const std::string refused = id ? patchRecord(text("kind").toStdString(),
                                                     *id,
                                                     body->contains("diff") ? (*body)["diff"] : Json())
                                       : std::string("\"id\" must be an integer");
        if (!refused.empty()) {
            res->send(HttpResponse::text(400, QByteArray::fromStdString(refused)));
            return;
        }
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("appcast")) {
        // The posted object replaces the whole appcast; nothing is merged, and an empty body
        // leaves {}.
        store.appcast = *body;
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("builds")) {
        // {"paused": bool, "step_ms": n}: asset builds hold or move on.
        buildsPaused = body->value("paused", buildsPaused);
        // The step never falls below 10 ms, so 5 becomes 10. Leaving out "step_ms" keeps the
        // current step, which lets a test change only "paused".
        buildStepMs = std::max(10, integer("step_ms", buildStepMs));
        // Restarting a running timer makes the new step take effect at once and begins its wait
        // afresh. An idle timer is left idle.
        if (buildTimer.isActive()) {
            buildTimer.start(buildStepMs);
        }
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("remote-config")) {
        // {"entries": {key: text or null}}: a new configuration version with
        // these entries set (null removes one).
        const Json& changes = body->value("entries", Json::object());
        if (!changes.is_object()) {
            res->send(HttpResponse::text(400, "\"entries\" must be a JSON object"));
            return;
        }
        // The configuration is stored as serialized text, so it is parsed into a copy, edited and
        // written back only after the loop. With {"a": "1", "b": 5} the second entry is refused
        // and "a" is not stored either.
        Json document = Json::parse(store.remoteConfig["data"].get<std::string>());
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            // Erasing a key that is not there does nothing, so removing an entry twice is
            // harmless.
            if (it->is_null()) {
                document["entries"].erase(it.key());
            } else if (it->is_string()) {
                document["entries"][it.key()] = *it;
            } else {
                res->send(HttpResponse::text(400, "an entry is a text or null"));
                return;
            }
        }
        store.remoteConfig["data"] = document.dump();
        // The version rises by one per accepted post, not per entry, and does so even when
        // "entries" is empty.
        store.remoteConfig["version"] = store.remoteConfig["version"].get<qint64>() + 1;
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("url-ttl")) {
        // Without "seconds" the lifetime returns to the configured option rather than keeping its
        // current value, so an empty post undoes an earlier change.
        urlTtlSeconds = integer("seconds", options.urlTtlSeconds);
        res->send(HttpResponse::empty(204));
    } else {
        res->send(HttpResponse::text(404, "no such test hook"));
    }
}

// --- signed downloads -------------------------------------------------------
} // namespace qh::localservice

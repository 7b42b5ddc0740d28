/*
 * Sets up the local HTTP service, resets its state, and takes each request from arrival to the
 * handler that answers it. start() fixes the data folder, binds the port and then seeds the store
 * through reset(). The server hands each request to handle(), which logs it, applies the first
 * matching failure and hold rules, and then lets route() choose a handler by path. The rules, the
 * log and the store are shared state in Impl, which reset() puts back to the starting point.
 * Upload cuts take a separate way in: the server asks cutAfter() once the head has arrived.
 */
#include "local_service.h"

#include "local_service_p.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <stdexcept>

namespace qh::localservice {

namespace {

// The operation name of a GraphQL body, for the request log and the hooks.
std::string graphqlOperation(const HttpRequest& req)
{
    // Other paths return before the body is parsed, so a large upload costs nothing here.
    if (!req.path.startsWith(QStringLiteral("/graphql"))) {
        return {};
    }
    auto body = parseJsonObject(req.body);
    if (!body) {
        return {};
    }
    // An explicit operationName wins over the name found in the query text.
    if (body->contains("operationName") && (*body)["operationName"].is_string()) {
        return (*body)["operationName"].get<std::string>();
    }
    if (body->contains("query") && (*body)["query"].is_string()) {
        // Compiled once and reused. "mutation SaveJob($id: ID!)" gives "SaveJob"; an anonymous "{
        // jobs }" has no match and gives an empty string.
        static const QRegularExpression re(QStringLiteral("\\b(?:query|mutation)\\s+([A-Za-z_][A-Za-z0-9_]*)"));
        const auto m = re.match(QString::fromStdString((*body)["query"].get<std::string>()));
        if (m.hasMatch()) {
            return m.captured(1).toStdString();
        }
    }
    return {};
}

// The "skip" of a GraphQL body's variables: which page of a feed it asks for.
std::optional<qint64> graphqlSkip(const HttpRequest& req)
{
    if (!req.path.startsWith(QStringLiteral("/graphql"))) {
        return std::nullopt;
    }
    auto body = parseJsonObject(req.body);
    if (!body || !body->contains("variables") || !(*body)["variables"].is_object()) {
        return std::nullopt;
    }
    const Json& vars = (*body)["variables"];
    // Only a JSON integer counts: 20 is accepted, while "20" and 20.0 are treated as no skip at
    // all.
    if (!vars.contains("skip") || !vars["skip"].is_number_integer()) {
        return std::nullopt;
    }
    return vars["skip"].get<qint64>();
}

bool pathMatches(const QString& pattern, const QString& path)
{
    if (pattern.endsWith(QLatin1Char('*'))) {
        return path.startsWith(pattern.left(pattern.size() - 1));
    }
    return pattern == path;
}

} // namespace

QByteArray dumpJson(const Json& value)
{
    // Compact output. With the replace handler, invalid UTF-8 in a string becomes the replacement
    // character; the default handler would throw while an answer is being built.
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Gives nothing for an empty body, for malformed JSON and for valid JSON that is not an object,
// such as an array. It does not throw, so callers need only test the optional.
std::optional<Json> parseJsonObject(const QByteArray& body)
{
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

// The code goes into the body only; the HTTP status is set separately by whoever sends the
// response.
Json backendError(const std::string& message, int code)
{
    return Json{{"message", message}, {"code", code}};
}

// ---------------------------------------------------------------------------

LocalService::LocalService(ServiceOptions options, QObject* parent) : QObject(parent), d(std::make_unique<Impl>())
{
    d->q = this;
    d->options = std::move(options);
    d->urlTtlSeconds = d->options.urlTtlSeconds;
    QByteArray secret(32, '\0');
    // fillRange() counts 32-bit words, not bytes: 32 / 4 = 8 words fill the buffer. The secret is
    // drawn once per service object, and reset() leaves it unchanged.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), secret.size() / 4);
    d->secret = secret;
    // Impl owns the server, so the callbacks stored in it hold a plain pointer to Impl.
    d->server = std::make_unique<HttpServer>(
        [impl = d.get()](const HttpRequest& req, std::shared_ptr<Responder> res) { impl->handle(req, res); });
    d->server->cutAfterBodyBytes = [impl = d.get()](const QByteArray&, const QString& path) {
        return impl->cutAfter(path);
    };
    // The floor of 10 ms matters because a QTimer with interval 0 fires on every pass of the event
    // loop.
    d->heartbeat.setInterval(std::max(10, d->options.heartbeatMs));
    connect(&d->heartbeat, &QTimer::timeout, this, [impl = d.get()] { impl->sendHeartbeats(); });
    // Only connected here, not started; reset() also leaves this timer stopped before it seeds.
    connect(&d->buildTimer, &QTimer::timeout, this, [impl = d.get()] { impl->stepAssetBuilds(); });
}

LocalService::~LocalService()
{
    // The callback is cleared before end() closes the connection, so a disconnect cannot call back
    // into the service while this loop walks the streams.
    for (auto& client : d->streams) {
        client->responder->onDisconnected = nullptr;
        client->responder->end();
    }
}

// Throws std::runtime_error when the folder cannot be made, the port cannot be bound or the seed
// is unknown. The port is bound before seeding, so baseUrl() already gives the real port when 0
// was asked for. Requests that connect meanwhile wait for the event loop, by which time the store
// is filled.
void LocalService::start(quint16 port)
{
    if (d->options.dataDir.isEmpty()) {
        d->tempDir = std::make_unique<QTemporaryDir>();
        if (!d->tempDir->isValid()) {
            throw std::runtime_error("cannot create a temporary data folder");
        }
        d->dataDir = d->tempDir->path();
    } else {
        d->dataDir = QDir(d->options.dataDir).absolutePath();
        if (!QDir().mkpath(d->dataDir)) {
            throw std::runtime_error("cannot create the data folder");
        }
    }
    if (!d->server->listen(port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    d->reset();
    d->heartbeat.start();
}

quint16 LocalService::port() const
{
    return d->server->port();
}

QString LocalService::baseUrl() const
{
    return d->baseUrl();
}

int LocalService::openRequests() const
{
    return d->server->openRequests();
}

// ---------------------------------------------------------------------------

QString LocalService::Impl::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server->port());
}

qint64 LocalService::Impl::now() const
{
    return QDateTime::currentSecsSinceEpoch();
}

// UTC with milliseconds, shifted by the offset: a positive number lies in the future, a negative
// one in the past.
std::string LocalService::Impl::isoNow(qint64 offsetSeconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODateWithMs).toStdString();
}

// The prefix is joined on as it stands, so it must bring its own separator: "job_" gives "job_"
// followed by the 36 characters of a UUID.
std::string LocalService::Impl::newUid(const char* prefix)
{
    return std::string(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Ends the open event streams first, then drops all data, rules and logs, and seeds anew from the
// options. The options, the secret, the data folder and the bound port survive. A new field that a
// request or a test can change needs its line here, or it leaks from one run into the next.
void LocalService::Impl::reset()
{
    for (auto& client : streams) {
        client->responder->onDisconnected = nullptr;
        client->responder->end();
    }
    streams.clear();
    bursts.clear();
    store = Store{};
    users.clear();
    refreshTokens.clear();
    loginTokens.clear();
    uploadSlots.clear();
    finalArchives.clear();
    renderProgress.clear();
    assetBuilds.clear();
    buildTimer.stop();
    buildStepMs = 400;
    buildsPaused = false;
    failRules.clear();
    holdRules.clear();
    cutRules.clear();
    throttleRules.clear();
    uploadBase.clear();
    requestLog = Json::array();
    crashEnvelopes = Json::array();
    // The working value returns to the configured one, which is kept apart in the options.
    urlTtlSeconds = options.urlTtlSeconds;
    if (options.seed != QStringLiteral("demo")) {
        throw std::runtime_error("unknown seed: " + options.seed.toStdString() + " (the one seed is demo)");
    }
    seedDemo();
    seedExportRenders(options.renderMb);
    // The extra seeds are optional: a size or count of zero or less adds nothing to the demo data.
    if (options.sceneMb > 0) {
        seedLargeScene(options.sceneMb);
    }
    if (options.feedRows > 0) {
        seedFeedRows(options.feedRows);
    }
    if (options.benchTakes > 0) {
        seedBenchTakes(options.benchTakes);
    }
}

// --- request entry ----------------------------------------------------------

qint64 LocalService::Impl::throttleFor(const QString& path) const
{
    // List order decides: the first matching rule wins. These rules have no use count, so they
    // stay until the list is cleared. The 0 returned without a match means full speed to
    // sendFile().
    for (const ThrottleRule& rule : throttleRules) {
        if (pathMatches(rule.path, path)) {
            return rule.bytesPerSecond;
        }
    }
    return 0;
}

bool LocalService::Impl::unsizedFor(const QString& path) const
{
    // The same first-match search as in throttleFor(), so speed and missing length for a path come
    // from the same rule.
    for (const ThrottleRule& rule : throttleRules) {
        if (pathMatches(rule.path, path)) {
            return rule.unsized;
        }
    }
    return false;
}

// Gives the number of body bytes after which the server breaks the connection, or -1 to leave the
// request alone. Each match uses up one count: a rule with count 2 cuts two requests and is then
// gone.
qint64 LocalService::Impl::cutAfter(const QString& path)
{
    for (auto it = cutRules.begin(); it != cutRules.end(); ++it) {
        if (pathMatches(it->path, path)) {
            // Copied first, because the erase below invalidates the iterator.
            const qint64 bytes = it->bytes;
            if (--it->count <= 0) {
                cutRules.erase(it);
            }
            // Logged here because a request that is cut does not reach handle(), which writes the
            // normal entry.
            requestLog.push_back({{"path", path.toStdString()}, {"cut_after", bytes}});
            return bytes;
        }
    }
    return -1;
}

// Rules are matched and used up when the request arrives, not when its answer leaves, so a held
// request has already taken its count from a later one. The answer itself is packed into a closure
// that runs at once or after the hold.
void LocalService::Impl::handle(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    // Hooks leave before the log and the rules, so a broad pattern such as "*" cannot fail or
    // delay the calls that control the service.
    if (req.path.startsWith(QStringLiteral("/_test/"))) {
        handleTestHook(req, res);
        return;
    }
    const std::string operation = graphqlOperation(req);
    {
        const QByteArray auth = req.header("authorization");
        // Only the form of the header is logged, not its value. The prefix test is case-sensitive
        // and includes the space, so "bearer x" counts as raw.
        const char* kind = auth.isEmpty() ? "none" : auth.startsWith("Bearer ") ? "bearer" : "raw";
        Json entry = {{"method", req.method.toStdString()},
                      {"path", req.path.toStdString()},
                      {"correlation_id", nullptr},
                      {"authorization", kind},
                      {"body_size", req.body.size()}};
        if (req.query.hasQueryItem(QStringLiteral("correlation_id"))) {
            entry["correlation_id"] = req.query.queryItemValue(QStringLiteral("correlation_id")).toStdString();
        }
        // Whose token it carried (a live one of this service), so a test can
        // tell which account each request spoke for.
        entry["user"] = nullptr;
        if (!auth.isEmpty()) {
            if (auto user = requestUser(req, true)) {
                entry["user"] = user->localId;
            }
        } else if (req.path == QStringLiteral("/_rig/v1/connection/sse")) {
            // The event stream carries the token in its balance filter.
            const QByteArray raw =
                req.query.queryItemValue(QStringLiteral("subscriptions"), QUrl::FullyDecoded).toUtf8();
            // A missing or malformed parameter gives a discarded value, which the loop below turns
            // into an empty array. The user then stays null and the request goes on.
            const Json subs = Json::parse(raw.begin(), raw.end(), nullptr, false);
            for (const Json& s : subs.is_array() ? subs : Json::array()) {
                // The search does not stop at the first token: when several filters carry a valid
                // one, the last decides the logged user.
                for (const Json& f :
                     s.is_object() && s.contains("oneOf") && s["oneOf"].is_array() ? s["oneOf"] : Json::array()) {
                    if (f.is_object() && f.contains("authorization") && f["authorization"].is_string()) {
                        if (auto claims = verifyIdToken(
                                QByteArray::fromStdString(f["authorization"].get<std::string>()))) {
                            entry["user"] = (*claims)["user_id"];
                        }
                    }
                }
            }
        }
        // The key is absent, not empty, when no operation name was found.
        if (!operation.empty()) {
            entry["operation"] = operation;
        }
        if (req.path.startsWith(QStringLiteral("/_streams/"))) {
            entry["stream_cookie"] = streamAccessName(streamAccess(req));
        }
        // Tests check what the app sent: a JSON body is kept as JSON, any
        // other body (an upload, a form) only by its size.
        if (!req.body.isEmpty()) {
            Json body = Json::parse(req.body.begin(), req.body.end(), nullptr, false);
            if (!body.is_discarded()) {
                entry["body"] = std::move(body);
            }
        }
        requestLog.push_back(std::move(entry));
    }
    const std::optional<qint64> skip = graphqlSkip(req);
    // An empty operation or an unset skip in a rule matches anything. A skip that is set must be
    // equal: a rule for 20 does not match a request for 0, nor one that sends no skip.
    auto matches = [&](const QString& path, const QString& op, const std::optional<qint64>& pageSkip) {
        return pathMatches(path, req.path) && (op.isEmpty() || op.toStdString() == operation)
               && (!pageSkip || pageSkip == skip);
    };
    std::optional<HttpResponse> failure;
    std::optional<qint64> cutAfter;
    bool stall = false;
    // Only the first matching rule applies. Its fields are copied before the count drops, since a
    // rule at count 1 is erased here; the break is then required because the iterator is no longer
    // valid.
    for (auto it = failRules.begin(); it != failRules.end(); ++it) {
        if (matches(it->path, it->operation, it->skip)) {
            HttpResponse r{it->status, it->contentType, it->body, {}};
            failure = r;
            cutAfter = it->cutAfter;
            stall = it->stall;
            if (--it->count <= 0) {
                failRules.erase(it);
            }
            break;
        }
    }
    int holdMs = 0;
    // Searched independently of the failure rules, so one request can use up both and receive its
    // failure late.
    for (auto it = holdRules.begin(); it != holdRules.end(); ++it) {
        if (matches(it->path, it->operation, it->skip)) {
            holdMs = it->ms;
            if (--it->count <= 0) {
                holdRules.erase(it);
            }
            break;
        }
    }
    // Everything is captured by value: a held answer runs after handle() has returned, when the
    // caller's request may be gone. The copied shared pointer keeps the responder alive until
    // then.
    auto answer = [this, req, res, failure, cutAfter, stall] {
        // The client may have left during the hold; the handler is then not run, so the request
        // changes nothing in the store.
        if (!res->connected()) {
            return;
        }
        // Sends a truncated answer: the head announces the full length, but only the first part
        // follows. For a body of 100 bytes and a cut at 40, the client is told 100, gets 40, and
        // then sees the connection close. With stall set the connection is left open, so the
        // client keeps waiting. Without a cut, stall has no effect.
        if (failure && cutAfter) {
            HttpResponse head = *failure;
            head.headers.append({"Content-Length", QByteArray::number(head.body.size())});
            res->startStream(head);
            res->write(head.body.left(*cutAfter));
            if (!stall) {
                res->end();
            }
            return;
        }
        if (failure) {
            res->send(*failure);
            return;
        }
        // A fault in one handler answers that request with 500 and leaves
        // the service running for the next one.
        try {
            route(req, res);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "quorvel-local-service: %s %s failed: %s\n", req.method.constData(),
                         qUtf8Printable(req.path), e.what());
            res->send(HttpResponse::json(500, dumpJson(backendError("Internal Server Error", 500))));
        }
    };
    if (holdMs > 0) {
        // Passing q as the context ties the timer to the service: if the service is destroyed
        // during the hold, the closure is not called on a dead Impl.
        QTimer::singleShot(holdMs, q, answer);
    } else {
        answer();
    }
}

// The order of the tests matters where paths overlap: the add-on index must come before the
// "/addons/" prefix, which would otherwise look it up as a package. The feed and add-on branches
// take GET only; another method on those paths falls through to the final 404.
void LocalService::Impl::route(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    const QString& p = req.path;
    if (isAuthPath(p)) {
        handleAuth(req, res);
    } else if (p == QStringLiteral("/graphql")) {
        handleGraphql(req, res);
    } else if (p.startsWith(QStringLiteral("/composable-api/v2/")) || p.startsWith(QStringLiteral("/render-api/v2/"))
               || p.startsWith(QStringLiteral("/creator-api/v2/"))
               || p.startsWith(QStringLiteral("/workspace-api/v1/"))) {
        handleRest(req, res);
    } else if (isEnvelopePath(p)) {
        handleEnvelope(req, res);
    } else if (p == QStringLiteral("/_rig/v1/connection/sse")) {
        handleStream(req, res);
    } else if (p.startsWith(QStringLiteral("/_files/"))) {
        handleFile(req, res);
    } else if (p.startsWith(QStringLiteral("/_streams/"))) {
        handleHlsStream(req, res);
    } else if (p.startsWith(QStringLiteral("/_upload/"))) {
        handleUpload(req, res);
    } else if (p == QStringLiteral("/windows/appcast.json") && req.method == "GET") {
        res->send(HttpResponse::json(200, dumpJson(store.appcast)));
    } else if (p == QStringLiteral("/windows/appcast.xml") && req.method == "GET") {
        const std::string version = store.appcast.value("build_version", std::string("0.0.0"));
        // The contains() test keeps operator[] from inserting a null entry into the stored feed.
        // The build number may be text or a number: "42" and 42 both give 42, and anything else
        // gives 0.
        const Json& n = store.appcast.contains("build_number") ? store.appcast["build_number"] : Json();
        const std::string number = n.is_string() ? n.get<std::string>() : n.is_number() ? n.dump() : std::string("0");
        const std::string url = store.appcast.value("download_url", std::string());
        // Escaping turns '&', '<', '>' and quotes into entities, so a download address with
        // several query parameters stays valid inside the attribute.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
                         "<channel><title>Quorvel Hub</title><item><title>"
                         + QString::fromStdString(version).toHtmlEscaped().toUtf8() + "</title><enclosure url=\""
                         + QString::fromStdString(url).toHtmlEscaped().toUtf8() + "\" sparkle:version=\""
                         + QByteArray::fromStdString(number) + "\" sparkle:shortVersionString=\""
                         + QString::fromStdString(version).toHtmlEscaped().toUtf8()
                         + "\" type=\"application/octet-stream\"/></item></channel></rss>\n";
        res->send(HttpResponse{200, "application/xml", xml, {}});
    } else if (p == QStringLiteral("/addons/index.json") && req.method == "GET") {
        res->send(HttpResponse::json(200, dumpJson(render(store.addonIndex))));
    } else if (p.startsWith(QStringLiteral("/addons/")) && req.method == "GET") {
        // The extension repository is public: packages need no signature.
        const QString name = p.mid(8);
        // mid(8) drops "/addons/", so "/addons/tool.zip" looks up the key "addon-tool.zip". A name
        // that isSafeFileId() refuses gets the same 404 as an unknown package.
        auto it = isSafeFileId(name) ? store.files.find("addon-" + name.toStdString()) : store.files.end();
        if (it == store.files.end()) {
            res->send(HttpResponse::text(404, "no such package"));
        } else {
            // Sends the whole file from offset 0 at full speed; the throttle rules are not
            // consulted on this path.
            res->sendFile(HttpResponse{200, "application/zip", {}, {}}, it->second.path, 0, it->second.size);
        }
    } else {
        res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
    }
}

} // namespace qh::localservice

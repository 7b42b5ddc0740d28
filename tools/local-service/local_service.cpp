#include "local_service.h"

#include "jwt.h"
#include "local_service_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <stdexcept>

namespace qh::localservice {

namespace {

constexpr const char* kProjectId = "quorvel-local";
constexpr qint64 kIdTokenSeconds = 3600;
const QString kIdentityPrefix = QStringLiteral("/identitytoolkit.googleapis.com/v1/");
const QString kSecureTokenPath = QStringLiteral("/securetoken.googleapis.com/v1/token");

bool isSafeFileId(const QString& id)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._-]{1,200}$"));
    return re.match(id).hasMatch() && !id.contains(QStringLiteral(".."));
}

HttpResponse firebaseError(int status, const char* message)
{
    const Json body = {{"error",
                        {{"code", status},
                         {"message", message},
                         {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    return HttpResponse::json(status, dumpJson(body));
}

// The operation name of a GraphQL body, for the request log and the hooks.
std::string graphqlOperation(const HttpRequest& req)
{
    if (!req.path.startsWith(QStringLiteral("/graphql"))) {
        return {};
    }
    auto body = parseJsonObject(req.body);
    if (!body) {
        return {};
    }
    if (body->contains("operationName") && (*body)["operationName"].is_string()) {
        return (*body)["operationName"].get<std::string>();
    }
    if (body->contains("query") && (*body)["query"].is_string()) {
        static const QRegularExpression re(QStringLiteral("\\b(?:query|mutation)\\s+([A-Za-z_][A-Za-z0-9_]*)"));
        const auto m = re.match(QString::fromStdString((*body)["query"].get<std::string>()));
        if (m.hasMatch()) {
            return m.captured(1).toStdString();
        }
    }
    return {};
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
    return QByteArray::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::optional<Json> parseJsonObject(const QByteArray& body)
{
    Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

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
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(secret.data()), secret.size() / 4);
    d->secret = secret;
    d->server = std::make_unique<HttpServer>(
        [impl = d.get()](const HttpRequest& req, std::shared_ptr<Responder> res) { impl->handle(req, res); });
    d->heartbeat.setInterval(std::max(10, d->options.heartbeatMs));
    connect(&d->heartbeat, &QTimer::timeout, this, [impl = d.get()] { impl->sendHeartbeats(); });
}

LocalService::~LocalService()
{
    for (auto& client : d->streams) {
        client->responder->onDisconnected = nullptr;
        client->responder->end();
    }
}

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

// ---------------------------------------------------------------------------

QString LocalService::Impl::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(server->port());
}

qint64 LocalService::Impl::now() const
{
    return QDateTime::currentSecsSinceEpoch();
}

std::string LocalService::Impl::isoNow(qint64 offsetSeconds)
{
    return QDateTime::currentDateTimeUtc().addSecs(offsetSeconds).toString(Qt::ISODateWithMs).toStdString();
}

std::string LocalService::Impl::newUid(const char* prefix)
{
    return std::string(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

void LocalService::Impl::reset()
{
    for (auto& client : streams) {
        client->responder->onDisconnected = nullptr;
        client->responder->end();
    }
    streams.clear();
    store = Store{};
    users.clear();
    refreshTokens.clear();
    loginTokens.clear();
    uploadSlots.clear();
    failRules.clear();
    holdRules.clear();
    requestLog = Json::array();
    urlTtlSeconds = options.urlTtlSeconds;
    if (options.seed != QStringLiteral("demo")) {
        throw std::runtime_error("unknown seed: " + options.seed.toStdString() + " (the one seed is demo)");
    }
    seedDemo();
    if (options.sceneMb > 0) {
        seedLargeScene(options.sceneMb);
    }
}

// --- request entry ----------------------------------------------------------

void LocalService::Impl::handle(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.path.startsWith(QStringLiteral("/_test/"))) {
        handleTestHook(req, res);
        return;
    }
    const std::string operation = graphqlOperation(req);
    {
        const QByteArray auth = req.header("authorization");
        const char* kind = auth.isEmpty() ? "none" : auth.startsWith("Bearer ") ? "bearer" : "raw";
        Json entry = {{"method", req.method.toStdString()},
                      {"path", req.path.toStdString()},
                      {"correlation_id", nullptr},
                      {"authorization", kind},
                      {"body_size", req.body.size()}};
        if (req.query.hasQueryItem(QStringLiteral("correlation_id"))) {
            entry["correlation_id"] = req.query.queryItemValue(QStringLiteral("correlation_id")).toStdString();
        }
        if (!operation.empty()) {
            entry["operation"] = operation;
        }
        requestLog.push_back(std::move(entry));
    }
    auto matches = [&](const QString& path, const QString& op) {
        return pathMatches(path, req.path) && (op.isEmpty() || op.toStdString() == operation);
    };
    std::optional<HttpResponse> failure;
    for (auto it = failRules.begin(); it != failRules.end(); ++it) {
        if (matches(it->path, it->operation)) {
            HttpResponse r{it->status, it->contentType, it->body, {}};
            failure = r;
            if (--it->count <= 0) {
                failRules.erase(it);
            }
            break;
        }
    }
    int holdMs = 0;
    for (auto it = holdRules.begin(); it != holdRules.end(); ++it) {
        if (matches(it->path, it->operation)) {
            holdMs = it->ms;
            if (--it->count <= 0) {
                holdRules.erase(it);
            }
            break;
        }
    }
    auto answer = [this, req, res, failure] {
        if (!res->connected()) {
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
        QTimer::singleShot(holdMs, q, answer);
    } else {
        answer();
    }
}

void LocalService::Impl::route(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    const QString& p = req.path;
    if (p.startsWith(kIdentityPrefix) || p == kSecureTokenPath) {
        handleAuth(req, res);
    } else if (p == QStringLiteral("/graphql")) {
        handleGraphql(req, res);
    } else if (p.startsWith(QStringLiteral("/composable-api/v2/")) || p.startsWith(QStringLiteral("/render-api/v2/"))
               || p.startsWith(QStringLiteral("/creator-api/v2/"))
               || p.startsWith(QStringLiteral("/workspace-api/v1/"))) {
        handleRest(req, res);
    } else if (p == QStringLiteral("/_rig/v1/connection/sse")) {
        handleStream(req, res);
    } else if (p.startsWith(QStringLiteral("/_files/"))) {
        handleFile(req, res);
    } else if (p.startsWith(QStringLiteral("/_upload/"))) {
        handleUpload(req, res);
    } else if (p == QStringLiteral("/windows/appcast.json") && req.method == "GET") {
        res->send(HttpResponse::json(200, dumpJson(store.appcast)));
    } else if (p == QStringLiteral("/windows/appcast.xml") && req.method == "GET") {
        const std::string version = store.appcast.value("build_version", std::string("0.0.0"));
        const Json& n = store.appcast.contains("build_number") ? store.appcast["build_number"] : Json();
        const std::string number = n.is_string() ? n.get<std::string>() : n.is_number() ? n.dump() : std::string("0");
        const std::string url = store.appcast.value("download_url", std::string());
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
        auto it = isSafeFileId(name) ? store.files.find("addon-" + name.toStdString()) : store.files.end();
        if (it == store.files.end()) {
            res->send(HttpResponse::text(404, "no such package"));
        } else {
            res->sendFile(HttpResponse{200, "application/zip", {}, {}}, it->second.path, 0, it->second.size);
        }
    } else {
        res->send(HttpResponse::json(404, dumpJson(Json{{"detail", "Not Found"}})));
    }
}

// --- Firebase Authentication endpoints --------------------------------------

std::optional<Json> LocalService::Impl::verifyIdToken(const QByteArray& token) const
{
    auto claims = jwt::verify(token, secret, now());
    if (!claims || claims->value("typ_local", std::string()) != "id") {
        return std::nullopt;
    }
    return claims;
}

QByteArray LocalService::Impl::issueIdToken(const FirebaseUser& user)
{
    const qint64 t = now();
    const Json claims = {{"iss", std::string("https://securetoken.google.com/") + kProjectId},
                         {"aud", kProjectId},
                         {"auth_time", t},
                         {"user_id", user.localId},
                         {"sub", user.localId},
                         {"iat", t},
                         {"exp", t + kIdTokenSeconds},
                         {"firebase", {{"identities", Json::object()}, {"sign_in_provider", user.provider}}},
                         {"typ_local", "id"}};
    return jwt::sign(claims, secret);
}

std::string LocalService::Impl::issueRefreshToken(const FirebaseUser& user)
{
    std::string token = newUid("rt-");
    refreshTokens[token] = user.localId;
    return token;
}

std::optional<FirebaseUser> LocalService::Impl::requestUser(const HttpRequest& req, bool raw) const
{
    QByteArray auth = req.header("authorization");
    if (auth.startsWith("Bearer ")) {
        auth = auth.mid(7);
    } else if (!raw) {
        return std::nullopt;
    }
    auto claims = verifyIdToken(auth.trimmed());
    if (!claims) {
        return std::nullopt;
    }
    auto it = users.find((*claims)["user_id"].get<std::string>());
    if (it == users.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool LocalService::Impl::isCreatorUser(const FirebaseUser& user) const
{
    return user.localId == store.creatorFirebaseUid;
}

void LocalService::Impl::handleAuth(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "POST") {
        res->send(firebaseError(405, "METHOD_NOT_ALLOWED"));
        return;
    }
    auto tokenAnswer = [this](const FirebaseUser& user, bool isNew) {
        return Json{{"idToken", issueIdToken(user).toStdString()},
                    {"refreshToken", issueRefreshToken(user)},
                    {"expiresIn", std::to_string(kIdTokenSeconds)},
                    {"localId", user.localId},
                    {"isNewUser", isNew}};
    };
    const QString endpoint = req.path.mid(kIdentityPrefix.size());
    if (req.path == kSecureTokenPath) {
        std::string refresh;
        if (auto body = parseJsonObject(req.body)) {
            refresh = body->value("refresh_token", std::string());
        } else {
            refresh = QUrlQuery(QString::fromUtf8(req.body)).queryItemValue(QStringLiteral("refresh_token")).toStdString();
        }
        auto it = refreshTokens.find(refresh);
        if (it == refreshTokens.end() || !users.contains(it->second)) {
            res->send(firebaseError(400, "INVALID_REFRESH_TOKEN"));
            return;
        }
        const FirebaseUser user = users[it->second];
        const std::string idToken = issueIdToken(user).toStdString();
        const Json answer = {{"access_token", idToken},
                             {"expires_in", std::to_string(kIdTokenSeconds)},
                             {"token_type", "Bearer"},
                             {"refresh_token", refresh},
                             {"id_token", idToken},
                             {"user_id", user.localId},
                             {"project_id", kProjectId}};
        res->send(HttpResponse::json(200, dumpJson(answer)));
        return;
    }
    auto body = parseJsonObject(req.body.isEmpty() ? QByteArray("{}") : req.body);
    if (!body) {
        res->send(firebaseError(400, "INVALID_JSON_PAYLOAD"));
        return;
    }
    if (endpoint == QStringLiteral("accounts:signUp")) {
        if (body->contains("email") || body->contains("password")) {
            res->send(firebaseError(400, "OPERATION_NOT_ALLOWED"));
            return;
        }
        FirebaseUser user{newUid("anon-"), "anonymous"};
        users[user.localId] = user;
        Json answer = {{"kind", "identitytoolkit#SignupNewUserResponse"}};
        answer.update(tokenAnswer(user, true));
        res->send(HttpResponse::json(200, dumpJson(answer)));
    } else if (endpoint == QStringLiteral("accounts:signInWithCustomToken")) {
        const std::string token = body->value("token", std::string());
        auto claims = jwt::verify(QByteArray::fromStdString(token), secret, now());
        if (!claims || claims->value("typ_local", std::string()) != "custom" || !(*claims)["uid"].is_string()) {
            res->send(firebaseError(400, "INVALID_CUSTOM_TOKEN"));
            return;
        }
        const std::string uid = (*claims)["uid"].get<std::string>();
        const bool isNew = !users.contains(uid);
        FirebaseUser user{uid, "custom"};
        users[uid] = user;
        Json answer = {{"kind", "identitytoolkit#VerifyCustomTokenResponse"}};
        answer.update(tokenAnswer(user, isNew));
        res->send(HttpResponse::json(200, dumpJson(answer)));
    } else if (endpoint == QStringLiteral("accounts:lookup")) {
        auto claims = verifyIdToken(QByteArray::fromStdString(body->value("idToken", std::string())));
        if (!claims) {
            res->send(firebaseError(400, "INVALID_ID_TOKEN"));
            return;
        }
        const std::string uid = (*claims)["user_id"].get<std::string>();
        Json userJson = {{"localId", uid}, {"providerUserInfo", Json::array()}, {"lastLoginAt", std::to_string(now() * 1000)}};
        res->send(HttpResponse::json(200, dumpJson(Json{{"kind", "identitytoolkit#GetAccountInfoResponse"},
                                                        {"users", Json::array({userJson})}})));
    } else {
        res->send(firebaseError(404, "UNSUPPORTED_ENDPOINT"));
    }
}

// --- test hooks --------------------------------------------------------------

void LocalService::Impl::handleTestHook(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    const QString hook = req.path.mid(7);
    if (hook == QStringLiteral("requests") && req.method == "GET") {
        res->send(HttpResponse::json(200, dumpJson(requestLog)));
        return;
    }
    if (req.method != "POST") {
        res->send(HttpResponse::text(405, "test hooks are POST, except GET /_test/requests"));
        return;
    }
    auto body = parseJsonObject(req.body.isEmpty() ? QByteArray("{}") : req.body);
    if (!body) {
        res->send(HttpResponse::text(400, "the body must be a JSON object"));
        return;
    }
    auto text = [&](const char* key) {
        return body->contains(key) && (*body)[key].is_string() ? QString::fromStdString((*body)[key].get<std::string>())
                                                               : QString();
    };
    auto integer = [&](const char* key, int fallback) {
        return body->contains(key) && (*body)[key].is_number() ? (*body)[key].get<int>() : fallback;
    };
    if (hook == QStringLiteral("reset")) {
        reset();
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("confirm-login")) {
        const std::string token = text("token").toStdString();
        const bool verified = body->value("verified", true);
        for (auto& [uid, login] : loginTokens) {
            if (login.token == token && !token.empty()) {
                login.verified = verified;
                login.updatedAt = isoNow();
                publish("login-token-update", {{"correlation_id", uid}, {"uid", uid}, {"verified", verified}},
                        {{"correlation_id", uid}, {"login_token", token}});
                res->send(HttpResponse::json(200, dumpJson(Json{{"uid", uid}, {"verified", verified}})));
                return;
            }
        }
        res->send(HttpResponse::text(404, "no such login token"));
    } else if (hook == QStringLiteral("push-event")) {
        if (!body->contains("type") || !(*body)["type"].is_string()) {
            res->send(HttpResponse::text(400, "an envelope needs a string \"type\""));
            return;
        }
        pushRaw(*body);
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("fail-next") || hook == QStringLiteral("hold-next")) {
        const QString path = text("path");
        if (path.isEmpty()) {
            res->send(HttpResponse::text(400, "\"path\" is required"));
            return;
        }
        if (hook == QStringLiteral("fail-next")) {
            FailRule rule;
            rule.path = path;
            rule.operation = text("operation");
            rule.status = integer("status", 503);
            rule.count = integer("count", 1);
            if (body->contains("body")) {
                const Json& b = (*body)["body"];
                rule.body = b.is_string() ? QByteArray::fromStdString(b.get<std::string>()) : dumpJson(b);
            }
            rule.contentType = body->contains("content_type") ? text("content_type").toUtf8()
                               : body->contains("body") && !(*body)["body"].is_string() ? QByteArray("application/json")
                                                                                        : QByteArray("text/plain");
            if (rule.status < 100 || rule.status > 599 || rule.count < 1) {
                res->send(HttpResponse::text(400, "status must be 100-599 and count at least 1"));
                return;
            }
            failRules.push_back(rule);
        } else {
            HoldRule rule{path, text("operation"), integer("ms", 0), integer("count", 1)};
            if (rule.ms < 0 || rule.count < 1) {
                res->send(HttpResponse::text(400, "ms must not be negative and count at least 1"));
                return;
            }
            holdRules.push_back(rule);
        }
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("appcast")) {
        store.appcast = *body;
        res->send(HttpResponse::empty(204));
    } else if (hook == QStringLiteral("url-ttl")) {
        urlTtlSeconds = integer("seconds", options.urlTtlSeconds);
        res->send(HttpResponse::empty(204));
    } else {
        res->send(HttpResponse::text(404, "no such test hook"));
    }
}

// --- signed downloads -------------------------------------------------------

std::string LocalService::Impl::signedUrl(const std::string& fileId, qint64 expires) const
{
    const QByteArray message = QByteArray::fromStdString(fileId) + '\n' + QByteArray::number(expires);
    const QByteArray sig = QMessageAuthenticationCode::hash(message, secret, QCryptographicHash::Sha256).toHex();
    return baseUrl().toStdString() + "/_files/" + fileId + "?expires=" + std::to_string(expires) + "&signature="
           + sig.toStdString();
}

Json LocalService::Impl::render(const Json& doc) const
{
    const qint64 expires = now() + urlTtlSeconds;
    const std::string expireText =
        QDateTime::fromSecsSinceEpoch(expires, QTimeZone::utc()).toString(Qt::ISODateWithMs).toStdString();
    std::function<Json(const Json&)> walk = [&](const Json& v) -> Json {
        if (v.is_string()) {
            const std::string& s = v.get_ref<const std::string&>();
            if (s.rfind("@url:", 0) == 0) {
                return signedUrl(s.substr(5), expires);
            }
            if (s.rfind("@base/", 0) == 0) {
                return baseUrl().toStdString() + s.substr(5);
            }
            if (s == "@expire") {
                return expireText;
            }
            return v;
        }
        if (v.is_array() || v.is_object()) {
            Json out = v;
            for (auto it = out.begin(); it != out.end(); ++it) {
                *it = walk(*it);
            }
            return out;
        }
        return v;
    };
    return walk(doc);
}

const StoredFile& LocalService::Impl::addFile(const std::string& id, const QByteArray& bytes, const QByteArray& contentType)
{
    const QString path = QDir(dataDir).filePath(QStringLiteral("files/") + QString::fromStdString(id));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    f.close();
    return addFileFromPath(id, path, contentType);
}

const StoredFile& LocalService::Impl::addFileFromPath(const std::string& id, const QString& path,
                                                      const QByteArray& contentType)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(&f);
    StoredFile file{id, path, md5.result().toBase64().toStdString(), f.size(), contentType};
    return store.files[id] = file;
}

void LocalService::Impl::handleFile(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "GET" && req.method != "HEAD") {
        res->send(HttpResponse::text(405, "downloads are GET"));
        return;
    }
    const QString id = req.path.mid(8);
    auto it = isSafeFileId(id) ? store.files.find(id.toStdString()) : store.files.end();
    if (it == store.files.end()) {
        res->send(HttpResponse::text(404, "no such file"));
        return;
    }
    bool ok = false;
    const qint64 expires = req.query.queryItemValue(QStringLiteral("expires")).toLongLong(&ok);
    const QByteArray given = req.query.queryItemValue(QStringLiteral("signature")).toUtf8();
    const std::string expected = signedUrl(it->first, expires);
    const QByteArray expectedSig = QByteArray::fromStdString(expected.substr(expected.rfind('=') + 1));
    if (!ok || given != expectedSig) {
        res->send(HttpResponse{403, "application/xml", "<Error><Code>SignatureDoesNotMatch</Code></Error>", {}});
        return;
    }
    if (expires <= now()) {
        res->send(HttpResponse{403, "application/xml", "<Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>", {}});
        return;
    }
    const StoredFile& file = it->second;
    HttpResponse head{200, file.contentType, {}, {{"Accept-Ranges", "bytes"}}};
    qint64 offset = 0;
    qint64 length = file.size;
    const QByteArray range = req.header("range");
    if (!range.isEmpty()) {
        static const QRegularExpression re(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
        const auto m = re.match(QString::fromLatin1(range.trimmed()));
        qint64 first = -1;
        qint64 last = -1;
        if (m.hasMatch() && !(m.captured(1).isEmpty() && m.captured(2).isEmpty())) {
            if (m.captured(1).isEmpty()) {
                const qint64 suffix = m.captured(2).toLongLong();
                first = std::max<qint64>(0, file.size - suffix);
                last = file.size - 1;
            } else {
                first = m.captured(1).toLongLong();
                last = m.captured(2).isEmpty() ? file.size - 1 : std::min(m.captured(2).toLongLong(), file.size - 1);
            }
        }
        if (first < 0 || first >= file.size || last < first) {
            res->send(HttpResponse{416, "text/plain", "range not satisfiable",
                                   {{"Content-Range", "bytes */" + QByteArray::number(file.size)}}});
            return;
        }
        offset = first;
        length = last - first + 1;
        head.status = 206;
        head.headers.append({"Content-Range", "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                                                  + QByteArray::number(file.size)});
    }
    if (req.method == "HEAD") {
        head.headers.append({"Content-Length", QByteArray::number(length)});
        res->send(HttpResponse{head.status, head.contentType, {}, head.headers});
        return;
    }
    res->sendFile(head, file.path, offset, length);
}

// --- upload slots -------------------------------------------------------------

void LocalService::Impl::handleUpload(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    auto s3Error = [&](int status, const char* code) {
        res->send(HttpResponse{status, "application/xml",
                               QByteArray("<Error><Code>") + code + "</Code></Error>", {}});
    };
    if (req.method != "POST") {
        s3Error(405, "MethodNotAllowed");
        return;
    }
    auto it = uploadSlots.find(req.path.mid(9).toStdString());
    if (it == uploadSlots.end()) {
        s3Error(404, "NoSuchUpload");
        return;
    }
    UploadSlot& slot = it->second;
    if (slot.consumed) {
        s3Error(409, "SlotAlreadyConsumed");
        return;
    }
    if (QDateTime::fromString(QString::fromStdString(slot.expiresAt), Qt::ISODateWithMs) < QDateTime::currentDateTimeUtc()) {
        s3Error(403, "AccessDenied");
        return;
    }
    const QByteArray contentType = req.header("content-type");
    static const QRegularExpression boundaryRe(QStringLiteral("boundary=\"?([^\";]+)\"?"));
    const auto m = boundaryRe.match(QString::fromLatin1(contentType));
    if (!contentType.startsWith("multipart/form-data") || !m.hasMatch()) {
        s3Error(400, "MalformedPOSTRequest");
        return;
    }
    const QByteArray delimiter = "--" + m.captured(1).toLatin1();
    std::map<std::string, QByteArray> fields;
    std::optional<QByteArray> file;
    qsizetype pos = req.body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (req.body.mid(pos, 2) == "--") {
            break;
        }
        pos += 2; // CRLF after the delimiter
        const qsizetype headEnd = req.body.indexOf("\r\n\r\n", pos);
        const qsizetype next = req.body.indexOf("\r\n" + delimiter, headEnd < 0 ? pos : headEnd);
        if (headEnd < 0 || next < 0) {
            s3Error(400, "MalformedPOSTRequest");
            return;
        }
        const QByteArray partHead = req.body.mid(pos, headEnd - pos);
        static const QRegularExpression nameRe(QStringLiteral("name=\"([^\"]*)\""));
        const auto nm = nameRe.match(QString::fromUtf8(partHead));
        const QByteArray content = req.body.mid(headEnd + 4, next - headEnd - 4);
        if (nm.hasMatch()) {
            if (nm.captured(1) == QStringLiteral("file")) {
                file = content;
            } else if (!file) {
                fields[nm.captured(1).toStdString()] = content;
            }
        }
        pos = next + 2;
        pos = req.body.indexOf(delimiter, pos);
    }
    if (!file) {
        s3Error(400, "MissingFilePart");
        return;
    }
    if (fields["key"].toStdString() != "uploads/" + slot.uid) {
        s3Error(403, "InvalidPolicyField");
        return;
    }
    const std::string md5 = QCryptographicHash::hash(*file, QCryptographicHash::Md5).toBase64().toStdString();
    if (md5 != slot.checksum || fields["Content-MD5"].toStdString() != slot.checksum) {
        s3Error(400, "BadDigest");
        return;
    }
    const std::string fileId = "upload-" + slot.uid;
    addFile(fileId, *file, "application/octet-stream");
    slot.consumed = true;
    slot.sizeBytes = file->size();
    slot.fileId = fileId;
    res->send(HttpResponse::empty(204));
}

// --- realtime stream -------------------------------------------------------------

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
        res->send(HttpResponse::json(400, dumpJson(Json{{"error", "subscriptions must be a JSON list of {eventType, oneOf}"}})));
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
    auto frame = [](const std::string& type, const Json& data) {
        const Json envelope = {{"data", data},
                               {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                               {"source", "/_rig/v1"},
                               {"specversion", "1.0"},
                               {"time", isoNow()},
                               {"type", type}};
        return "event: " + QByteArray::fromStdString(type) + "\ndata: " + dumpJson(envelope) + "\n\n";
    };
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
                    res->write(frame("login-token-update", {{"correlation_id", uid}, {"uid", uid}, {"verified", true}}));
                }
            }
        }
    }
}

void LocalService::Impl::publish(const std::string& type, const Json& data, const Json& context)
{
    const Json envelope = {{"data", data},
                           {"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                           {"source", "/_rig/v1"},
                           {"specversion", "1.0"},
                           {"time", isoNow()},
                           {"type", type}};
    const QByteArray bytes = "event: " + QByteArray::fromStdString(type) + "\ndata: " + dumpJson(envelope) + "\n\n";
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
        const bool subscribed = std::any_of(client->subscriptions.begin(), client->subscriptions.end(),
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

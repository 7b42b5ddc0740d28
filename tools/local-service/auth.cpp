// Firebase Authentication as its REST API answers: sign-up, custom-token
// sign-in, the secure-token refresh and the account lookup.
#include "jwt.h"
#include "local_service_p.h"

#include <QUrlQuery>

namespace qh::localservice {

namespace {

constexpr const char* kProjectId = "quorvel-local";
constexpr qint64 kIdTokenSeconds = 3600;
const QString kIdentityPrefix = QStringLiteral("/identitytoolkit.googleapis.com/v1/");
const QString kSecureTokenPath = QStringLiteral("/securetoken.googleapis.com/v1/token");

HttpResponse firebaseError(int status, const char* message)
{
    const Json body = {
        {"error",
         {{"code", status},
          {"message", message},
          {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    return HttpResponse::json(status, dumpJson(body));
}

} // namespace

bool isAuthPath(const QString& path)
{
    return path.startsWith(kIdentityPrefix) || path == kSecureTokenPath;
}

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
            refresh =
                QUrlQuery(QString::fromUtf8(req.body)).queryItemValue(QStringLiteral("refresh_token")).toStdString();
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
        Json userJson = {
            {"localId", uid}, {"providerUserInfo", Json::array()}, {"lastLoginAt", std::to_string(now() * 1000)}};
        res->send(HttpResponse::json(
            200,
            dumpJson(Json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Json::array({userJson})}})));
    } else {
        res->send(firebaseError(404, "UNSUPPORTED_ENDPOINT"));
    }
}

// --- test hooks --------------------------------------------------------------
} // namespace qh::localservice

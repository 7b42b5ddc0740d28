// Firebase Authentication as its REST API answers: sign-up, custom-token
// sign-in, the secure-token refresh and the account lookup. Each answer has
// exactly the keys Firebase's has (tests compare them with answers recorded
// from Firebase's own emulator), so a client that reads a key Firebase does
// not send fails here too.
#include "jwt.h"
#include "local_service_p.h"

#include <QDateTime>
#include <QUrlQuery>

namespace qh::localservice {

namespace {

// Issues the tokens that identify a user and turns them back into users for other requests.
// handleAuth records users in a shared map and answers with a signed ID token and a refresh token;
// requestUser later resolves an authorization header through verifyIdToken and that map. ID tokens
// and custom tokens are signed with one secret, and the typ_local claim tells them apart. When an
// auth emulator is configured, unsigned tokens are accepted too, and their users need not be in
// the map. confirmLogin works on pending login tokens instead, marking one and publishing the
// change.
constexpr const char* kProjectId = "quorvel-local";
// Used for the exp claim and for the lifetime told to clients, so the two agree.
constexpr qint64 kIdTokenSeconds = 3600;
// Firebase answers a refresh with the project's number, not its id.
constexpr const char* kProjectNumber = "100000000001";
// The trailing slash matters: handleAuth cuts off this prefix and compares the rest with names
// such as "accounts:signUp".
const QString kIdentityPrefix = QStringLiteral("/identitytoolkit.googleapis.com/v1/");
const QString kSecureTokenPath = QStringLiteral("/securetoken.googleapis.com/v1/token");

HttpResponse firebaseError(int status, const char* message)
{
    const Json body = {{"error",
                        {{"code", status},
                         {"message", message},
                         {"errors", Json::array({{{"message", message}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
    return HttpResponse::json(status, dumpJson(body));
}

} // namespace

// The identity service is matched by prefix, so an unknown endpoint below it counts as well and
// gets its 404 from handleAuth. The token path must match exactly.
bool isAuthPath(const QString& path)
{
    return path.startsWith(kIdentityPrefix) || path == kSecureTokenPath;
}

// Tries the service's own signature first and the emulator's unsigned form second. A token that
// carries a good signature but is not an ID token, such as a custom token, is refused at once and
// never reaches the unsigned branch.
std::optional<Json> LocalService::Impl::verifyIdToken(const QByteArray& token) const
{
    if (auto claims = jwt::verify(token, secret, now())) {
        if (claims->value("typ_local", std::string()) == "id") {
            return claims;
        }
        return std::nullopt;
    }
    if (options.authEmulator.isEmpty()) {
        return std::nullopt;
    }
    // The emulator signs nothing; its tokens name their project as audience
    // and issuer, as the real service's do, and must name their user.
    auto claims = jwt::decodeUnsigned(token, now());
    if (!claims || !(*claims)["aud"].is_string() || !(*claims)["iss"].is_string() || !(*claims)["user_id"].is_string()
        || (*claims)["user_id"].get<std::string>().empty()
        || (*claims)["iss"].get<std::string>() != "https://securetoken.google.com/" + (*claims)["aud"].get<std::string>()) {
        return std::nullopt;
    }
    return claims;
}

// The times are in seconds: a token issued at 1000 carries exp 4600. verifyIdToken depends on
// typ_local being "id", and requestUser on user_id.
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

// Stores only the user's id under the new token, so a refresh reads the user's current record.
// Earlier tokens of the same user stay in the map.
std::string LocalService::Impl::issueRefreshToken(const FirebaseUser& user)
{
    std::string token = newUid("rt-");
    refreshTokens[token] = user.localId;
    return token;
}

// Returns nothing when the token fails verification or, without an emulator, when its user is
// unknown. With raw set, the header may hold the bare token without "Bearer " in front.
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
    const std::string uid = (*claims)["user_id"].get<std::string>();
    // A recorded user wins over the token's own claims, including its sign-in provider.
    auto it = users.find(uid);
    if (it != users.end()) {
        return it->second;
    }
    if (options.authEmulator.isEmpty()) {
        return std::nullopt;
    }
    // A user of the emulator: the custom tokens of the service carry the
    // demo creator's uid, so a confirmed login is that creator there too.
    const Json firebase = claims->value("firebase", Json::object());
    // Calling value() on something other than an object throws, so a firebase claim of another
    // type yields an empty provider.
    const std::string provider = firebase.is_object() ? firebase.value("sign_in_provider", std::string()) : std::string();
    // This user is built for the one request and not recorded, so accounts:lookup still does not
    // find it.
    return FirebaseUser{uid, provider};
}

bool LocalService::Impl::isCreatorUser(const FirebaseUser& user) const
{
    return user.localId == store.creatorFirebaseUid;
}

bool LocalService::Impl::isSecondCreatorUser(const FirebaseUser& user) const
{
    return user.localId == store.secondCreatorFirebaseUid;
}

// An empty name means the demo creator, while an unknown name gives an empty uid that the caller
// has to tell apart.
std::string LocalService::Impl::accountFirebaseUid(const std::string& account) const
{
    if (account.empty() || account == "demo") {
        return store.creatorFirebaseUid;
    }
    if (account == "second") {
        return store.secondCreatorFirebaseUid;
    }
    return {};
}

// Returns whether a pending login holds this token, not whether it was verified: a call with
// verified false still updates the entry and returns true. The map is keyed by uid, so the token
// is found by walking through it.
bool LocalService::Impl::confirmLogin(const std::string& token, bool verified, const std::string& firebaseUid)
{
    if (token.empty()) {
        return false;
    }
    for (auto& [uid, login] : loginTokens) {
        if (login.token != token) {
            continue;
        }
        login.verified = verified;
        login.account = firebaseUid;
        login.updatedAt = isoNow();
        // Published after the entry is updated, so both already agree. The uid doubles as
        // correlation id, and the login token itself appears only in the last argument.
        publish("login-token-update",
                {{"correlation_id", uid}, {"uid", uid}, {"verified", verified}},
                {{"correlation_id", uid}, {"login_token", token}});
        return true;
    }
    return false;
}

// Each path sends exactly one answer, so a branch that sends an error must return before the next
// send.
void LocalService::Impl::handleAuth(const HttpRequest& req, const std::shared_ptr<Responder>& res)
{
    if (req.method != "POST") {
        res->send(firebaseError(405, "METHOD_NOT_ALLOWED"));
        return;
    }
    // Milliseconds, for the user records; the tokens use now(), which counts seconds.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const QString endpoint = req.path.mid(kIdentityPrefix.size());
    if (req.path == kSecureTokenPath) {
        std::optional<std::string> grantType;
        std::optional<std::string> refresh;
        // The refresh accepts a JSON object or, failing that, a URL-encoded form. A JSON value
        // that is not a string leaves its optional unset and is reported as missing.
        if (auto body = parseJsonObject(req.body)) {
            if ((*body)["grant_type"].is_string()) {
                grantType = (*body)["grant_type"].get<std::string>();
            }
            if ((*body)["refresh_token"].is_string()) {
                refresh = (*body)["refresh_token"].get<std::string>();
            }
        } else {
            const QUrlQuery form(QString::fromUtf8(req.body));
            if (form.hasQueryItem(QStringLiteral("grant_type"))) {
                grantType = form.queryItemValue(QStringLiteral("grant_type"), QUrl::FullyDecoded).toStdString();
            }
            if (form.hasQueryItem(QStringLiteral("refresh_token"))) {
                refresh = form.queryItemValue(QStringLiteral("refresh_token"), QUrl::FullyDecoded).toStdString();
            }
        }
        // The checks run from grant type to refresh token, so a request with several problems is
        // told only the first.
        if (!grantType || grantType->empty()) {
            res->send(firebaseError(400, "MISSING_GRANT_TYPE"));
            return;
        }
        if (*grantType != "refresh_token") {
            res->send(firebaseError(400, "INVALID_GRANT_TYPE"));
            return;
        }
        if (!refresh || refresh->empty()) {
            res->send(firebaseError(400, "MISSING_REFRESH_TOKEN"));
            return;
        }
        auto it = refreshTokens.find(*refresh);
        // Testing the user as well matters for the lookup below, where operator[] would otherwise
        // insert an empty user.
        if (it == refreshTokens.end() || !users.contains(it->second)) {
            res->send(firebaseError(400, "INVALID_REFRESH_TOKEN"));
            return;
        }
        const FirebaseUser user = users[it->second];
        const std::string idToken = issueIdToken(user).toStdString();
        // The one ID token is sent under two keys, and the refresh token comes back unchanged, so
        // the client can go on using it. The lifetime is text, "3600", not a number.
        const Json answer = {{"access_token", idToken},
                             {"expires_in", std::to_string(kIdTokenSeconds)},
                             {"token_type", "Bearer"},
                             {"refresh_token", *refresh},
                             {"id_token", idToken},
                             {"user_id", user.localId},
                             {"project_id", kProjectNumber}};
        res->send(HttpResponse::json(200, dumpJson(answer)));
        return;
    }
    auto body = parseJsonObject(req.body.isEmpty() ? QByteArray("{}") : req.body);
    if (!body) {
        res->send(firebaseError(400, "INVALID_JSON_PAYLOAD"));
        return;
    }
    if (endpoint == QStringLiteral("accounts:signUp")) {
        // Only anonymous sign-up is offered; the mere presence of either key is refused, whatever
        // its value.
        if (body->contains("email") || body->contains("password")) {
            res->send(firebaseError(400, "OPERATION_NOT_ALLOWED"));
            return;
        }
        FirebaseUser user{newUid("anon-"), "anonymous", nowMs, nowMs};
        users[user.localId] = user;
        const Json answer = {{"kind", "identitytoolkit#SignupNewUserResponse"},
                             {"localId", user.localId},
                             {"idToken", issueIdToken(user).toStdString()},
                             {"refreshToken", issueRefreshToken(user)},
                             {"expiresIn", std::to_string(kIdTokenSeconds)}};
        res->send(HttpResponse::json(200, dumpJson(answer)));
    } else if (endpoint == QStringLiteral("accounts:signInWithCustomToken")) {
        const std::string token = (*body)["token"].is_string() ? (*body)["token"].get<std::string>() : std::string();
        if (token.empty()) {
            res->send(firebaseError(400, "MISSING_CUSTOM_TOKEN"));
            return;
        }
        auto claims = jwt::verify(QByteArray::fromStdString(token), secret, now());
        if (!claims || claims->value("typ_local", std::string()) != "custom" || !(*claims)["uid"].is_string()) {
            res->send(firebaseError(400, "INVALID_CUSTOM_TOKEN"));
            return;
        }
        const std::string uid = (*claims)["uid"].get<std::string>();
        auto known = users.find(uid);
        // Has to be settled before the user is stored below, or each sign-in would look like a
        // known one. A returning user keeps the creation time and gets a new login time.
        const bool isNew = known == users.end();
        FirebaseUser user{uid, "custom", isNew ? nowMs : known->second.createdAtMs, nowMs};
        users[uid] = user;
        // Firebase sends no uid here: a client finds it in the ID token.
        const Json answer = {{"kind", "identitytoolkit#VerifyCustomTokenResponse"},
                             {"isNewUser", isNew},
                             {"idToken", issueIdToken(user).toStdString()},
                             {"refreshToken", issueRefreshToken(user)},
                             {"expiresIn", std::to_string(kIdTokenSeconds)}};
        res->send(HttpResponse::json(200, dumpJson(answer)));
    } else if (endpoint == QStringLiteral("accounts:lookup")) {
        auto claims = verifyIdToken(
            QByteArray::fromStdString((*body)["idToken"].is_string() ? (*body)["idToken"].get<std::string>() : ""));
        if (!claims) {
            res->send(firebaseError(400, "INVALID_ID_TOKEN"));
            return;
        }
        // An emulator token can pass verification although its user was never recorded here, and
        // then ends in this error.
        auto it = users.find((*claims)["user_id"].get<std::string>());
        if (it == users.end()) {
            res->send(firebaseError(400, "USER_NOT_FOUND"));
            return;
        }
        const FirebaseUser& user = it->second;
        Json userJson = {{"localId", user.localId}};
        if (user.provider == "custom") {
            userJson["customAuth"] = true;
        }
        // Login and creation times are milliseconds written as decimal strings, whereas
        // lastRefreshAt is ISO text in UTC and simply holds the time of this lookup.
        userJson["lastLoginAt"] = std::to_string(user.lastLoginAtMs);
        userJson["createdAt"] = std::to_string(user.createdAtMs);
        userJson["lastRefreshAt"] = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
        res->send(HttpResponse::json(
            200, dumpJson(Json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Json::array({userJson})}})));
    } else {
        res->send(firebaseError(404, "UNSUPPORTED_ENDPOINT"));
    }
}

// --- test hooks --------------------------------------------------------------
} // namespace qh::localservice

/*
 * Signs in over the provider's REST API, keeps the session in the store and renews ID tokens on
 * demand. A sign-in posts its request, fills a Tokens record, saves the session and then publishes
 * a User that shares the record; a restored session takes the same path without the first request.
 * m_generation counts the decisions about who is signed in, and work that resumes under an older
 * number drops its result. m_alive expires with the object, so coroutines test it after a wait
 * before they touch members.
 */
#include "auth/firebase_rest_auth.h"

#include "auth/firebase_error_codes.h"
#include "auth/session_store.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <exception>
#include <optional>
#include <utility>

namespace qh::auth {

QH_LOGGER("firebase_rest_auth");

namespace {

// For fields a sign-in or refresh cannot do without. An empty string counts as missing, and the
// exception names the key but quotes nothing from the answer.
std::string requiredText(const core::Json& j, const char* key)
{
    auto it = j.find(key);
    // The type test must come before get_ref(), which throws on a value of another type.
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw FirebaseAuthException(std::string(firebase_errors::kInternalError),
                                    std::string("the answer of the provider lacks \"") + key + "\"");
    }
    return it->get<std::string>();
}

// The claims of an ID token, read without checking its signature: the
// client only learns from them what the answer leaves out; the service
// checks the token itself.
core::Json claimsOf(const std::string& idToken)
{
    // Cuts out the middle of the three dot-separated parts. In "aaa.bbb.ccc" the dots are at 3 and
    // 7, so the payload is the 3 characters from position 4.
    const auto first = idToken.find('.');
    const auto second = first == std::string::npos ? std::string::npos : idToken.find('.', first + 1);
    if (second == std::string::npos) {
        return core::Json::object();
    }
    // JWT parts are base64url without padding. Aborting on errors makes a damaged payload test
    // false instead of decoding to partial bytes.
    const auto payload = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(idToken.substr(first + 1, second - first - 1)),
        QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals | QByteArray::AbortOnBase64DecodingErrors);
    if (!payload) {
        return core::Json::object();
    }
    // With exceptions off, malformed text gives a discarded value, which is no object. Each
    // failure here thus ends as an empty object, and the readers of the claims use their
    // fallbacks.
    core::Json claims = core::Json::parse(payload.decoded.toStdString(), nullptr, false);
    return claims.is_object() ? claims : core::Json::object();
}

// The lenient counterpart of requiredText(): a missing, empty or non-string value is simply no
// value, so that the caller can try the next source.
std::optional<std::string> textAt(const core::Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// The uid: the answer's own key when it has one (the sign-up does), else the
// token's "user_id" or "sub" claim (the custom-token sign-in sends none).
std::string uidOf(const core::Json& answer, const char* key, const core::Json& claims)
{
    if (auto uid = textAt(answer, key)) {
        return *uid;
    }
    if (auto uid = textAt(claims, "user_id")) {
        return *uid;
    }
    if (auto uid = textAt(claims, "sub")) {
        return *uid;
    }
    throw FirebaseAuthException(std::string(firebase_errors::kInternalError), "the ID token of the provider names no user");
}

// Whether the token was issued to an anonymous user; `fallback` when it does not say.
bool anonymousOf(const core::Json& claims, bool fallback)
{
    auto firebase = claims.find("firebase");
    if (firebase == claims.end() || !firebase->is_object()) {
        return fallback;
    }
    if (auto provider = textAt(*firebase, "sign_in_provider")) {
        return *provider == "anonymous";
    }
    return fallback;
}

// "3600" (the provider sends a string) or a number; else the token's own
// lifetime ("exp" - "iat"); an hour when neither reads.
std::chrono::seconds lifetimeOf(const core::Json& j, const char* key, const core::Json& claims)
{
    auto it = j.find(key);
    // stoll() throws on text that is no number or is too large. The empty handler is deliberate in
    // effect: control goes on to the claims below.
    try {
        if (it != j.end() && it->is_string()) {
            return std::chrono::seconds(std::stoll(it->get<std::string>()));
        }
        if (it != j.end() && it->is_number()) {
            return std::chrono::seconds(it->get<long long>());
        }
    } catch (const std::exception&) {
    }
    auto exp = claims.find("exp");
    auto iat = claims.find("iat");
    if (exp != claims.end() && iat != claims.end() && exp->is_number() && iat->is_number()) {
        // With "iat" 1000 and "exp" 4600 the lifetime is 3600 seconds. A difference of zero or
        // less is not used and leads to the one-hour default.
        const auto seconds = exp->get<long long>() - iat->get<long long>();
        if (seconds > 0) {
            return std::chrono::seconds(seconds);
        }
    }
    return std::chrono::hours(1);
}

// The exception is not marked as a refusal, so a garbled answer to a refresh fails that call but
// does not end the session.
core::Json parseAnswer(const std::string& text)
{
    core::Json answer = core::Json::parse(text, nullptr, false);
    if (!answer.is_object()) {
        throw FirebaseAuthException(std::string(firebase_errors::kInternalError),
                                    "the answer of the provider is no JSON object");
    }
    return answer;
}

} // namespace

// The record behind one signed-in user, shared by its User objects and the coroutines that refresh
// it. After a restore idToken is empty until the first refresh succeeds, and expiresAt means
// nothing until then. `generation` is the number under which the user was decided and does not
// change later.
struct FirebaseRestAuth::Tokens {
    std::string uid;
    bool anonymous = true;
    std::string idToken;
    std::string refreshToken;
    core::Instant expiresAt{};
    std::uint64_t generation = 0;
    std::shared_ptr<RefreshCall> inFlight; // the refresh on its way, if any
};

// One refresh on its way, shared by everyone who needs its token.
class FirebaseRestAuth::RefreshCall final : public QObject {
    Q_OBJECT
public:
    // Set before ended() is emitted, so that a caller who arrives after the end does not wait for
    // a signal that has passed. By then either idToken or error has been filled in.
    bool done = false;
    std::string idToken;
    std::exception_ptr error;

Q_SIGNALS:
    // The Q_OBJECT class lives in this source file, which is why the .moc file is included at the
    // end.
    void ended();
};

class FirebaseRestAuth::User final : public AuthUser {
public:
    // Holds the provider weakly, since shared references to a user can outlive it. uid() and
    // isAnonymous() go on working then, as they need only the tokens.
    User(std::shared_ptr<Tokens> tokens, FirebaseRestAuth* auth) : m_tokens(std::move(tokens)), m_auth(auth) {}

    std::string uid() const override { return m_tokens->uid; }
    bool isAnonymous() const override { return m_tokens->anonymous; }

    QCoro::Task<std::string> idToken(bool forceRefresh) override
    {
        // Local copies, because the User may be destroyed while the coroutine is suspended and its
        // members would go with it.
        auto tokens = m_tokens;
        QPointer<FirebaseRestAuth> auth = m_auth;
        if (!auth) {
            throw FirebaseAuthException(std::string(firebase_errors::kAppDeleted), "the authentication provider is gone");
        }
        const auto margin = std::chrono::duration_cast<std::chrono::microseconds>(kRefreshMargin);
        // A token is reused only while more than the margin is left. With a margin of, say, 300
        // seconds, a token with 301 seconds left is returned and one with 300 is refreshed.
        if (!forceRefresh && !tokens->idToken.empty() && auth->m_clock->now() + margin < tokens->expiresAt) {
            co_return std::string(tokens->idToken); // a copy: co_return moves from an lvalue
        }
        co_return co_await auth->sharedRefresh(tokens);
    }

private:
    std::shared_ptr<Tokens> m_tokens;
    QPointer<FirebaseRestAuth> m_auth;
};

FirebaseRestAuth::FirebaseRestAuth(FirebaseOptions options, FirebaseEndpoints endpoints,
                                   std::shared_ptr<SessionStore> store, std::shared_ptr<core::Clock> clock,
                                   QObject* parent)
    : FirebaseAuth(parent),
      m_options(std::move(options)),
      m_endpoints(std::move(endpoints)),
      m_store(std::move(store)),
      m_clock(std::move(clock)),
      m_network(std::make_unique<QNetworkAccessManager>())
{
    // Must stay in the body, after the members are set: a QCoro task starts at once, so restore()
    // already uses m_store before the constructor returns.
    core::spawn(restore(), "restore the kept session", logger);
}

FirebaseRestAuth::~FirebaseRestAuth() = default;

QCoro::Task<void> FirebaseRestAuth::restore()
{
    // Held weakly and tested after each wait. A member must not be read once it has expired, not
    // even to compare generations.
    std::weak_ptr<int> alive = m_alive;
    // Taken before the store is read, so that a sign-in or sign-out begun meanwhile is noticed
    // below.
    const auto generation = m_generation;
    std::optional<StoredSession> kept;
    try {
        kept = co_await m_store->load();
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        logger.warning(std::string("the kept session cannot be read: ") + e.what());
    }
    if (alive.expired()) {
        co_return;
    }
    if (!kept || generation != m_generation) {
        // Nothing kept, or a sign-in or sign-out has already decided.
        if (!restored()) {
            publishUser(currentUser());
        }
        co_return;
    }
    // The store keeps no ID token, so this record starts without one and the first request for a
    // token goes through a refresh.
    auto tokens = std::make_shared<Tokens>();
    tokens->uid = kept->uid;
    tokens->anonymous = kept->anonymous;
    tokens->refreshToken = kept->refreshToken;
    tokens->generation = generation;
    // The kept user at once, so the app does not wait for a round trip (up
    // to the request limit) before it shows the right window.
    logger.info("restored the session of " + tokens->uid);
    publishUser(std::make_shared<User>(tokens, this));
    try {
        // Joins the refresh that a subscriber may already have started while the user was being
        // published. A refusal is not handled here, because runRefresh() signs the user out
        // itself.
        co_await sharedRefresh(tokens);
    } catch (const FirebaseAuthException& e) {
        if (!alive.expired() && !e.refusedByProvider()) {
            // Offline: keep the user; its token is fetched when it is needed.
            logger.warning("the kept session cannot be refreshed now: " + e.code());
        }
    } catch (const std::exception& e) {
        if (!alive.expired()) {
            logger.warning(std::string("the kept session cannot be refreshed now: ") + e.what());
        }
    }
}

QCoro::Task<void> FirebaseRestAuth::signInAnonymously()
{
    const core::Json body = {{"returnSecureToken", true}};
    // The last argument is only the fallback for a token that does not say how its user signed in.
    co_await signIn(m_endpoints.identityToolkit + QStringLiteral("/accounts:signUp"), body.dump(), true);
}

QCoro::Task<void> FirebaseRestAuth::signInWithCustomToken(std::string customToken)
{
    const core::Json body = {{"token", std::move(customToken)}, {"returnSecureToken", true}};
    co_await signIn(m_endpoints.identityToolkit + QStringLiteral("/accounts:signInWithCustomToken"), body.dump(),
                    false);
}

// Posts the request, checks that no newer decision was made, builds the tokens, saves the session
// and publishes the user last. An exception on the way leaves the published user as it was.
QCoro::Task<void> FirebaseRestAuth::signIn(QString endpoint, std::string body, bool anonymous)
{
    std::weak_ptr<int> alive = m_alive;
    // Raised before the request goes out, so earlier work becomes stale at once. If sign-in A
    // takes number 5 and B takes 6, A's answer finds 6 and ends with kUserSignedOut, whichever
    // answer comes first.
    const auto generation = ++m_generation;
    const std::string text = co_await post(endpoint + QStringLiteral("?key=") + m_options.apiKey,
                                           QByteArray::fromStdString(body), "application/json");
    if (alive.expired()) {
        co_return;
    }
    if (generation != m_generation) {
        throw FirebaseAuthException(std::string(firebase_errors::kUserSignedOut),
                                    "a newer sign-in or a sign-out came first");
    }
    const core::Json answer = parseAnswer(text);
    auto tokens = std::make_shared<Tokens>();
    tokens->idToken = requiredText(answer, "idToken");
    tokens->refreshToken = requiredText(answer, "refreshToken");
    const core::Json claims = claimsOf(tokens->idToken);
    tokens->uid = uidOf(answer, "localId", claims);
    tokens->anonymous = anonymousOf(claims, anonymous);
    // Counts the lifetime from the arrival by the same clock that idToken() asks, so the
    // provider's clock and this one need not agree.
    tokens->expiresAt = m_clock->now()
                        + std::chrono::duration_cast<std::chrono::microseconds>(lifetimeOf(answer, "expiresIn", claims));
    tokens->generation = generation;
    co_await keep(StoredSession{tokens->uid, tokens->refreshToken, tokens->anonymous});
    if (alive.expired()) {
        co_return;
    }
    // Tested again because saving can suspend, and a sign-out or another sign-in may have begun in
    // that time.
    if (generation != m_generation) {
        throw FirebaseAuthException(std::string(firebase_errors::kUserSignedOut),
                                    "a newer sign-in or a sign-out came first");
    }
    logger.info(std::string(tokens->anonymous ? "signed in anonymously as " : "signed in as ") + tokens->uid);
    publishUser(std::make_shared<User>(tokens, this));
}

QCoro::Task<void> FirebaseRestAuth::signOut()
{
    std::weak_ptr<int> alive = m_alive;
    // Raised before the store is cleared, so a refresh or sign-in still under way cannot bring the
    // user back when its answer arrives.
    const auto generation = ++m_generation;
    try {
        co_await m_store->clear();
    } catch (const std::exception& e) {
        // A failed clear is only logged, and the user is still signed out for this run.
        if (!alive.expired()) {
            logger.warning(std::string("the kept session cannot be forgotten: ") + e.what());
        }
    }
    // If a sign-in began while the store was being cleared, that sign-in decides what the stream
    // says next.
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    logger.info("signed out");
    publishUser(nullptr);
}

// Joins the refresh under way or starts one, then waits for its end. Three callers at once cause
// one request, and each receives the same token or the same exception.
QCoro::Task<std::string> FirebaseRestAuth::sharedRefresh(std::shared_ptr<Tokens> tokens)
{
    // The local pointer keeps the call alive after runRefresh() has taken it out of the tokens.
    std::shared_ptr<RefreshCall> call = tokens->inFlight;
    if (!call) {
        call = std::make_shared<RefreshCall>();
        // Stored before the work starts, because runRefresh() may get to its end before spawn()
        // returns and must find its own call there to remove it.
        tokens->inFlight = call;
        core::spawn(runRefresh(tokens, call), "refresh the ID token", logger);
    }
    // A call that has already ended emits no further signal, and waiting for one would never
    // finish.
    if (!call->done) {
        co_await qCoro(call.get(), &RefreshCall::ended);
    }
    if (call->error) {
        std::rethrow_exception(call->error);
    }
    // Copied, since other waiters still have to read the token from the same call.
    co_return std::string(call->idToken);
}

// Runs one refresh and hands its outcome to the waiters. Failures are stored in the call instead
// of being thrown from here, and a refusal by the provider also ends the session.
QCoro::Task<void> FirebaseRestAuth::runRefresh(std::shared_ptr<Tokens> tokens, std::shared_ptr<RefreshCall> call)
{
    std::weak_ptr<int> alive = m_alive;
    const auto generation = tokens->generation;
    try {
        call->idToken = co_await refresh(tokens, generation);
    } catch (...) {
        call->error = std::current_exception();
    }
    // Removed before the waiters are woken, so one that asks again after a failure starts a new
    // request instead of joining the finished one.
    if (tokens->inFlight == call) {
        tokens->inFlight.reset();
    }
    bool refused = false;
    if (call->error) {
        // Rethrowing is the way to look inside an exception_ptr. Other kinds of exception leave
        // `refused` false, so the session stays.
        try {
            std::rethrow_exception(call->error);
        } catch (const FirebaseAuthException& e) {
            refused = e.refusedByProvider();
            if (refused && !alive.expired()) {
                logger.info("the session of " + tokens->uid + " was refused (" + e.code() + "); signed out");
            }
        } catch (...) {
        }
    }
    call->done = true;
    Q_EMIT call->ended();
    // The waiters have their answer first; clearing the store can take time and must not hold them
    // up.
    if (refused && !alive.expired()) {
        co_await forgetRefusedSession(generation);
    }
}

// Signs out after the provider refused the refresh token. The generation is the one of the refused
// user, so a newer user is left alone, both before the store is cleared and after it.
QCoro::Task<void> FirebaseRestAuth::forgetRefusedSession(std::uint64_t generation)
{
    std::weak_ptr<int> alive = m_alive;
    if (generation != m_generation) {
        co_return; // a newer sign-in or sign-out has decided already
    }
    try {
        co_await m_store->clear();
    } catch (const std::exception& e) {
        if (!alive.expired()) {
            logger.warning(std::string("the refused session cannot be forgotten: ") + e.what());
        }
    }
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    // Makes any other work that carries the refused generation stale before the subscribers hear
    // of the sign-out.
    ++m_generation;
    publishUser(nullptr);
}

QCoro::Task<std::string> FirebaseRestAuth::refresh(std::shared_ptr<Tokens> tokens, std::uint64_t generation)
{
    std::weak_ptr<int> alive = m_alive;
    // The token is one value in a form body, where a raw "&" or "+" would be read as a separator
    // or a space.
    const QByteArray body = "grant_type=refresh_token&refresh_token="
                            + QUrl::toPercentEncoding(QString::fromStdString(tokens->refreshToken));
    const std::string text = co_await post(m_endpoints.secureToken + QStringLiteral("/token?key=") + m_options.apiKey,
                                           body, "application/x-www-form-urlencoded");
    // Throws instead of returning, since the waiters need a token or a reason. The exception is no
    // refusal, so it does not set off another sign-out.
    if (alive.expired() || generation != m_generation) {
        throw FirebaseAuthException(std::string(firebase_errors::kUserSignedOut),
                                    "the user signed out while its token was refreshed");
    }
    const core::Json answer = parseAnswer(text);
    // Both tokens are read before the record is touched, so an incomplete answer leaves the old
    // ones in place.
    const std::string refreshed = requiredText(answer, "refresh_token");
    const std::string idToken = requiredText(answer, "id_token");
    const core::Json claims = claimsOf(idToken);
    tokens->idToken = idToken;
    tokens->expiresAt = m_clock->now()
                        + std::chrono::duration_cast<std::chrono::microseconds>(lifetimeOf(answer, "expires_in", claims));
    // The provider may hand out a new refresh token. The store is written only then, because
    // nothing else in the kept session has changed.
    if (refreshed != tokens->refreshToken) {
        tokens->refreshToken = refreshed;
        co_await keep(StoredSession{tokens->uid, refreshed, tokens->anonymous});
    }
    co_return std::string(tokens->idToken); // a copy: co_return moves from an lvalue
}

// Saves the session and turns a failure into a log line, so callers go on either way. The session
// is taken by reference, so the task must be awaited in the expression that creates it, as both
// callers do.
QCoro::Task<void> FirebaseRestAuth::keep(const StoredSession& session)
{
    try {
        co_await m_store->save(session);
    } catch (const std::exception& e) {
        // Signed in for this run all the same; the next run asks again.
        logger.warning(std::string("the session cannot be kept: ") + e.what());
    }
}

// Sends one request and returns the body of a 2xx answer; other outcomes throw
// FirebaseAuthException.
QCoro::Task<std::string> FirebaseRestAuth::post(QString url, QByteArray body, QByteArray contentType)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kRequestTimeout).count()));
    QNetworkReply* reply = m_network->post(request, body);
    co_await qCoro(reply).waitForFinished();
    // Deletion waits for the event loop, so the status and the body can still be read below.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray bytes = reply->readAll();
    // Without an HTTP status no server answered, for instance on a refused connection or an
    // unknown host.
    if (!status.isValid()) {
        throw FirebaseAuthException(std::string(firebase_errors::kNetworkRequestFailed),
                                    "the authentication provider did not answer");
    }
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        // Only a client error with the provider's own error body is a refusal
        // of the request; an outage (5xx) or a foreign answer says nothing
        // about the session.
        const std::string message = firebase_errors::restMessageOf(bytes);
        const std::string errorCode = firebase_errors::clientCode(message);
        // A 400 with the message INVALID_CUSTOM_TOKEN is a refusal. A 400 with an HTML page has an
        // empty message and is none, nor is a 503, whatever its body says. During a refresh this
        // flag decides whether the user is signed out.
        const bool refused = code >= 400 && code < 500 && !message.empty();
        throw FirebaseAuthException(errorCode,
                                    std::string(refused ? "the authentication provider refused: "
                                                        : "the authentication provider failed: ")
                                        + errorCode + " (HTTP " + std::to_string(code) + ")",
                                    refused);
    }
    co_return bytes.toStdString();
}

// Options and endpoints are read from the environment when the instance is built, and that also
// starts the restore, since the constructor does so.
const core::Provider<FirebaseAuth> firebaseAuthProvider{
    "firebaseAuthProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<FirebaseAuth> {
        logger.fine("building firebaseAuth instance");
        return std::make_unique<FirebaseRestAuth>(FirebaseOptions::fromEnvironment(), FirebaseEndpoints::fromEnvironment(),
                                                  ref.read(sessionStoreProvider), ref.read(core::clockProvider));
    }};

} // namespace qh::auth

#include "firebase_rest_auth.moc"

#include "auth/firebase_rest_auth.h"

#include "auth/session_store.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <exception>
#include <utility>

namespace qh::auth {

QH_LOGGER("firebase_rest_auth");

namespace {

// The error code of a refusal body {"error": {"message": "CODE : detail"}};
// the detail may quote the request, so only the code is kept.
std::string errorCodeOf(const QByteArray& body)
{
    try {
        const core::Json j = core::Json::parse(body.toStdString());
        const auto& message = j.at("error").at("message").get_ref<const std::string&>();
        const auto end = message.find_first_of(" :");
        std::string code = message.substr(0, end);
        return code.empty() ? std::string("internal-error") : code;
    } catch (const std::exception&) {
        return "internal-error";
    }
}

std::string requiredText(const core::Json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        throw FirebaseAuthException("internal-error", std::string("the answer of the provider lacks \"") + key + "\"");
    }
    return it->get<std::string>();
}

// "3600" (the provider sends a string) or a number; an hour when unreadable.
std::chrono::seconds lifetimeOf(const core::Json& j, const char* key)
{
    auto it = j.find(key);
    try {
        if (it != j.end() && it->is_string()) {
            return std::chrono::seconds(std::stoll(it->get<std::string>()));
        }
        if (it != j.end() && it->is_number()) {
            return std::chrono::seconds(it->get<long long>());
        }
    } catch (const std::exception&) {
    }
    return std::chrono::hours(1);
}

} // namespace

struct FirebaseRestAuth::Tokens {
    std::string uid;
    bool anonymous = true;
    std::string idToken;
    std::string refreshToken;
    core::Instant expiresAt{};
    std::uint64_t generation = 0;
};

class FirebaseRestAuth::User final : public AuthUser {
public:
    User(std::shared_ptr<Tokens> tokens, FirebaseRestAuth* auth) : m_tokens(std::move(tokens)), m_auth(auth) {}

    std::string uid() const override { return m_tokens->uid; }
    bool isAnonymous() const override { return m_tokens->anonymous; }

    QCoro::Task<std::string> idToken(bool forceRefresh) override
    {
        auto tokens = m_tokens;
        QPointer<FirebaseRestAuth> auth = m_auth;
        if (!auth) {
            throw FirebaseAuthException("no-current-user", "the authentication provider is gone");
        }
        const auto margin = std::chrono::duration_cast<std::chrono::microseconds>(kRefreshMargin);
        if (!forceRefresh && !tokens->idToken.empty() && auth->m_clock->now() + margin < tokens->expiresAt) {
            co_return std::string(tokens->idToken); // a copy: co_return moves from an lvalue
        }
        co_return co_await auth->refresh(tokens, tokens->generation);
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
    core::spawn(restore(), "restore the kept session", logger);
}

FirebaseRestAuth::~FirebaseRestAuth() = default;

QCoro::Task<void> FirebaseRestAuth::restore()
{
    std::weak_ptr<int> alive = m_alive;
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
    auto tokens = std::make_shared<Tokens>();
    tokens->uid = kept->uid;
    tokens->anonymous = kept->anonymous;
    tokens->refreshToken = kept->refreshToken;
    tokens->generation = generation;
    bool refused = false;
    try {
        co_await refresh(tokens, generation);
    } catch (const FirebaseAuthException& e) {
        if (alive.expired()) {
            co_return;
        }
        if (e.code() != "network-request-failed") {
            // The provider no longer knows this session.
            logger.info("the kept session was refused (" + e.code() + "); signed out");
            refused = true;
        } else {
            // Offline: keep the user; its token is fetched when it is needed.
            logger.warning("the kept session cannot be refreshed now: " + e.code());
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;
        }
        logger.warning(std::string("the kept session cannot be refreshed now: ") + e.what());
    }
    if (refused && generation == m_generation) {
        co_await m_store->clear();
        if (!alive.expired() && generation == m_generation) {
            publishUser(nullptr);
        }
        co_return;
    }
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    logger.info("restored the session of " + tokens->uid);
    publishUser(std::make_shared<User>(tokens, this));
}

QCoro::Task<void> FirebaseRestAuth::signInAnonymously()
{
    const core::Json body = {{"returnSecureToken", true}};
    co_await signIn(m_endpoints.identityToolkit + QStringLiteral("/accounts:signUp"), body.dump(), true);
}

QCoro::Task<void> FirebaseRestAuth::signInWithCustomToken(std::string customToken)
{
    const core::Json body = {{"token", std::move(customToken)}, {"returnSecureToken", true}};
    co_await signIn(m_endpoints.identityToolkit + QStringLiteral("/accounts:signInWithCustomToken"), body.dump(),
                    false);
}

QCoro::Task<void> FirebaseRestAuth::signIn(QString endpoint, std::string body, bool anonymous)
{
    std::weak_ptr<int> alive = m_alive;
    const auto generation = ++m_generation;
    const std::string text = co_await post(endpoint + QStringLiteral("?key=") + m_options.apiKey,
                                           QByteArray::fromStdString(body), "application/json");
    if (alive.expired()) {
        co_return;
    }
    if (generation != m_generation) {
        throw FirebaseAuthException("cancelled", "a newer sign-in or a sign-out came first");
    }
    core::Json answer;
    try {
        answer = core::Json::parse(text);
    } catch (const std::exception&) {
        throw FirebaseAuthException("internal-error", "the answer of the provider is no JSON");
    }
    auto tokens = std::make_shared<Tokens>();
    tokens->idToken = requiredText(answer, "idToken");
    tokens->refreshToken = requiredText(answer, "refreshToken");
    tokens->uid = requiredText(answer, "localId");
    tokens->anonymous = anonymous;
    tokens->expiresAt = m_clock->now() + std::chrono::duration_cast<std::chrono::microseconds>(lifetimeOf(answer, "expiresIn"));
    tokens->generation = generation;
    co_await keep(StoredSession{tokens->uid, tokens->refreshToken, anonymous});
    if (alive.expired()) {
        co_return;
    }
    if (generation != m_generation) {
        throw FirebaseAuthException("cancelled", "a newer sign-in or a sign-out came first");
    }
    logger.info(std::string(anonymous ? "signed in anonymously as " : "signed in as ") + tokens->uid);
    publishUser(std::make_shared<User>(tokens, this));
}

QCoro::Task<void> FirebaseRestAuth::signOut()
{
    std::weak_ptr<int> alive = m_alive;
    const auto generation = ++m_generation;
    try {
        co_await m_store->clear();
    } catch (const std::exception& e) {
        if (!alive.expired()) {
            logger.warning(std::string("the kept session cannot be forgotten: ") + e.what());
        }
    }
    if (alive.expired() || generation != m_generation) {
        co_return;
    }
    logger.info("signed out");
    publishUser(nullptr);
}

QCoro::Task<std::string> FirebaseRestAuth::refresh(std::shared_ptr<Tokens> tokens, std::uint64_t generation)
{
    std::weak_ptr<int> alive = m_alive;
    const QByteArray body = "grant_type=refresh_token&refresh_token="
                            + QUrl::toPercentEncoding(QString::fromStdString(tokens->refreshToken));
    const std::string text = co_await post(m_endpoints.secureToken + QStringLiteral("/token?key=") + m_options.apiKey,
                                           body, "application/x-www-form-urlencoded");
    if (alive.expired() || generation != m_generation) {
        throw FirebaseAuthException("no-current-user", "the user signed out while its token was refreshed");
    }
    core::Json answer;
    try {
        answer = core::Json::parse(text);
    } catch (const std::exception&) {
        throw FirebaseAuthException("internal-error", "the answer of the provider is no JSON");
    }
    const std::string refreshed = requiredText(answer, "refresh_token");
    tokens->idToken = requiredText(answer, "id_token");
    tokens->expiresAt = m_clock->now() + std::chrono::duration_cast<std::chrono::microseconds>(lifetimeOf(answer, "expires_in"));
    if (refreshed != tokens->refreshToken) {
        tokens->refreshToken = refreshed;
        co_await keep(StoredSession{tokens->uid, refreshed, tokens->anonymous});
    }
    co_return std::string(tokens->idToken); // a copy: co_return moves from an lvalue
}

QCoro::Task<void> FirebaseRestAuth::keep(const StoredSession& session)
{
    try {
        co_await m_store->save(session);
    } catch (const std::exception& e) {
        // Signed in for this run all the same; the next run asks again.
        logger.warning(std::string("the session cannot be kept: ") + e.what());
    }
}

QCoro::Task<std::string> FirebaseRestAuth::post(QString url, QByteArray body, QByteArray contentType)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kRequestTimeout).count()));
    QNetworkReply* reply = m_network->post(request, body);
    co_await qCoro(reply).waitForFinished();
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray bytes = reply->readAll();
    if (!status.isValid()) {
        throw FirebaseAuthException("network-request-failed", "the authentication provider did not answer");
    }
    const int code = status.toInt();
    if (code < 200 || code > 299) {
        const std::string errorCode = errorCodeOf(bytes);
        throw FirebaseAuthException(errorCode, "the authentication provider refused: " + errorCode);
    }
    co_return bytes.toStdString();
}

const core::Provider<FirebaseAuth> firebaseAuthProvider{
    "firebaseAuthProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<FirebaseAuth> {
        logger.fine("building firebaseAuth instance");
        return std::make_unique<FirebaseRestAuth>(FirebaseOptions::fromEnvironment(), FirebaseEndpoints::fromEnvironment(),
                                                  ref.read(sessionStoreProvider), ref.read(core::clockProvider));
    }};

} // namespace qh::auth

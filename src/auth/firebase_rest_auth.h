#pragma once
// The authentication provider over its public REST API: anonymous sign-up,
// custom-token sign-in and the secure-token refresh. The session is kept in
// a SessionStore and restored at construction, so a signed-in user survives
// the run without a new QR code: the kept user is published as soon as the
// store has been read, and its token is refreshed behind it. Only a refresh
// the provider refuses signs that user out; without network it stays.
//
// What the provider's answers lack (the uid and provider of a custom-token
// sign-in) is read from the claims of the ID token they carry.
//
// Sign-out wins: every sign-in, refresh and sign-out takes a new generation,
// and an answer that comes back to an older one is dropped, so a late
// sign-in answer can never sign the user in again after a sign-out.

#include "auth/firebase_auth.h"
#include "auth/firebase_options.h"
#include "core/date_time.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class QNetworkAccessManager;

namespace qh::core {
class Clock;
}

namespace qh::auth {

class SessionStore;
struct StoredSession;

class FirebaseRestAuth final : public FirebaseAuth {
    Q_OBJECT
public:
    // An ID token closer than this to its expiry is refreshed before use.
    static constexpr std::chrono::minutes kRefreshMargin{5};
    // The longest wait for one answer of the provider.
    static constexpr std::chrono::seconds kRequestTimeout{30};

    FirebaseRestAuth(FirebaseOptions options, FirebaseEndpoints endpoints, std::shared_ptr<SessionStore> store,
                     std::shared_ptr<core::Clock> clock, QObject* parent = nullptr);
    ~FirebaseRestAuth() override;

    QCoro::Task<void> signInAnonymously() override;
    QCoro::Task<void> signInWithCustomToken(std::string customToken) override;
    QCoro::Task<void> signOut() override;

    const FirebaseEndpoints& endpoints() const { return m_endpoints; }

private:
    class User;
    class RefreshCall;
    struct Tokens;
    friend class User;

    QCoro::Task<void> restore();
    QCoro::Task<void> signIn(QString endpoint, std::string body, bool anonymous);
    // A fresh ID token for `tokens`; callers that come while one refresh is
    // on its way share its answer. A refusal of the current session signs out.
    QCoro::Task<std::string> sharedRefresh(std::shared_ptr<Tokens> tokens);
    QCoro::Task<void> runRefresh(std::shared_ptr<Tokens> tokens, std::shared_ptr<RefreshCall> call);
    // One round trip to the secure-token endpoint.
    QCoro::Task<std::string> refresh(std::shared_ptr<Tokens> tokens, std::uint64_t generation);
    QCoro::Task<void> forgetRefusedSession(std::uint64_t generation);
    QCoro::Task<void> keep(const StoredSession& session);
    // POSTs and returns the JSON answer; a refusal or no answer throws FirebaseAuthException.
    QCoro::Task<std::string> post(QString url, QByteArray body, QByteArray contentType);

    FirebaseOptions m_options;
    FirebaseEndpoints m_endpoints;
    std::shared_ptr<SessionStore> m_store;
    std::shared_ptr<core::Clock> m_clock;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::uint64_t m_generation = 0;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace qh::auth

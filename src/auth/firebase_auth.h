#pragma once
// The authentication provider as the sign-in flow and the backend see it:
// the current user, the user stream, anonymous and custom-token sign-in and
// sign-out. The real one (FirebaseRestAuth) speaks the provider's public REST
// API; tests put a fake in the container instead.

#include "auth/auth_user.h"
#include "core/provider.h"

#include <QMetaObject>
#include <QObject>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace qh::auth {

using UserRef = std::shared_ptr<AuthUser>;

// A failed call of the provider, with the client code of its error
// ("invalid-custom-token", "operation-not-allowed", "network-request-failed";
// see firebase_error_codes.h). `refusedByProvider` is true when the provider
// answered with its own error (as opposed to no answer, an outage or an
// unreadable answer). The message never carries a token.
class FirebaseAuthException : public std::runtime_error {
public:
    FirebaseAuthException(std::string code, const std::string& message, bool refusedByProvider = false);
    const std::string& code() const noexcept { return m_code; }
    bool refusedByProvider() const noexcept { return m_refused; }

private:
    std::string m_code;
    bool m_refused = false;
};

class FirebaseAuth : public QObject {
    Q_OBJECT
public:
    ~FirebaseAuth() override;

    // The signed-in user, anonymous or not, or none.
    UserRef currentUser() const { return m_user; }
    // Whether the session kept from an earlier run has been looked at; until
    // then currentUser() is none and the stream has said nothing.
    bool restored() const { return m_restored; }

    // The user stream: soon after the call (from the event loop, never inside
    // it, and not before the kept session has been looked at) the current
    // user or none, then one call at every sign-in and sign-out. Dropped
    // with `context` or through the returned connection.
    QMetaObject::Connection authStateChanges(QObject* context, std::function<void(const UserRef&)> onUser);

    // On success the stream delivers the new user; a refusal throws
    // FirebaseAuthException, other failures their own exceptions.
    virtual QCoro::Task<void> signInAnonymously() = 0;
    virtual QCoro::Task<void> signInWithCustomToken(std::string customToken) = 0;
    // The stream then delivers none. Never fails: a session that cannot be
    // forgotten remotely is still forgotten here.
    virtual QCoro::Task<void> signOut() = 0;

Q_SIGNALS:
    // After every change of currentUser() (and once when the restore ends).
    void userChanged();

protected:
    explicit FirebaseAuth(QObject* parent = nullptr);

    // Makes `user` current; the first call also ends the restore. A call
    // with the user already current tells nobody (after the restore).
    void publishUser(UserRef user);

private:
    UserRef m_user;
    bool m_restored = false;
};

// The run's one instance: FirebaseRestAuth on the configured options, its
// session kept in sessionStoreProvider's store.
extern const core::Provider<FirebaseAuth> firebaseAuthProvider;

} // namespace qh::auth

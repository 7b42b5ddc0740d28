#pragma once
// What the GraphQL client needs to know of sign-in: the variant of the
// current auth state, and the ID token of the user that state holds. The
// sign-in library implements it; tests use a fake.

#include <QObject>

#include <QCoroTask>

#include <optional>
#include <string>

namespace qh::backend::graphql {

// The variants of the auth state, by name.
enum class AuthStateKind {
    uninitialized,
    loggingInAnonymous,
    loggedInAnonymous,
    fetchingLoginToken,
    waitingForVerification,
    fetchingAuthToken,
    loggingInWithCustomToken,
    loggedIn,
    loggedOut,
};

const char* toString(AuthStateKind kind);

// The states whose user may send its ID token: loggedIn, loggedInAnonymous,
// fetchingLoginToken and fetchingAuthToken.
bool sendsIdToken(AuthStateKind kind);

class AuthTokenSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual AuthStateKind authState() const = 0;
    // The current ID token of the user held by the current state, fetched
    // anew on every call (it may be refreshed); throws when it cannot be had.
    virtual QCoro::Task<std::string> currentIdToken() = 0;

Q_SIGNALS:
    // Emitted after every change of the auth state, never from inside a call
    // of currentIdToken().
    void authStateChanged();
};

} // namespace qh::backend::graphql

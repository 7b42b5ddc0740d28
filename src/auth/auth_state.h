#pragma once
// The immutable state of the QR-code sign-in: one variant per step, a failed
// step being the same variant with its error filled in.
//
// Users compare by identity, everything else by value, so a state that
// differs only in its error notifies every watcher. The text forms never
// carry a credential: a user prints as its uid, and the login token and the
// custom token are left out, since these texts reach logs and breadcrumbs.

#include "auth/auth_user.h"
#include "backend/graphql/auth_token_source.h"
#include "entity/variant.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qh::auth {

using UserRef = std::shared_ptr<AuthUser>;

// ---- error unions -----------------------------------------------------------

struct AuthErrorFirebase {
    std::string firebaseErrorMessage;
    bool operator==(const AuthErrorFirebase&) const = default;
};
struct AuthErrorUnknown {
    std::string errorMessage;
    bool operator==(const AuthErrorUnknown&) const = default;
};
class AuthError {
public:
    static AuthError firebaseError(std::string message) { return AuthError(AuthErrorFirebase{std::move(message)}); }
    static AuthError unknownError(std::string message) { return AuthError(AuthErrorUnknown{std::move(message)}); }

    const std::variant<AuthErrorFirebase, AuthErrorUnknown>& value() const { return m_value; }
    // The text the screens show.
    const std::string& message() const;
    std::string toString() const;
    bool operator==(const AuthError&) const = default;

private:
    explicit AuthError(std::variant<AuthErrorFirebase, AuthErrorUnknown> v) : m_value(std::move(v)) {}
    std::variant<AuthErrorFirebase, AuthErrorUnknown> m_value;
};

struct LoginTokenErrorFailedToFetch {
    std::string errorMessage;
    bool operator==(const LoginTokenErrorFailedToFetch&) const = default;
};
struct LoginTokenErrorExpired {
    std::string errorMessage;
    bool operator==(const LoginTokenErrorExpired&) const = default;
};
class LoginTokenError {
public:
    static constexpr const char* kExpiredMessage = "Token verification expired";

    static LoginTokenError failedToFetchLoginToken(std::string message)
    {
        return LoginTokenError(LoginTokenErrorFailedToFetch{std::move(message)});
    }
    static LoginTokenError tokenExpired() { return LoginTokenError(LoginTokenErrorExpired{kExpiredMessage}); }

    const std::variant<LoginTokenErrorFailedToFetch, LoginTokenErrorExpired>& value() const { return m_value; }
    bool isTokenExpired() const { return std::holds_alternative<LoginTokenErrorExpired>(m_value); }
    const std::string& message() const;
    std::string toString() const;
    bool operator==(const LoginTokenError&) const = default;

private:
    explicit LoginTokenError(std::variant<LoginTokenErrorFailedToFetch, LoginTokenErrorExpired> v)
        : m_value(std::move(v))
    {
    }
    std::variant<LoginTokenErrorFailedToFetch, LoginTokenErrorExpired> m_value;
};

struct AuthTokenError {
    static AuthTokenError failedToFetchAuthToken(std::string message) { return AuthTokenError{std::move(message)}; }

    std::string errorMessage;
    const std::string& message() const { return errorMessage; }
    std::string toString() const;
    bool operator==(const AuthTokenError&) const = default;
};

// ---- the variants, in declaration order ---------------------------------------

struct AuthStateUninitialized {
    bool operator==(const AuthStateUninitialized&) const = default;
};
struct AuthStateLoggingInAnonymous {
    std::optional<AuthError> error;
    bool operator==(const AuthStateLoggingInAnonymous&) const = default;
};
struct AuthStateLoggedInAnonymous {
    UserRef firebaseAnonymousUser;
    bool operator==(const AuthStateLoggedInAnonymous&) const = default;
};
struct AuthStateFetchingLoginToken {
    UserRef firebaseAnonymousUser;
    std::optional<LoginTokenError> error;
    bool operator==(const AuthStateFetchingLoginToken&) const = default;
};
struct AuthStateWaitingForVerification {
    UserRef firebaseAnonymousUser;
    std::string loginToken;
    std::string loginTokenUid;
    std::optional<LoginTokenError> error;

    // Any field replaced, the others kept. `error` takes an optional of an
    // optional so that a set error can be cleared.
    struct Changes {
        std::optional<UserRef> firebaseAnonymousUser;
        std::optional<std::string> loginToken;
        std::optional<std::string> loginTokenUid;
        std::optional<std::optional<LoginTokenError>> error;
    };
    AuthStateWaitingForVerification copyWith(Changes changes) const;
    bool operator==(const AuthStateWaitingForVerification&) const = default;
};
struct AuthStateFetchingAuthToken {
    UserRef firebaseAnonymousUser;
    std::string uid;
    std::optional<AuthTokenError> error;
    bool operator==(const AuthStateFetchingAuthToken&) const = default;
};
struct AuthStateLoggingIn {
    UserRef firebaseAnonymousUser;
    std::string customToken;
    std::optional<AuthError> error;
    bool operator==(const AuthStateLoggingIn&) const = default;
};
struct AuthStateLoggedIn {
    UserRef firebaseUser;
    bool operator==(const AuthStateLoggedIn&) const = default;
};
struct AuthStateLoggedOut {
    bool operator==(const AuthStateLoggedOut&) const = default;
};

using AuthStateKind = backend::graphql::AuthStateKind;

class AuthState
    : public entity::Variant<AuthStateUninitialized, AuthStateLoggingInAnonymous, AuthStateLoggedInAnonymous,
                             AuthStateFetchingLoginToken, AuthStateWaitingForVerification, AuthStateFetchingAuthToken,
                             AuthStateLoggingIn, AuthStateLoggedIn, AuthStateLoggedOut> {
public:
    using Variant::Variant;
    AuthState() : Variant(AuthStateUninitialized{}) {}

    static AuthState uninitialized() { return AuthStateUninitialized{}; }
    static AuthState loggedOut() { return AuthStateLoggedOut{}; }

    AuthStateKind kind() const { return static_cast<AuthStateKind>(index()); }

    // The user the state holds: the anonymous user of the QR-code steps or
    // the signed-in user; none for the other variants.
    UserRef user() const;

    // "AuthState.<variant>(...)", without credentials.
    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const AuthState&) const = default;
};

// The "unhandled" convention of code given a state it has no handler for:
// an UnhandledStateError whose message is "unhandled " + state.toString().
[[noreturn]] void throwUnhandled(const AuthState& state);

} // namespace qh::auth

template<>
struct std::hash<qh::auth::AuthState> {
    std::size_t operator()(const qh::auth::AuthState& s) const noexcept { return s.hash(); }
};

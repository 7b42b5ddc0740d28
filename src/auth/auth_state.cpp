/*
 * Checks, text forms and hashing for the sign-in state and its error unions. AuthState finds its
 * kind by casting the variant index, so the assertions below tie the enumeration to the variant
 * order at compile time. The text and hash functions share the small helpers, which treat a null
 * user and an absent error as ordinary values. The hash mirrors the comparison: users count by
 * pointer, strings by content, and errors through their text.
 */
#include "auth/auth_state.h"

#include "core/errors.h"

#include <functional>

namespace qh::auth {

namespace {

// AuthState::kind() casts index() directly, so the first enumerator must have the value 0.
static_assert(static_cast<int>(AuthStateKind::uninitialized) == 0);
// Ties the last enumerator to the last variant: with nine alternatives loggedOut must be 8, since
// 8 + 1 = 9. A variant added without its enumerator stops the build here.
static_assert(static_cast<std::size_t>(AuthStateKind::loggedOut) + 1 == std::variant_size_v<AuthState::Value>);
// A spot check in the middle, on the one pair whose names differ. The two checks above would still
// pass if inner alternatives changed places.
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(AuthStateKind::loggingInWithCustomToken), AuthState::Value>,
        AuthStateLoggingIn>);

std::string userText(const UserRef& user)
{
    return user ? user->uid() : std::string("null");
}

template<typename E>
std::string errorText(const std::optional<E>& error)
{
    return error ? error->toString() : std::string("null");
}

// Mixes one value into the seed. The shifted seed terms make the result depend on order, so the
// same two hashes combined the other way round normally give another seed.
void combine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashOf(const std::string& s)
{
    return std::hash<std::string>{}(s);
}

// Hashes the address, not the uid, because shared pointers compare by address. Two user objects
// with the same uid are unequal states and may hash differently.
std::size_t hashOf(const UserRef& user)
{
    return std::hash<const AuthUser*>{}(user.get());
}

// Goes through the text, which names the kind of error as well as its message, so a firebaseError
// and an unknownError with equal messages feed different strings. No error counts as 0.
template<typename E>
std::size_t hashOf(const std::optional<E>& error)
{
    return error ? hashOf(error->toString()) : 0;
}

} // namespace

// The explicit return type of the lambda keeps this a reference into m_value. It is valid only as
// long as this error lives and is not assigned to.
const std::string& AuthError::message() const
{
    return std::visit(
        [](const auto& v) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, AuthErrorFirebase>) {
                return v.firebaseErrorMessage;
            } else {
                return v.errorMessage;
            }
        },
        m_value);
}

std::string AuthError::toString() const
{
    if (const auto* f = std::get_if<AuthErrorFirebase>(&m_value)) {
        return "AuthError.firebaseError(firebaseErrorMessage: " + f->firebaseErrorMessage + ")";
    }
    return "AuthError.unknownError(errorMessage: " + std::get<AuthErrorUnknown>(m_value).errorMessage + ")";
}

const std::string& LoginTokenError::message() const
{
    return std::visit([](const auto& v) -> const std::string& { return v.errorMessage; }, m_value);
}

std::string LoginTokenError::toString() const
{
    if (const auto* f = std::get_if<LoginTokenErrorFailedToFetch>(&m_value)) {
        return "LoginTokenError.failedToFetchLoginToken(errorMessage: " + f->errorMessage + ")";
    }
    return "LoginTokenError.tokenExpired(errorMessage: " + std::get<LoginTokenErrorExpired>(m_value).errorMessage +
           ")";
}

std::string AuthTokenError::toString() const
{
    return "AuthTokenError.failedToFetchAuthToken(errorMessage: " + errorMessage + ")";
}

// Copies the whole state, then overwrites the fields that are set in `changes`. For `error` the
// test looks at the outer optional only: left empty it keeps the old error, while an outer
// optional holding an empty one clears it.
AuthStateWaitingForVerification AuthStateWaitingForVerification::copyWith(Changes changes) const
{
    AuthStateWaitingForVerification out = *this;
    if (changes.firebaseAnonymousUser) {
        out.firebaseAnonymousUser = std::move(*changes.firebaseAnonymousUser);
    }
    if (changes.loginToken) {
        out.loginToken = std::move(*changes.loginToken);
    }
    if (changes.loginTokenUid) {
        out.loginTokenUid = std::move(*changes.loginTokenUid);
    }
    if (changes.error) {
        out.error = std::move(*changes.error);
    }
    return out;
}

// Picks the member at compile time by which field the variant has, so a new variant with a
// firebaseAnonymousUser is covered without a change here. The result can also be null when the
// variant's own pointer is null.
UserRef AuthState::user() const
{
    return std::visit(
        [](const auto& v) -> UserRef {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, AuthStateLoggedIn>) {
                return v.firebaseUser;
            } else if constexpr (requires { v.firebaseAnonymousUser; }) {
                return v.firebaseAnonymousUser;
            } else {
                return nullptr;
            }
        },
        value());
}

// Builds the text from the fields of the active variant. A fetchingLoginToken state with neither
// user nor error reads "AuthState.fetchingLoginToken(firebaseAnonymousUser: null, error: null)".
// Error messages are included word for word.
std::string AuthState::toString() const
{
    return when(
        [](const AuthStateUninitialized&) { return std::string("AuthState.uninitialized()"); },
        [](const AuthStateLoggingInAnonymous& s) {
            return "AuthState.loggingInAnonymous(error: " + errorText(s.error) + ")";
        },
        [](const AuthStateLoggedInAnonymous& s) {
            return "AuthState.loggedInAnonymous(firebaseAnonymousUser: " + userText(s.firebaseAnonymousUser) + ")";
        },
        [](const AuthStateFetchingLoginToken& s) {
            return "AuthState.fetchingLoginToken(firebaseAnonymousUser: " + userText(s.firebaseAnonymousUser) +
                   ", error: " + errorText(s.error) + ")";
        },
        [](const AuthStateWaitingForVerification& s) {
            return "AuthState.waitingForVerification(firebaseAnonymousUser: " + userText(s.firebaseAnonymousUser) +
                   ", loginTokenUid: " + s.loginTokenUid + ", error: " + errorText(s.error) + ")";
        },
        [](const AuthStateFetchingAuthToken& s) {
            return "AuthState.fetchingAuthToken(firebaseAnonymousUser: " + userText(s.firebaseAnonymousUser) +
                   ", uid: " + s.uid + ", error: " + errorText(s.error) + ")";
        },
        [](const AuthStateLoggingIn& s) {
            return "AuthState.loggingInWithCustomToken(firebaseAnonymousUser: " + userText(s.firebaseAnonymousUser) +
                   ", error: " + errorText(s.error) + ")";
        },
        [](const AuthStateLoggedIn& s) {
            return "AuthState.loggedIn(firebaseUser: " + userText(s.firebaseUser) + ")";
        },
        [](const AuthStateLoggedOut&) { return std::string("AuthState.loggedOut()"); });
}

std::size_t AuthState::hash() const
{
    // Starting from the index keeps variants with the same fields apart, such as loggedOut and
    // uninitialized, which have none.
    std::size_t seed = index();
    std::visit(
        [&seed](const auto& v) {
            if constexpr (requires { v.firebaseAnonymousUser; }) {
                combine(seed, hashOf(v.firebaseAnonymousUser));
            }
            if constexpr (requires { v.firebaseUser; }) {
                combine(seed, hashOf(v.firebaseUser));
            }
            // The presence of loginToken stands for both fields, as the one variant that has it
            // also has loginTokenUid. A credential enters the hash although toString() leaves it
            // out, because equality compares it.
            if constexpr (requires { v.loginToken; }) {
                combine(seed, hashOf(v.loginToken));
                combine(seed, hashOf(v.loginTokenUid));
            }
            if constexpr (requires { v.uid; }) {
                combine(seed, hashOf(v.uid));
            }
            if constexpr (requires { v.customToken; }) {
                combine(seed, hashOf(v.customToken));
            }
            if constexpr (requires { v.error; }) {
                combine(seed, hashOf(v.error));
            }
        },
        value());
    return seed;
}

// Passes only the state's text on, so the exception holds no reference to the state.
void throwUnhandled(const AuthState& state)
{
    throw core::UnhandledStateError(state.toString());
}

} // namespace qh::auth

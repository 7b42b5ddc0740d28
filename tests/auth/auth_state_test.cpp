/*
 * Checks the authentication state as a value: equality and hash, text form, and matching on its
 * variants. The tests build states from stub users and compare them, print them or pass them to
 * handlers. Users are shared pointers compared by identity, so a test that expects equal states
 * has to reuse one user object. The text tests also make sure that tokens held by a state or its
 * user never show up in the output.
 */
#include "auth/auth_state.h"

#include "core/errors.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace qh::auth {
namespace {

class StubUser : public AuthUser {
public:
    explicit StubUser(std::string uid, bool anonymous = true) : m_uid(std::move(uid)), m_anonymous(anonymous) {}
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return m_anonymous; }
    // The returned text contains "secret", the word the text test searches for, so a state that
    // printed its user's token would be caught.
    QCoro::Task<std::string> idToken(bool) override { co_return std::string("secret-id-token"); }

private:
    std::string m_uid;
    bool m_anonymous;
};

// Each call makes a new object, so two calls with the same uid give users that compare as
// different.
UserRef user(const char* uid, bool anonymous = true)
{
    return std::make_shared<StubUser>(uid, anonymous);
}

TEST(AuthStateTest, EqualityComparesUsersByIdentityAndTheRestByValue)
{
    const UserRef anon = user("anon-1");
    const AuthState waiting = AuthStateWaitingForVerification{anon, "tok", "tok-uid", std::nullopt};
    EXPECT_EQ(waiting, AuthState(AuthStateWaitingForVerification{anon, "tok", "tok-uid", std::nullopt}));
    // Equal states need equal hashes, or the set lookup at the end of this test could miss.
    EXPECT_EQ(waiting.hash(), AuthState(AuthStateWaitingForVerification{anon, "tok", "tok-uid", std::nullopt}).hash());

    // w points into waiting, which therefore has to outlive it.
    const auto& w = *waiting.as<AuthStateWaitingForVerification>();
    // Only the error is named, so the copy keeps the user, the token and its uid.
    const AuthState expired = w.copyWith({.error = LoginTokenError::tokenExpired()});
    EXPECT_NE(expired, waiting);
    EXPECT_EQ(expired.as<AuthStateWaitingForVerification>()->loginToken, "tok");
    EXPECT_EQ(expired.as<AuthStateWaitingForVerification>()->error->message(), "Token verification expired");
    EXPECT_EQ(LoginTokenError::tokenExpired(), LoginTokenError::tokenExpired());
    // An empty optional given explicitly removes the error, whereas leaving .error out would keep
    // the old one. The result equals the state from before the error.
    const AuthState cleared = expired.as<AuthStateWaitingForVerification>()->copyWith({.error = std::optional<LoginTokenError>{}});
    EXPECT_EQ(cleared, waiting);

    // The same account behind two user objects is two states.
    EXPECT_NE(AuthState(AuthStateLoggedIn{user("u", false)}), AuthState(AuthStateLoggedIn{user("u", false)}));
    // Same fields, another variant.
    EXPECT_NE(AuthState(AuthStateFetchingLoginToken{anon, std::nullopt}),
              AuthState(AuthStateLoggedInAnonymous{anon}));

    // Two states of the same variant that differ only in their error count as separate entries,
    // which gives three in all.
    std::unordered_set<AuthState> seen{waiting, expired, AuthState::loggedOut()};
    EXPECT_EQ(seen.size(), 3u);
    // Looks up a newly built state, so the match rests on hash and equality and not on being the
    // same object.
    EXPECT_TRUE(seen.contains(AuthStateWaitingForVerification{anon, "tok", "tok-uid", std::nullopt}));
}

// A user is printed as its uid and a missing error as null. The login token and the custom token
// are left out, while the login token's uid "lt-7" may appear.
TEST(AuthStateTest, TextFormsNameTheVariantAndCarryNoCredential)
{
    const UserRef anon = user("anon-1");
    struct Case {
        AuthState state;
        const char* text;
    };
    const Case cases[] = {
        {AuthState::uninitialized(), "AuthState.uninitialized()"},
        {AuthStateLoggingInAnonymous{AuthError::firebaseError("Auth error: network-request-failed")},
         "AuthState.loggingInAnonymous(error: AuthError.firebaseError(firebaseErrorMessage: Auth error: "
         "network-request-failed))"},
        {AuthStateLoggedInAnonymous{anon}, "AuthState.loggedInAnonymous(firebaseAnonymousUser: anon-1)"},
        {AuthStateFetchingLoginToken{anon, std::nullopt},
         "AuthState.fetchingLoginToken(firebaseAnonymousUser: anon-1, error: null)"},
        {AuthStateWaitingForVerification{anon, "the-login-token", "lt-7", LoginTokenError::tokenExpired()},
         "AuthState.waitingForVerification(firebaseAnonymousUser: anon-1, loginTokenUid: lt-7, error: "
         "LoginTokenError.tokenExpired(errorMessage: Token verification expired))"},
        {AuthStateFetchingAuthToken{anon, "lt-7", AuthTokenError::failedToFetchAuthToken("failed: 42")},
         "AuthState.fetchingAuthToken(firebaseAnonymousUser: anon-1, uid: lt-7, error: "
         "AuthTokenError.failedToFetchAuthToken(errorMessage: failed: 42))"},
        {AuthStateLoggingIn{anon, "the-custom-token", AuthError::unknownError("boom")},
         "AuthState.loggingInWithCustomToken(firebaseAnonymousUser: anon-1, error: "
         "AuthError.unknownError(errorMessage: boom))"},
        {AuthStateLoggedIn{user("creator-1", false)}, "AuthState.loggedIn(firebaseUser: creator-1)"},
        {AuthState::loggedOut(), "AuthState.loggedOut()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.state.toString();
        EXPECT_EQ(text, c.text);
        // The searches repeat what the exact comparison implies, so they still fail if someone
        // changes an expected text to include a token.
        EXPECT_EQ(text.find("the-login-token"), std::string::npos);
        EXPECT_EQ(text.find("the-custom-token"), std::string::npos);
        EXPECT_EQ(text.find("secret"), std::string::npos);
    }
    // This error kind does not occur in the table, so its text is checked on its own.
    EXPECT_EQ(LoginTokenError::failedToFetchLoginToken("x").toString(),
              "LoginTokenError.failedToFetchLoginToken(errorMessage: x)");
}

TEST(AuthStateTest, MatchesKindsAndTheUnhandledConvention)
{
    const UserRef anon = user("anon-1");
    const AuthState fetching = AuthStateFetchingAuthToken{anon, "lt", std::nullopt};
    EXPECT_EQ(fetching.kind(), AuthStateKind::fetchingAuthToken);
    EXPECT_EQ(AuthState(AuthStateLoggingIn{anon, "c", std::nullopt}).kind(), AuthStateKind::loggingInWithCustomToken);
    EXPECT_EQ(AuthState::loggedOut().kind(), AuthStateKind::loggedOut);
    EXPECT_EQ(fetching.user(), anon);
    // A state without a user answers with a null pointer, which callers have to expect.
    EXPECT_EQ(AuthState::loggedOut().user(), nullptr);

    // The first function is the fallback; the others are picked by the variant they take. The
    // state is fetchingAuthToken, so the result is 6, and the logged-out state below matches no
    // handler and gets 0.
    const int picked = fetching.maybeWhen([] { return 0; }, [](const AuthStateFetchingAuthToken&) { return 6; },
                                          [](const AuthStateLoggedIn&) { return 8; });
    EXPECT_EQ(picked, 6);
    EXPECT_EQ(AuthState::loggedOut().maybeWhen([] { return 0; }, [](const AuthStateLoggedIn&) { return 8; }), 0);

    // maybeMap has no fallback: it returns an optional that stays empty when the handler's variant
    // is not the current one.
    EXPECT_EQ(fetching.maybeMap<std::string>([](const AuthStateFetchingAuthToken& s) { return s.uid; }), "lt");
    EXPECT_FALSE(AuthState::loggedOut().maybeMap<std::string>([](const AuthStateFetchingAuthToken& s) { return s.uid; }));

    // FAIL is reached only if throwUnhandled returns. The exception text is "unhandled " followed
    // by the state's text form.
    try {
        throwUnhandled(AuthState::loggedOut());
        FAIL() << "no exception";
    } catch (const core::UnhandledStateError& e) {
        EXPECT_STREQ(e.what(), "unhandled AuthState.loggedOut()");
    }
}

} // namespace
} // namespace qh::auth

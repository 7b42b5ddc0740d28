#pragma once
// Stand-ins of the sign-in layer for tests that link it: a user with a fixed
// uid, and an auth state the test sets and the profile reads at login.

#include "auth/auth_state.h"
#include "auth/auth_user.h"
#include "auth/me_controller.h"

#include <memory>
#include <string>

namespace qh::test {

class StubUser final : public auth::AuthUser {
public:
    StubUser(std::string uid, bool anonymous) : m_uid(std::move(uid)), m_anonymous(anonymous) {}
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return m_anonymous; }
    QCoro::Task<std::string> idToken(bool) override { co_return std::string("unused"); }

private:
    std::string m_uid;
    bool m_anonymous;
};

class SettableAuthState final : public auth::AuthStateReader {
public:
    auth::AuthState state;
    auth::AuthState current() const override { return state; }
};

class AuthStateView final : public auth::AuthStateReader {
public:
    explicit AuthStateView(std::shared_ptr<SettableAuthState> s) : m_s(std::move(s)) {}
    auth::AuthState current() const override { return m_s->current(); }

private:
    std::shared_ptr<SettableAuthState> m_s;
};

// The profile reads `state` at each login.
inline void useAuthState(core::ProviderContainer& container, std::shared_ptr<SettableAuthState> state)
{
    container.overrideWith(auth::authStateReaderProvider,
                           [state](core::Ref&) -> std::unique_ptr<auth::AuthStateReader> {
                               return std::make_unique<AuthStateView>(state);
                           });
}

} // namespace qh::test

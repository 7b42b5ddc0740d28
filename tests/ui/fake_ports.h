/*
 * Lets tests drive code that depends on the sign-in port and the flow navigator without real
 * sign-in. FakePorts installs a FakeSignInPort in the container and keeps a pointer to it, through
 * which a test publishes states and reads the recorded calls. Recording a call changes no state,
 * so a test must follow it with set() to play the outcome. The navigator is separate and simply
 * logs the flows it was told to enter.
 */
#pragma once
// Stand-ins for the holders the screens watch: a sign-in port whose state a
// test sets and whose calls it records, and a navigator.

#include "auth/auth_user.h"
#include "ui/screens/sign_in_port.h"

#include <QCoroTask>

#include <chrono>
#include <string>
#include <vector>

namespace qh::test {

class FakeUser final : public auth::AuthUser {
public:
    FakeUser(std::string uid, bool anonymous) : m_uid(std::move(uid)), m_anonymous(anonymous) {}
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return m_anonymous; }
    // The refresh flag is ignored and the token follows from the uid, so "creator-1" gives
    // "id-token-of-creator-1".
    QCoro::Task<std::string> idToken(bool) override { co_return "id-token-of-" + m_uid; }

private:
    std::string m_uid;
    bool m_anonymous;
};

inline auth::UserRef anonymousUser(std::string uid = "anon-1")
{
    return std::make_shared<FakeUser>(std::move(uid), true);
}
inline auth::UserRef fullUser(std::string uid = "creator-1")
{
    return std::make_shared<FakeUser>(std::move(uid), false);
}

class FakeSignInPort final : public ui::SignInPort {
public:
    // Parts a call does not have stay empty. The argument holds the uid for fetchAuthToken and the
    // token for loginWithCustomToken.
    struct Call {
        std::string what;
        auth::UserRef user;
        std::string argument;
        std::chrono::milliseconds uiDelay{0};
    };

    using SignInPort::SignInPort;
    void set(auth::AuthState s) { setState(std::move(s)); }

    void loginAnonymously(std::chrono::milliseconds d) override { calls.push_back({"loginAnonymously", {}, {}, d}); }
    void fetchLoginToken(auth::UserRef u, std::chrono::milliseconds d) override
    {
        calls.push_back({"fetchLoginToken", std::move(u), {}, d});
    }
    void fetchAuthToken(auth::UserRef u, std::string uid, std::chrono::milliseconds d) override
    {
        calls.push_back({"fetchAuthToken", std::move(u), std::move(uid), d});
    }
    void loginWithCustomToken(std::string token, auth::UserRef u, std::chrono::milliseconds d) override
    {
        calls.push_back({"loginWithCustomToken", std::move(u), std::move(token), d});
    }
    void signOut() override { calls.push_back({"signOut", {}, {}, {}}); }

    std::vector<Call> calls;
};

class RecordingNavigator final : public ui::FlowNavigator {
public:
    void enterAuthFlow() override { calls.emplace_back("enterAuthFlow"); }
    void enterDozizeri() override { calls.emplace_back("enterDozizeri"); }
    std::vector<std::string> calls;
};

// Puts the fakes into a container and keeps them reachable for the test.
struct FakePorts {
    explicit FakePorts(core::ProviderContainer& c)
    {
        // The factory captures this, so the object must stay at its address for as long as the
        // container may run it.
        c.overrideWith(ui::signInPortProvider, [this](core::Ref&) -> std::unique_ptr<ui::SignInPort> {
            auto p = std::make_unique<FakeSignInPort>();
            signIn = p.get();
            return p;
        });
        // Reading at once runs the factory and fills signIn. Holding the shared pointer keeps the
        // port alive, so the raw pointer stays valid.
        keepSignIn = c.read(ui::signInPortProvider);
    }
    FakeSignInPort* signIn = nullptr;
    std::shared_ptr<ui::SignInPort> keepSignIn;
};

} // namespace qh::test

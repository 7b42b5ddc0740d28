#pragma once
// The signed-in account as holders above the sign-in see it, in the test's
// hands: a profile holder whose state the test sets, and a user with a fixed
// (JWT-shaped) ID token.

#include "auth/auth_user.h"
#include "auth/me_controller.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace qh::test {

// Shaped like an ID token, so the log sink's own redaction cannot be what
// keeps it out of a log line's test.
inline const std::string kIdToken = "eyJhbGciOiJSUzI1NiJ9.eyJ1c2VyX2lkIjoiY3JlYXRvci0xIn0.c2lnbmF0dXJl";

class TokenUser final : public auth::AuthUser {
public:
    explicit TokenUser(std::string uid, std::string token = kIdToken) : m_uid(std::move(uid)), m_token(std::move(token))
    {}
    std::string uid() const override { return m_uid; }
    bool isAnonymous() const override { return false; }
    QCoro::Task<std::string> idToken(bool) override
    {
        ++asked;
        if (fail) {
            throw std::runtime_error("network-request-failed");
        }
        std::string token = m_token;
        co_return token;
    }
    bool fail = false;
    int asked = 0;

private:
    std::string m_uid;
    std::string m_token;
};

// The profile holder with its state set by the test.
class SettableMe final : public auth::MeController {
public:
    using MeController::MeController;
    void set(auth::MeState state) { setState(std::move(state)); }
};

inline auth::MeState authenticated(std::shared_ptr<auth::AuthUser> user, std::int64_t creatorId = 9,
                                   const std::string& creatorUid = "creator-uid-9", bool isCache = false,
                                   std::int64_t balance = 0)
{
    auth::MeAuthenticated state;
    state.uid = creatorUid;
    state.firebaseUser = std::move(user);
    state.backendData.id = creatorId;
    state.backendData.uid = creatorUid;
    state.backendData.renderTokenBalance.balance = balance;
    state.isCache = isCache;
    return state;
}

inline auth::MeState loggedOut()
{
    return auth::MeLoggedOut{};
}

} // namespace qh::test

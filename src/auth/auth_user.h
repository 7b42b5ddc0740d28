#pragma once
// A user of the authentication provider, as the rest of the app sees it. The
// provider layer owns the real objects; states and controllers hold shared
// references and compare them by identity.

#include <QCoroTask>

#include <string>

namespace qh::auth {

class AuthUser {
public:
    virtual ~AuthUser() = default;

    virtual std::string uid() const = 0;
    virtual bool isAnonymous() const = 0;
    // The user's current ID token, refreshed first when it is about to expire
    // (or always, with `forceRefresh`). Throws when no token can be had.
    virtual QCoro::Task<std::string> idToken(bool forceRefresh = false) = 0;
};

} // namespace qh::auth

#pragma once
// What the auth controller asks of the creator profile: load it when a full
// user has signed in, and log it out (clearing the local cache) when the
// user is gone. The profile controller implements it; until it is in the
// container, a session that does nothing stands in.

#include "core/provider.h"

#include <QCoroTask>

namespace qh::auth {

class ProfileSession {
public:
    virtual ~ProfileSession() = default;

    // Reads the auth state, expects it signed in, and loads the profile.
    // The auth controller starts it without waiting.
    virtual QCoro::Task<void> login() = 0;
    // Called synchronously: from a signed-in profile, the profile becomes
    // logged out and the local cache is cleared.
    virtual void logout() = 0;
};

extern const core::Provider<ProfileSession> profileSessionProvider;

} // namespace qh::auth

#pragma once
// What the sign-in screens and the main window need of sign-in and of the
// top-level flow, as small interfaces: the screens watch the auth state and
// call these, and the app library wires them to the real holders.

#include "auth/auth_state.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <chrono>
#include <optional>
#include <string>

namespace qh::ui {

// The auth controller as the screens use it: its state, and the steps the
// error boxes retry. Every call returns at once; the work runs on.
class SignInPort : public core::StateHolder<auth::AuthState> {
public:
    virtual void loginAnonymously(std::chrono::milliseconds uiDelay) = 0;
    virtual void fetchLoginToken(auth::UserRef user, std::chrono::milliseconds uiDelay) = 0;
    virtual void fetchAuthToken(auth::UserRef user, std::string uid, std::chrono::milliseconds uiDelay) = 0;
    virtual void loginWithCustomToken(std::string customToken, auth::UserRef user,
                                      std::chrono::milliseconds uiDelay) = 0;
    virtual void signOut() = 0;

protected:
    explicit SignInPort(auth::AuthState initial = {}, QObject* parent = nullptr)
        : StateHolder(std::move(initial), parent)
    {
    }
    // For the adapters that mirror another holder's state.
    using StateHolder::setState;
};

// The two transitions of the top-level flow. Callers never wait for them.
class FlowNavigator {
public:
    virtual ~FlowNavigator() = default;
    virtual void enterAuthFlow() = 0;
    virtual void enterDozizeri() = 0;
};

// The retries' pause, so that a tapped error shows the spinner long enough
// to be seen.
inline constexpr std::chrono::milliseconds kRetryUiDelay{500};

// Overridden by the app with an adapter over the auth controller. The
// default stands still: an uninitialized auth state.
extern const core::Provider<SignInPort> signInPortProvider;

} // namespace qh::ui

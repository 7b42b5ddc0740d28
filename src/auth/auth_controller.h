#pragma once
// The QR-code sign-in: follows the authentication provider's user stream,
// signs in anonymously when there is no user, asks the service for a login
// token (the QR code), waits for the phone app's confirmation (delivered by
// the verification channel), exchanges the token for a custom sign-in token
// and signs in with it; with a full user it hands over to the profile.
//
// Every step sets its state first (with the inputs a retry needs), then
// works, then on failure sets the same state with the error. Steps are not
// serialised; a generation number taken at each step, at each user event and
// at sign-out drops every answer that a newer step or a sign-out has
// overtaken, so a late answer never moves the flow backwards.

#include "auth/auth_state.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <QMetaObject>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace qh::auth {

class AuthController final : public core::StateHolder<AuthState> {
public:
    using UiDelay = std::optional<std::chrono::milliseconds>;
    // What the screen's retry actions pass, so the spinner shows for a moment.
    static constexpr std::chrono::milliseconds kRetryUiDelay{500};

    // Starts in `uninitialized`; call startListener() (the provider does).
    explicit AuthController(core::Ref ref);
    ~AuthController() override;

    // Subscribes to the user stream; returns at once.
    void startListener();

    // Complete when the sign-in has succeeded or failed (the failure is in the state).
    QCoro::Task<void> loginAnonyously(UiDelay uiDelay = std::nullopt);
    QCoro::Task<void> loginWithCustomToken(std::string customToken, UserRef user, UiDelay uiDelay = std::nullopt);
    // Complete once the request is under way; the answer is handled when it arrives.
    QCoro::Task<void> fetchLoginToken(UserRef user, UiDelay uiDelay = std::nullopt);
    QCoro::Task<void> fetchAuthToken(UserRef user, std::string uid, UiDelay uiDelay = std::nullopt);

    // The phone app's answer for the login token being waited for. Outside
    // `waitingForVerification` it throws "unhandled <state>" and changes nothing.
    void onLoginTokenUpdate(bool verified);

    // Completes when the provider has signed out; the state follows the user stream.
    QCoro::Task<void> signOut();

protected:
    void onDispose() override;

private:
    void onUser(const UserRef& user);
    std::uint64_t nextGeneration() { return ++m_generation; }
    bool current(std::uint64_t generation) const { return generation == m_generation; }
    QCoro::Task<void> handleLoginTokenAnswer(UserRef user, std::uint64_t generation);
    QCoro::Task<void> handleAuthTokenAnswer(UserRef user, std::string uid, std::uint64_t generation);

    core::Ref m_ref;
    QMetaObject::Connection m_userStream;
    std::uint64_t m_generation = 0;
};

// Kept alive. Creating it logs "building auth state" and starts the listener.
extern const core::Provider<AuthController> authControllerProvider;
// The name the screens use for the same provider.
inline const core::Provider<AuthController>& authProvider = authControllerProvider;

} // namespace qh::auth

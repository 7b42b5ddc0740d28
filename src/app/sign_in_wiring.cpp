/*
 * Connects the auth controller to the sign-in screen and to the reader of the auth state. States
 * flow from the controller's subscription into the port's own state, and the screen's retries flow
 * back as spawned coroutines. Both adapters share ownership of the controller they get from the
 * same provider.
 */
#include "app/sign_in_wiring.h"

#include "auth/auth_controller.h"
#include "auth/me_controller.h"
#include "auth/sign_in.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/screens/sign_in_port.h"

QH_LOGGER("sign_in_wiring");

namespace qh::app {

namespace {

// The auth controller's state mirrored into the port, and the screen's
// retries handed on without waiting.
class AuthControllerPort final : public ui::SignInPort {
public:
    // The base class is initialised before the member, so the state is read while the parameter
    // still holds the controller; the move comes after.
    explicit AuthControllerPort(std::shared_ptr<auth::AuthController> controller)
        : SignInPort(controller->state()), m_controller(std::move(controller))
    {
        m_controller->subscribe(this, [this](const auth::AuthState& s) { setState(s); },
                                core::Subscribe::withCurrent);
    }

    void loginAnonymously(std::chrono::milliseconds uiDelay) override
    {
        // Nothing is returned to the screen: the outcome comes back as a state through the
        // subscription.
        core::spawn(m_controller->loginAnonyously(uiDelay), "retry the anonymous sign-in", logger);
    }
    void fetchLoginToken(auth::UserRef user, std::chrono::milliseconds uiDelay) override
    {
        core::spawn(m_controller->fetchLoginToken(std::move(user), uiDelay), "retry the login token", logger);
    }
    void fetchAuthToken(auth::UserRef user, std::string uid, std::chrono::milliseconds uiDelay) override
    {
        // User and uid are moved into the coroutine's by-value parameters, so they outlast this
        // call.
        core::spawn(m_controller->fetchAuthToken(std::move(user), std::move(uid), uiDelay), "retry the auth token",
                    logger);
    }
    void loginWithCustomToken(std::string customToken, auth::UserRef user, std::chrono::milliseconds uiDelay) override
    {
        core::spawn(m_controller->loginWithCustomToken(std::move(customToken), std::move(user), uiDelay),
                    "retry the custom-token sign-in", logger);
    }
    void signOut() override { core::spawn(m_controller->signOut(), "sign out", logger); }

private:
    std::shared_ptr<auth::AuthController> m_controller;
};

class ControllerAuthStateReader final : public auth::AuthStateReader {
public:
    explicit ControllerAuthStateReader(std::shared_ptr<auth::AuthController> c) : m_controller(std::move(c)) {}
    // Asks the controller at each call and keeps no copy that could fall behind.
    auth::AuthState current() const override { return m_controller->state(); }

private:
    std::shared_ptr<auth::AuthController> m_controller;
};

} // namespace

void installSignInWiring(core::ProviderContainer& container)
{
    auth::installSignIn(container);
    // The controller is read inside the factories, not while they are registered, because building
    // it also starts its listener on the user stream.
    container.overrideWith(auth::authStateReaderProvider, [](core::Ref& ref) -> std::unique_ptr<auth::AuthStateReader> {
        return std::make_unique<ControllerAuthStateReader>(ref.read(auth::authControllerProvider));
    });
    container.overrideWith(ui::signInPortProvider, [](core::Ref& ref) -> std::unique_ptr<ui::SignInPort> {
        return std::make_unique<AuthControllerPort>(ref.read(auth::authControllerProvider));
    });
}

} // namespace qh::app

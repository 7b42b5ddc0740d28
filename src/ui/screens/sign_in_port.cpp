/*
 * Registers a keep-alive port whose five steps return without doing anything and never raise a new
 * state, so a screen that watches the provider keeps seeing the default auth state until an
 * override replaces it.
 */
#include "ui/screens/sign_in_port.h"

namespace qh::ui {

namespace {

class StillSignInPort final : public SignInPort {
public:
    void loginAnonymously(std::chrono::milliseconds) override {}
    void fetchLoginToken(auth::UserRef, std::chrono::milliseconds) override {}
    void fetchAuthToken(auth::UserRef, std::string, std::chrono::milliseconds) override {}
    void loginWithCustomToken(std::string, auth::UserRef, std::chrono::milliseconds) override {}
    void signOut() override {}
};

} // namespace

const core::Provider<SignInPort> signInPortProvider{
    "signInPortProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<SignInPort> { return std::make_unique<StillSignInPort>(); }};

} // namespace qh::ui

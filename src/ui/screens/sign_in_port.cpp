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

class NoCreatorPort final : public SignedInCreatorPort {};

} // namespace

const core::Provider<SignInPort> signInPortProvider{
    "signInPortProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<SignInPort> { return std::make_unique<StillSignInPort>(); }};

const core::Provider<SignedInCreatorPort> signedInCreatorPortProvider{
    "signedInCreatorPortProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<SignedInCreatorPort> { return std::make_unique<NoCreatorPort>(); }};

} // namespace qh::ui

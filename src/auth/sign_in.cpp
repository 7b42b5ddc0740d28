#include "auth/sign_in.h"

#include "auth/auth_controller.h"
#include "auth/firebase_auth.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/rest/service_endpoint.h"
#include "core/provider.h"

#include <stdexcept>

namespace qh::auth {

namespace {

// The auth controller's state as the GraphQL client reads it.
class ControllerTokenSource final : public backend::graphql::AuthTokenSource {
public:
    explicit ControllerTokenSource(std::shared_ptr<AuthController> controller) : m_controller(std::move(controller))
    {
        m_controller->subscribe(this, [this](const AuthState&) { Q_EMIT authStateChanged(); });
    }

    AuthStateKind authState() const override { return m_controller->state().kind(); }

    QCoro::Task<std::string> currentIdToken() override
    {
        // The user of the state the client was built in, read now: the
        // client asks only in the states that send a token.
        UserRef user = m_controller->state().user();
        if (!user) {
            throw std::runtime_error("the auth state holds no user");
        }
        co_return co_await user->idToken();
    }

private:
    std::shared_ptr<AuthController> m_controller;
};

// The provider's current user, as the REST clients read it before each attempt.
class CurrentUserTokenSource final : public backend::IdTokenSource {
public:
    explicit CurrentUserTokenSource(std::shared_ptr<FirebaseAuth> auth) : m_auth(std::move(auth)) {}

    QCoro::Task<std::optional<std::string>> idToken() override
    {
        UserRef user = m_auth->currentUser();
        if (!user) {
            co_return std::nullopt;
        }
        std::string token = co_await user->idToken();
        co_return token;
    }

private:
    std::shared_ptr<FirebaseAuth> m_auth;
};

} // namespace

void installSignIn(core::ProviderContainer& container)
{
    container.overrideWith(backend::graphql::authTokenSourceProvider,
                           [](core::Ref& ref) -> std::unique_ptr<backend::graphql::AuthTokenSource> {
                               return std::make_unique<ControllerTokenSource>(ref.read(authControllerProvider));
                           });
    container.overrideWith(backend::idTokenSourceProvider,
                           [](core::Ref& ref) -> std::unique_ptr<backend::IdTokenSource> {
                               return std::make_unique<CurrentUserTokenSource>(ref.read(firebaseAuthProvider));
                           });
}

} // namespace qh::auth

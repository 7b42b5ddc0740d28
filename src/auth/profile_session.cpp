#include "auth/profile_session.h"

#include "auth/me_controller.h"

namespace qh::auth {

namespace {

// The auth controller's calls, answered by the creator profile.
class MeProfileSession final : public ProfileSession {
public:
    explicit MeProfileSession(std::shared_ptr<MeController> me) : m_me(std::move(me)) {}

    QCoro::Task<void> login() override
    {
        m_me->login();
        co_return;
    }
    void logout() override { m_me->logout(); }

private:
    std::shared_ptr<MeController> m_me;
};

} // namespace

const core::Provider<ProfileSession> profileSessionProvider{
    "profileSessionProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<ProfileSession> {
        return std::make_unique<MeProfileSession>(ref.read(meProvider));
    }};

} // namespace qh::auth

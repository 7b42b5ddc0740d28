#include "auth/profile_session.h"

namespace qh::auth {

namespace {

class NoProfileSession final : public ProfileSession {
public:
    QCoro::Task<void> login() override { co_return; }
    void logout() override {}
};

} // namespace

const core::Provider<ProfileSession> profileSessionProvider{
    "profileSessionProvider", core::Lifetime::keepAlive,
    [](core::Ref&) -> std::unique_ptr<ProfileSession> { return std::make_unique<NoProfileSession>(); }};

} // namespace qh::auth

/*
 * Keeps a list of named invalidators and at sign-out ends the account session before running them;
 * the list reaches a container through an override, because the provider's own factory only
 * throws.
 */
#include "entity/session_scope.h"

#include "core/logger.h"
#include "entity/account_session.h"
#include "entity/missing_seam.h"

QH_LOGGER("session_scope");

namespace qh::entity {

// The callback is kept and run again at each endSession, so whatever it captures by reference must
// outlive this scope.
void SessionScope::add(std::string name, std::function<void(core::ProviderContainer&)> invalidate)
{
    m_members.push_back({std::move(name), std::move(invalidate)});
}

void SessionScope::endSession(core::ProviderContainer& container) const
{
    container.read(accountSessionProvider)->end();
    for (const auto& m : m_members) {
        try {
            m.invalidate(container);
        } catch (const std::exception& e) {
            logger.severe("failed to let go of " + m.name + " at sign-out: " + e.what());
        }
    }
}

const core::Provider<SessionScope> sessionScopeProvider{
    "sessionScopeProvider", core::Lifetime::keepAlive, [](core::Ref&) -> std::unique_ptr<SessionScope> {
        throw MissingSeam("the session scope");
    }};

void installSessionScope(core::ProviderContainer& container, SessionScope scope)
{
    // The lambda owns the list and builds a fresh copy whenever the container creates the scope.
    container.overrideWith(sessionScopeProvider,
                           [scope = std::move(scope)](core::Ref&) { return std::make_unique<SessionScope>(scope); });
}

} // namespace qh::entity

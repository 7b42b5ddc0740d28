#pragma once
// What a sign-out lets go of: the account session (its generation moves on
// and the cache's clearing starts) and every family of holders that keeps
// anything of the account (entity holders, downloads, ...). The list is
// filled once, by the app's composition root; a family that keeps account
// data joins it with one addFamily() line there.

#include "core/provider.h"

#include <functional>
#include <string>
#include <vector>

namespace qh::entity {

class SessionScope {
public:
    struct Member {
        std::string name;
        std::function<void(core::ProviderContainer&)> invalidate;
    };

    void add(std::string name, std::function<void(core::ProviderContainer&)> invalidate);
    template <class T, class Id>
    void addFamily(const core::FamilyProvider<T, Id>& family)
    {
        add(family.name, [&family](core::ProviderContainer& c) { c.invalidateAll(family); });
    }

    const std::vector<Member>& members() const { return m_members; }

    // Ends the account's session, then invalidates every member in the order
    // they were added (a member that fails is logged and the rest still go).
    void endSession(core::ProviderContainer& container) const;

private:
    std::vector<Member> m_members;
};

// Installed by the composition root; reading it before that fails, so no
// sign-out ever runs with an empty list by accident.
extern const core::Provider<SessionScope> sessionScopeProvider;

void installSessionScope(core::ProviderContainer& container, SessionScope scope);

} // namespace qh::entity

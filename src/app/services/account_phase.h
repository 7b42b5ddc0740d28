#pragma once
// What remote configuration needs to know of the signed-in account: that a
// creator (not an anonymous user) is signed in, or that the user signed out.
// The sign-in library feeds it from the account state; until then nobody is
// ever signed in.

#include "core/provider.h"
#include "core/state_holder.h"

namespace qh::app {

enum class AccountPhase {
    other,         // not known yet, fetching, anonymous or unauthenticated
    authenticated, // a creator's profile is loaded (from the cache or the network)
    loggedOut,     // the user signed out
};

class AccountPhaseHolder : public core::StateHolder<AccountPhase> {
public:
    AccountPhaseHolder() : StateHolder(AccountPhase::other) {}
    void set(AccountPhase phase) { setState(phase); }
};

extern const core::Provider<AccountPhaseHolder> accountPhaseProvider;

} // namespace qh::app

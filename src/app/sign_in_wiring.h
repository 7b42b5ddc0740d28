#pragma once
// Puts the sign-in holders behind what the screens watch: the auth
// controller behind the sign-in port and the profile's reading of the auth
// state, and the sign-in layer under the backend.

namespace qh::core {
class ProviderContainer;
}

namespace qh::app {

// Called once on a new container, before anything reads from it.
void installSignInWiring(core::ProviderContainer& container);

} // namespace qh::app

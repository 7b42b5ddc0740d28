#pragma once
// Puts the sign-in layer under the backend: the GraphQL client follows the
// auth controller's state and sends the ID token of the user it holds, and
// the REST clients send the current user's ID token. Start-up and tests call
// it before the first read of any of these providers.

namespace qh::core {
class ProviderContainer;
}

namespace qh::auth {

void installSignIn(core::ProviderContainer& container);

} // namespace qh::auth

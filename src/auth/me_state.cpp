/*
 * Finds the profile inside the account state and writes the state, with any load failure it
 * carries, as text. The state is a variant, so both jobs come down to asking which alternative is
 * held: profile() tries the two that own a profile, and toString() has one handler for each of the
 * six.
 */
#include "auth/me_state.h"

namespace qh::auth {

namespace {

std::string userText(const UserRef& user)
{
    // An empty reference prints as null instead of being dereferenced.
    return user ? user->uid() : std::string("null");
}

std::string boolText(bool b)
{
    return b ? "true" : "false";
}

} // namespace

std::string CreatorError::toString() const
{
    return "CreatorError.fetchFailure(message: " + message + ", timestamp: " + core::DateTimeHelpers::toIso8601(time)
           + ")";
}

// The pointer aims into this state, so it must not outlive the state or a change to it.
const model::CreatorFull* MeState::profile() const
{
    if (const auto* a = as<MeAuthenticated>()) {
        return &a->backendData;
    }
    if (const auto* o = as<MeLoggedOut>()) {
        return &o->backendData;
    }
    return nullptr;
}

std::string MeState::toString() const
{
    return when(
        [](const MeUninitialized& s) {
            return "MeState.uninitialized(error: " + (s.error ? s.error->toString() : std::string("null")) + ")";
        },
        [](const MeUnauthenticated&) { return std::string("MeState.unauthenticated()"); },
        [](const MeFetching&) { return std::string("MeState.fetching()"); },
        [](const MeAuthenticated& s) {
            return "MeState.authenticated(uid: " + s.uid + ", firebaseUser: " + userText(s.firebaseUser) +
                   ", backendData: " + s.backendData.toString() + ", isCache: " + boolText(s.isCache) + ")";
        },
        [](const MeAuthenticatedAnonymously& s) {
            return "MeState.authenticatedAnonymously(firebaseUser: " + userText(s.firebaseUser) + ")";
        },
        [](const MeLoggedOut& s) {
            return "MeState.loggedOut(backendData: " + s.backendData.toString() + ", uid: " + s.uid + ")";
        });
}

} // namespace qh::auth

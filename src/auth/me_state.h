#pragma once
// The account state of the signed-in creator, and the failures of loading
// its profile.
//
// Text forms print a user as its uid alone, never with a token.

#include "auth/auth_state.h"
#include "core/date_time.h"
#include "entity/failure.h"
#include "entity/variant.h"
#include "model/creator_full.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace qh::auth {

// The only case: the profile could not be fetched.
struct CreatorError : entity::Failure {
    static CreatorError fetchFailure(std::string message, core::Instant time)
    {
        return CreatorError{{std::move(message), time}};
    }
    // "CreatorError.fetchFailure(message: <message>, timestamp: <timestamp>)"
    std::string toString() const;
    bool operator==(const CreatorError&) const = default;
};

struct MeUninitialized {
    std::optional<CreatorError> error;
    bool operator==(const MeUninitialized&) const = default;
};
struct MeUnauthenticated {
    bool operator==(const MeUnauthenticated&) const = default;
};
struct MeFetching {
    bool operator==(const MeFetching&) const = default;
};
struct MeAuthenticated {
    // The creator's uid as the profile gave it when the state was entered.
    std::string uid;
    UserRef firebaseUser;
    model::CreatorFull backendData;
    // The last profile applied came through the cache stage of the login.
    bool isCache = false;
    bool operator==(const MeAuthenticated&) const = default;
};
struct MeAuthenticatedAnonymously {
    UserRef firebaseUser;
    bool operator==(const MeAuthenticatedAnonymously&) const = default;
};
struct MeLoggedOut {
    model::CreatorFull backendData;
    std::string uid;
    bool operator==(const MeLoggedOut&) const = default;
};

class MeState : public entity::Variant<MeUninitialized, MeUnauthenticated, MeFetching, MeAuthenticated,
                                       MeAuthenticatedAnonymously, MeLoggedOut> {
public:
    using Variant::Variant;
    MeState() : Variant(MeUninitialized{}) {} // uninitialized, no error

    // The profile held by `authenticated` and `loggedOut`; none otherwise.
    const model::CreatorFull* profile() const;

    // "MeState.<variant>(<field>: <value>, ...)"
    std::string toString() const;
    bool operator==(const MeState&) const = default;
};

// The creator service answered 404: the account has no creator yet.
struct CreatorNotFoundException : std::runtime_error {
    CreatorNotFoundException() : std::runtime_error("Creator not found") {}
};

// Any other answered failure, with the service's text.
struct CreatorFetchException : std::runtime_error {
    explicit CreatorFetchException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A profile could not be applied to the state or written to the cache.
struct CreatorDataCorrupt : std::runtime_error {
    CreatorDataCorrupt() : std::runtime_error("CreatorDataCorrupt") {}
};

} // namespace qh::auth

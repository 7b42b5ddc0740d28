#pragma once
// The signed-in creator's profile for the whole app: loaded at sign-in from
// the local cache and then from the creator service, kept current by live
// deltas and refreshes, and let go at sign-out.
//
// Sign-out ends the account's session through the session scope
// (entity/session_scope.h): a load, refresh or delta still running is dropped
// at its next step, the stores of the account (the local cache, the GraphQL
// cache, every holder family of the scope and the selected workspace) are
// emptied, and a sign-out while a profile loads ends
// that load instead of failing.

#include "auth/auth_state.h"
#include "auth/me_state.h"
#include "core/json.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qh::entity {
class AccountSession;
}

namespace qh::auth {

using entity::AccountSession;

// Where the profile reads the auth state when a login starts.
class AuthStateReader {
public:
    virtual ~AuthStateReader() = default;
    virtual AuthState current() const = 0;
};
// Its default reads the auth controller's state; tests put their own in place.
extern const core::Provider<AuthStateReader> authStateReaderProvider;

enum class ProfileSource { cache, network };
const char* toString(ProfileSource source);

class MeController : public core::StateHolder<MeState> {
    Q_OBJECT
public:
    explicit MeController(core::ProviderContainer& container);

    // Expects the auth state to be loggedIn (else throws the "unhandled"
    // error) and starts the profile load for its user without waiting.
    void login();
    // Changes the state at once; see the file comment.
    void logout();

    // The cache (when it holds a profile for the user) or the service; a
    // profile read from the service is written to the cache.
    QCoro::Task<model::CreatorFull> fetchCreator(ProfileSource source, std::string firebaseUid);
    // Puts the profile into the state, and into the cache unless it came from there.
    QCoro::Task<void> updateCreatorState(model::CreatorFull profile, UserRef firebaseUser, ProfileSource source);
    // Merges a live profile delta into the cached profile JSON.
    QCoro::Task<void> deltaUpdate(std::int64_t ownerId, core::Json resultDiff);
    // Starts a network refresh when a profile is loaded; returns at once.
    void refreshCreator();

private:
    struct Step;

    QCoro::Task<void> load(UserRef user);
    QCoro::Task<model::CreatorFull> fetchCreatorIn(Step step, ProfileSource source, std::string firebaseUid);
    QCoro::Task<void> updateCreatorStateIn(Step step, model::CreatorFull profile, UserRef firebaseUser,
                                           ProfileSource source);
    QCoro::Task<void> writeToCache(Step step, model::CreatorFull profile, std::string firebaseUid,
                                   std::optional<core::Instant> fullUpdatedAt, std::optional<core::Json> rawMap);
    QCoro::Task<void> refresh(UserRef user);
    QCoro::Task<void> applyRefreshed(Step step, model::CreatorFull profile, UserRef user);
    // Ends the account's session and empties its stores.
    void endSession();

    core::ProviderContainer* m_container;
    std::shared_ptr<AccountSession> m_session;
};

// Kept alive for the whole run; starts uninitialized and does nothing until
// login() or logout().
extern const core::Provider<MeController> meProvider;

// The current profile, for views that only run while one is loaded. Rebuilt
// on every change of the profile state; reading it while no profile is
// loaded (every state but authenticated and loggedOut) throws the
// "unhandled" error.
struct MeData {
    model::CreatorFull profile;
};
extern const core::Provider<MeData> meDataProvider;

} // namespace qh::auth

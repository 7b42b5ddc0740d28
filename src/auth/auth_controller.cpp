/*
 * Runs the sign-in as a chain of coroutines that report through the controller's state. A user
 * event picks the entry: no user leads to an anonymous sign-in, an anonymous user to a login
 * token, a full user to the profile session. Each token request is split into a starter, which
 * sets the state and may delay, and an answer handler that carries on under the starter's
 * generation number. After a wait, a step checks that the controller still lives and that its
 * number is current before it goes on.
 */
#include "auth/auth_controller.h"

#include "auth/firebase_auth.h"
#include "auth/login_token_repository.h"
#include "auth/profile_session.h"
#include "backend/graphql/operation.h"
#include "backend/rest/backend_error_message.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"

#include <exception>
#include <utility>

namespace qh::auth {

QH_LOGGER("auth_controller");

namespace graphql = backend::graphql;

namespace {

constexpr const char* kLoginTokenFailure = "An error occured during when fetching login token";
constexpr const char* kAuthTokenFailure = "An error occured during when fetching auth token";

// The failure text of a step, with the service's error code when the
// response carries its error record.
std::string failureMessage(const char* base, const graphql::OperationResponse& response)
{
    // A record with code 42 turns the login token text into one ending in "login token: 42".
    auto record = backend::getBackendError(graphql::errorMessages(response));
    if (!record) {
        return base;
    }
    return std::string(base) + ": " + std::to_string(record->code);
}

// Messages "a" and "b" are logged as [a, b]; a response with no error list logs empty brackets,
// and one without a link error logs null.
void logResponseErrors(const graphql::OperationResponse& response)
{
    std::string errors;
    if (response.graphqlErrors) {
        for (const auto& e : *response.graphqlErrors) {
            errors += (errors.empty() ? "" : ", ") + e.message;
        }
    }
    logger.severe("graphql errors: [" + errors + "]");
    logger.severe("link exception: " + (response.linkError ? response.linkError->message : std::string("null")));
}

// The text of an exception that is not the provider's refusal. Exception
// texts can quote requests, so they are cleaned before they reach a state.
std::string exceptionText(const std::exception& e)
{
    return core::redactSecrets(std::string_view(e.what()));
}

} // namespace

AuthController::AuthController(core::Ref ref) : core::StateHolder<AuthState>(AuthState::uninitialized()), m_ref(ref) {}

AuthController::~AuthController()
{
    // Covers a controller destroyed without onDispose; disconnecting a connection that is already
    // gone or was never made does nothing.
    QObject::disconnect(m_userStream);
}

void AuthController::onDispose()
{
    QObject::disconnect(m_userStream);
    // Whatever is still on its way belongs to a controller that is gone.
    nextGeneration();
}

void AuthController::startListener()
{
    logger.info("starting listener");
    auto auth = m_ref.read(firebaseAuthProvider);
    // Ends the previous subscription first, so a second call does not deliver each user event
    // twice.
    QObject::disconnect(m_userStream);
    m_userStream = auth->authStateChanges(this, [this](const UserRef& user) { onUser(user); });
}

void AuthController::onUser(const UserRef& user)
{
    if (!mounted()) {
        return;
    }
    // Taken before the branches because the full-user branch starts no step that takes a number
    // itself; answers meant for the previous user are dropped there too.
    nextGeneration();
    try {
        if (!user) {
            setState(AuthState::loggedOut());
            m_ref.read(profileSessionProvider)->logout();
            // The coroutine starts running at the call, so the logged-out state is replaced by the
            // logging-in one before this method returns.
            core::spawn(loginAnonyously(), "loginAnonyously", logger);
        } else if (user->isAnonymous()) {
            setState(AuthStateLoggedInAnonymous{user});
            core::spawn(fetchLoginToken(user), "fetchLoginToken", logger);
        } else {
            setState(AuthStateLoggedIn{user});
            core::spawn(m_ref.read(profileSessionProvider)->login(), "profile login", logger);
        }
    } catch (const std::exception& e) {
        // Catches what is thrown directly in the branches, such as a provider that fails to build.
        // An exception inside a spawned coroutine stays in its task and does not arrive here.
        logger.severe(std::string("failure while following the user stream: ") + e.what());
        if (mounted()) {
            core::spawn(m_ref.read(firebaseAuthProvider)->signOut(), "signOut", logger);
        }
    }
}

QCoro::Task<void> AuthController::loginAnonyously(UiDelay uiDelay)
{
    auto alive = guard();
    const auto generation = nextGeneration();
    setState(AuthStateLoggingInAnonymous{});
    // Both are read before the first wait: afterwards the controller may be gone, and m_ref with
    // it.
    auto clock = m_ref.read(core::clockProvider);
    auto auth = m_ref.read(firebaseAuthProvider);
    if (uiDelay) {
        co_await clock->delay(*uiDelay);
        // The order matters: current() reads a member, so it may run only once alive has been
        // tested. If this step took number 5 and a user event raised the counter to 6 during the
        // delay, current(5) is false and no sign-in is attempted.
        if (!alive || !current(generation)) {
            co_return;
        }
    }
    logger.finer("authenticating with firebase anonymously");
    // The error is kept in a local, so the liveness and generation checks after the try block
    // serve both handlers.
    std::optional<AuthError> error;
    try {
        co_await auth->signInAnonymously();
    } catch (const FirebaseAuthException& e) {
        error = AuthError::firebaseError("Auth error: " + e.code());
    } catch (const std::exception& e) {
        error = AuthError::unknownError(exceptionText(e));
    }
    // Success sets no state here: the signed-in user reaches the flow through onUser.
    if (!error || !alive || !current(generation)) {
        co_return;
    }
    logger.severe("anonymous sign-in failed: " + error->toString());
    setState(AuthStateLoggingInAnonymous{error});
}

QCoro::Task<void> AuthController::fetchLoginToken(UserRef user, UiDelay uiDelay)
{
    auto alive = guard();
    const auto generation = nextGeneration();
    setState(AuthStateFetchingLoginToken{user, std::nullopt});
    auto clock = m_ref.read(core::clockProvider);
    if (uiDelay) {
        co_await clock->delay(*uiDelay);
        if (!alive || !current(generation)) {
            co_return;
        }
    }
    // The handler gets this step's number instead of taking a new one, because it is the same step
    // continued. Spawning it lets this task complete while the request is still under way.
    core::spawn(handleLoginTokenAnswer(std::move(user), generation), "fetchLoginToken", logger);
}

QCoro::Task<void> AuthController::handleLoginTokenAnswer(UserRef user, std::uint64_t generation)
{
    // The starter's guard ends with the starter's frame, so the handler needs its own.
    auto alive = guard();
    auto repository = m_ref.read(loginTokenRepositoryProvider);
    graphql::OperationResponse response = co_await repository->createLoginToken();
    if (!alive || !current(generation)) {
        logger.fine("a login token answer came after a newer step and is dropped");
        co_return;
    }
    auto data = LoginTokenRepository::loginTokenOf(response);
    // A response that carries both data and errors counts as a failure.
    if (!response.hasErrors() && data) {
        const std::string uid = data->uid;
        // The user and the uid are stored with the token because onLoginTokenUpdate needs both to
        // ask for the auth token.
        setState(AuthStateWaitingForVerification{user, std::move(data->token), data->uid, std::nullopt});
        logger.finer("Waiting for verification on " + uid);
        co_return;
    }
    logResponseErrors(response);
    setState(AuthStateFetchingLoginToken{
        user, LoginTokenError::failedToFetchLoginToken(failureMessage(kLoginTokenFailure, response))});
}

void AuthController::onLoginTokenUpdate(bool verified)
{
    const auto* waiting = state().as<AuthStateWaitingForVerification>();
    if (waiting == nullptr) {
        throwUnhandled(state());
    }
    if (verified) {
        // The pointer leads into the current state, which fetchAuthToken replaces. Its parameters
        // are taken by value, so both are copied out before that happens.
        core::spawn(fetchAuthToken(waiting->firebaseAnonymousUser, waiting->loginTokenUid), "fetchAuthToken",
                    logger);
        return;
    }
    // The state keeps its user, token and uid and stays a waiting one, so a later confirmation is
    // still accepted.
    setState(waiting->copyWith({.error = std::optional<LoginTokenError>(LoginTokenError::tokenExpired())}));
}

QCoro::Task<void> AuthController::fetchAuthToken(UserRef user, std::string uid, UiDelay uiDelay)
{
    auto alive = guard();
    const auto generation = nextGeneration();
    // The state gets copies, since the originals are moved into the answer handler below.
    setState(AuthStateFetchingAuthToken{user, uid, std::nullopt});
    auto clock = m_ref.read(core::clockProvider);
    if (uiDelay) {
        co_await clock->delay(*uiDelay);
        if (!alive || !current(generation)) {
            co_return;
        }
    }
    core::spawn(handleAuthTokenAnswer(std::move(user), std::move(uid), generation), "fetchAuthToken", logger);
}

QCoro::Task<void> AuthController::handleAuthTokenAnswer(UserRef user, std::string uid, std::uint64_t generation)
{
    auto alive = guard();
    auto repository = m_ref.read(loginTokenRepositoryProvider);
    graphql::OperationResponse response = co_await repository->generateAuthToken(uid);
    if (!alive || !current(generation)) {
        logger.fine("an auth token answer came after a newer step and is dropped");
        co_return;
    }
    auto customToken = LoginTokenRepository::customTokenOf(response);
    if (!response.hasErrors() && customToken) {
        // The next step takes a new number at once, which ends this one. No delay is passed, so it
        // goes straight to the sign-in.
        core::spawn(loginWithCustomToken(std::move(*customToken), std::move(user)), "loginWithCustomToken", logger);
        co_return;
    }
    logResponseErrors(response);
    setState(AuthStateFetchingAuthToken{std::move(user), std::move(uid),
                                        AuthTokenError::failedToFetchAuthToken(failureMessage(kAuthTokenFailure, response))});
}

QCoro::Task<void> AuthController::loginWithCustomToken(std::string customToken, UserRef user, UiDelay uiDelay)
{
    auto alive = guard();
    const auto generation = nextGeneration();
    setState(AuthStateLoggingIn{user, customToken, std::nullopt});
    auto clock = m_ref.read(core::clockProvider);
    auto auth = m_ref.read(firebaseAuthProvider);
    if (uiDelay) {
        co_await clock->delay(*uiDelay);
        if (!alive || !current(generation)) {
            co_return;
        }
    }
    logger.finer("authenticating with custom token");
    std::optional<AuthError> error;
    try {
        // The token is not moved, because the failure state below needs it for a retry.
        co_await auth->signInWithCustomToken(customToken);
    } catch (const FirebaseAuthException& e) {
        error = AuthError::firebaseError("Auth error: " + e.code());
    } catch (const std::exception& e) {
        error = AuthError::unknownError(exceptionText(e));
    }
    // As with the anonymous sign-in, success is left to the user stream, which delivers the full
    // user to onUser.
    if (!error || !alive || !current(generation)) {
        co_return;
    }
    logger.severe("custom-token sign-in failed: " + error->toString());
    setState(AuthStateLoggingIn{std::move(user), std::move(customToken), error});
}

QCoro::Task<void> AuthController::signOut()
{
    // Sign-out wins over every answer still on its way.
    nextGeneration();
    auto auth = m_ref.read(firebaseAuthProvider);
    // No guard is needed, as nothing after this wait touches the controller.
    co_await auth->signOut();
}

const core::Provider<AuthController> authControllerProvider{
    "authControllerProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        logger.fine("building auth state");
        auto controller = std::make_unique<AuthController>(ref);
        // The constructor subscribes to nothing, so without this call the state would stay
        // uninitialized until someone called a step directly.
        controller->startListener();
        return controller;
    }};

} // namespace qh::auth

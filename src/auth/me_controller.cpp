/*
 * Loads the creator profile of the signed-in user, publishes it as state and keeps a copy in the
 * cache database. login() starts load(), which shows the cached profile first and then replaces it
 * with the network one; refreshCreator() repeats only the network part, and deltaUpdate() merges a
 * partial change into the cached record. These flows take a Step with the session generation
 * before their first await and check it afterwards, so work begun for one account is dropped with
 * SessionEnded once that account signs out. logout() changes the state first and then lets
 * endSession() clear what belonged to the account.
 */
#include "auth/me_controller.h"

#include "auth/auth_controller.h"
#include "auth/workspace_selection.h"
#include "backend/graphql/graphql_providers.h"
#include "backend/graphql/storage_repository.h"
#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "cache/cache_database.h"
#include "cache/record_adapters.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log_format.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "entity/account_session.h"
#include "entity/session_scope.h"

#include <exception>

QH_LOGGER("me_controller");

namespace qh::auth {

using entity::SessionEnded;

namespace {

// Read at each login, not when the profile is built: the auth controller
// asks for the profile session while it is itself being set up.
class AuthControllerStateReader final : public AuthStateReader {
public:
    explicit AuthControllerStateReader(core::ProviderContainer& container) : m_container(&container) {}
    AuthState current() const override { return m_container->read(authControllerProvider)->state(); }

private:
    // Not owned: the container has to outlive this reader.
    core::ProviderContainer* m_container;
};

} // namespace

const core::Provider<AuthStateReader> authStateReaderProvider{
    "authStateReaderProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) -> std::unique_ptr<AuthStateReader> {
        return std::make_unique<AuthControllerStateReader>(ref.container());
    }};

const core::Provider<MeController> meProvider{
    "meProvider", core::Lifetime::keepAlive,
    [](core::Ref& ref) { return std::make_unique<MeController>(ref.container()); }};

const core::Provider<MeData> meDataProvider{"meDataProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
                                                auto me = ref.watch(meProvider);
                                                const model::CreatorFull* profile = me->state().profile();
                                                // A state whose profile() is null makes the build
                                                // throw, so this provider may be read only where a
                                                // profile is known to exist.
                                                if (profile == nullptr) {
                                                    throw core::UnhandledStateError(me->state().toString());
                                                }
                                                return std::make_unique<MeData>(MeData{*profile});
                                            }};

const char* toString(ProfileSource source)
{
    return source == ProfileSource::cache ? "cache" : "network";
}

// What every asynchronous step carries: the holder's guard and the session
// it belongs to. check() after each await stops the step once the holder is
// gone or the account has signed out.
struct MeController::Step {
    core::AliveGuard alive;
    std::shared_ptr<AccountSession> session;
    // Read once when the operation begins and handed to every nested step. Reading it again after
    // an await would pick up the number of a newer session and let work for the old account pass
    // the check.
    std::uint64_t generation;

    void check() const
    {
        // A vanished holder is reported with the same exception as a sign-out, so callers need
        // only one handler to drop the step.
        if (!alive) {
            throw SessionEnded();
        }
        session->ensureCurrent(generation);
    }
};

MeController::MeController(core::ProviderContainer& container)
    : StateHolder(MeState{}), m_container(&container), m_session(container.read(entity::accountSessionProvider))
{
}

// Needs the auth state to be logged in and returns before the profile is there; the outcome
// arrives through the state.
void MeController::login()
{
    const AuthState auth = m_container->read(authStateReaderProvider)->current();
    const auto* loggedIn = auth.as<AuthStateLoggedIn>();
    if (loggedIn == nullptr) {
        // Must not return, since loggedIn is dereferenced below.
        throwUnhandled(auth);
    }
    core::spawn(load(loggedIn->firebaseUser), "loading the creator profile", logger);
}

// Runs in two stages. If the cache stage succeeds, its profile is on show while the network stage
// runs, and a network failure then is only logged. If the cache stage fails, the network decides
// alone, and its failure is published as MeUninitialized with an error.
QCoro::Task<void> MeController::load(UserRef user)
{
    // An anonymous user is published as it is: no creator is fetched and the cache is not touched.
    if (user->isAnonymous()) {
        setState(MeAuthenticatedAnonymously{user});
        co_return;
    }
    // Taken before anything is published or awaited, so a sign-out from here on counts against
    // this load.
    const Step step{guard(), m_session, m_session->generation()};
    setState(MeFetching{});
    const std::string uid = user->uid();

    // C++ does not allow co_await inside a catch handler, so the handlers only set these flags and
    // the next stage is chosen outside them.
    bool ended = false;
    bool cacheStageDone = false;
    try {
        model::CreatorFull profile = co_await fetchCreatorIn(step, ProfileSource::cache, uid);
        co_await updateCreatorStateIn(step, std::move(profile), user, ProfileSource::cache);
        cacheStageDone = true;
    } catch (const SessionEnded&) {
        ended = true;
    } catch (const std::exception&) {
        // Falls back to the network below.
    }

    // With a cached profile and no network, the state stays MeAuthenticated with isCache true.
    if (!ended && cacheStageDone) {
        try {
            model::CreatorFull profile = co_await fetchCreatorIn(step, ProfileSource::network, uid);
            co_await updateCreatorStateIn(step, std::move(profile), user, ProfileSource::network);
        } catch (const SessionEnded&) {
            ended = true;
        } catch (const std::exception& e) {
            logger.severe(e.what());
            logger.severe("failed to do secondary network fetch creator from network, falling back to cache");
        }
    } else if (!ended) {
        // Reached when the cache stage threw, while fetching or while publishing. As that stage
        // already falls through to the network on a cache miss, an empty cache on a dead network
        // means two calls of getMeDetailV2() before the load fails: one there and one here.
        logger.severe("failed to fetch creator from cache");
        std::exception_ptr failure;
        std::string message;
        try {
            model::CreatorFull profile = co_await fetchCreatorIn(step, ProfileSource::network, uid);
            co_await updateCreatorStateIn(step, std::move(profile), user, ProfileSource::network);
        } catch (const SessionEnded&) {
            ended = true;
        } catch (const CreatorFetchException& e) {
            failure = std::current_exception();
            // The message of a CreatorFetchException is what the published error shows; other
            // failures get the fixed text below.
            message = e.message();
        } catch (const std::exception&) {
            failure = std::current_exception();
            message = "An unknown error occurred while fetching creator";
        }
        if (failure) {
            try {
                // An exception_ptr gives no access to its exception, so it is thrown again here
                // just to log what().
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                logger.severe(std::string("failed to fetch creator from network ") + e.what());
            }
            // After a sign-out the failure is neither published nor thrown again, because it would
            // overwrite the state logout() has set.
            if (step.alive && m_session->isCurrent(step.generation)) {
                const core::Instant now = m_container->read(core::clockProvider)->now();
                setState(MeUninitialized{CreatorError::fetchFailure(message, now)});
                // Nobody awaits the load: the failure goes to the top-level reporting.
                std::rethrow_exception(failure);
            }
        }
    }
    if (ended) {
        logger.fine("dropped the profile load: the account signed out while it ran");
    }
}

QCoro::Task<model::CreatorFull> MeController::fetchCreator(ProfileSource source, std::string firebaseUid)
{
    // The guard and the generation are fixed at this call. The caller has to expect SessionEnded
    // if the account signs out before the answer comes.
    return fetchCreatorIn(Step{guard(), m_session, m_session->generation()}, source, std::move(firebaseUid));
}

// A cache request that finds no record, or cannot read one, goes on to the network, so
// ProfileSource::cache does not promise a cached profile. A network profile is stored before it is
// returned, and a failed write fails the fetch. Step is taken by value because fetchCreator()
// passes a temporary, which a reference would outlive across the awaits.
QCoro::Task<model::CreatorFull> MeController::fetchCreatorIn(Step step, ProfileSource source, std::string firebaseUid)
{
    logger.finer(std::string("fetching creator ") + toString(source) + "...");
    const std::shared_ptr<AccountSession> session = step.session;
    if (source == ProfileSource::cache) {
        std::optional<model::CreatorFull> cached;
        try {
            cache::CacheDatabase* db = co_await session->database();
            step.check();
            if (const auto record = db->creatorFullWrappers().getByFirebaseUid(firebaseUid)) {
                logger.finer("found creator in cache");
                logger.info("cached creator " + record->uid + " " + record->name.value_or("null"));
                cached = cache::entityOf(*record);
            }
        } catch (const SessionEnded&) {
            // Has to come before the general handler, which would log the sign-out as a read error
            // and carry on.
            throw;
        } catch (const std::exception& e) {
            logger.warning(std::string("Error reading from cache: ") + e.what());
        }
        if (cached) {
            co_return *cached;
        }
    }
    // A cache that failed to open or read may have taken its time: the
    // holder or the account may have gone meanwhile.
    step.check();

    // The local shared_ptr keeps the client alive while the request is under way.
    const std::shared_ptr<backend::CreatorApiClient> client = m_container->read(backend::creatorApiClientProvider);
    std::optional<backend::ApiException> apiFailure;
    model::CreatorFull profile;
    try {
        profile = co_await client->getMeDetailV2();
    } catch (const backend::ApiException& e) {
        // Kept for later instead of handled here, so that the check below comes first.
        apiFailure = e;
    } catch (const std::exception& e) {
        logger.severe(e.what());
        throw;
    }
    // Comes before the look at apiFailure: if the account signed out during the request, the
    // result is SessionEnded, even when the answer was an error such as 401.
    step.check();
    if (apiFailure) {
        const std::optional<core::Json>& data = apiFailure->data();
        logger.severe(data ? data->dump() : std::string("null"));
        // A 404 gets an exception type of its own. Another status, say 500, ends in
        // CreatorFetchException with a message derived from the answer's data, which may be
        // absent.
        if (apiFailure->statusCode() == 404) {
            throw CreatorNotFoundException();
        }
        logger.severe("error fetching creator: " + apiFailure->toString());
        logger.severe("error data: " + (data ? data->dump() : std::string("null")));
        throw CreatorFetchException(backend::getErrorMessage2(data));
    }
    logger.finer("done fetch creator (Network) " + profile.uid + "-" + profile.name.value_or("null"));
    try {
        co_await writeToCache(step, profile, firebaseUid, profile.updatedAt, std::nullopt);
    } catch (const SessionEnded&) {
        throw;
    } catch (const std::exception& e) {
        logger.severe(e.what());
        throw;
    }
    co_return profile;
}

QCoro::Task<void> MeController::updateCreatorState(model::CreatorFull profile, UserRef firebaseUser,
                                                   ProfileSource source)
{
    return updateCreatorStateIn(Step{guard(), m_session, m_session->generation()}, std::move(profile),
                                std::move(firebaseUser), source);
}

// Publishes the profile first and, for a network profile, writes it to the cache afterwards. A
// failure in either step other than SessionEnded reaches the caller as CreatorDataCorrupt, with
// the cause only in the log; if it was the write that failed, the new profile is already in the
// state.
QCoro::Task<void> MeController::updateCreatorStateIn(Step step, model::CreatorFull profile, UserRef firebaseUser,
                                                     ProfileSource source)
{
    bool corrupt = false;
    try {
        step.check();
        const bool isCache = source == ProfileSource::cache;
        // When already authenticated, as in the second stage of load(), only the data and isCache
        // change; the user held in the state stays, and the firebaseUser passed in serves only for
        // the cache write.
        if (const auto* current = state().as<MeAuthenticated>()) {
            MeAuthenticated next = *current;
            next.backendData = profile;
            next.isCache = isCache;
            setState(std::move(next));
        } else {
            setState(MeAuthenticated{profile.uid, firebaseUser, profile, isCache});
        }
        if (!isCache) {
            logger.finer("writing latest creator to cache");
            co_await writeToCache(step, profile, firebaseUser->uid(), profile.updatedAt, std::nullopt);
        }
    } catch (const SessionEnded&) {
        throw;
    } catch (const std::exception& e) {
        logger.severe(std::string("Error updating creator state: ") + e.what());
        corrupt = true;
    }
    if (corrupt) {
        throw CreatorDataCorrupt();
    }
}

QCoro::Task<void> MeController::writeToCache(Step step, model::CreatorFull profile, std::string firebaseUid,
                                             std::optional<core::Instant> fullUpdatedAt,
                                             std::optional<core::Json> rawMap)
{
    // Holds the session for as long as this coroutine uses the raw database pointer it gave out.
    const std::shared_ptr<AccountSession> session = step.session;
    cache::CacheDatabase* db = co_await session->database();
    // After sign-out the cache belongs to the next account: nothing of this
    // one goes back into it.
    step.check();
    core::LogStopwatch watch;
    const cache::CreatorFullWrapper record =
        cache::wrapperOf(profile, std::move(firebaseUid), rawMap ? &*rawMap : nullptr);
    db->writeTxn([&] {
        // A profile that comes with its update time goes through putFull() together with that
        // time; one without it is stored by a plain put().
        if (fullUpdatedAt) {
            db->creatorFullWrappers().putFull(record, *fullUpdatedAt);
        } else {
            db->creatorFullWrappers().put(record);
        }
    });
    logger.finest(watch.line("cache-write", "creator_full-" + profile.uid));
}

// The base of the merge is the JSON in the cache record, not the profile in the state. Without an
// authenticated state or a cached record the delta is dropped with a warning.
QCoro::Task<void> MeController::deltaUpdate(std::int64_t ownerId, core::Json resultDiff)
{
    const auto* authenticated = state().as<MeAuthenticated>();
    if (authenticated == nullptr) {
        logger.warning("not authenticated, ignoring deltaUpdate...");
        co_return;
    }
    const Step step{guard(), m_session, m_session->generation()};
    // Copied before the await, because authenticated points into the state and may dangle once the
    // state changes.
    const std::string firebaseUid = authenticated->firebaseUser->uid();
    core::LogStopwatch watch;
    const std::shared_ptr<AccountSession> session = m_session;
    cache::CacheDatabase* db = nullptr;
    try {
        db = co_await session->database();
        step.check();
    } catch (const SessionEnded&) {
        // A sign-out ends the delta quietly; a database that fails to open throws on to the
        // caller.
        co_return;
    }
    // From here to the write nothing awaits, so deltas apply one after the
    // other in the order they came and none is lost to an overlapping one.
    const auto record = db->creatorFullWrappers().get(ownerId);
    if (!record) {
        logger.warning("creator full wrapper not found creator-" + std::to_string(ownerId));
        co_return;
    }
    core::Json cached;
    try {
        cached = core::Json::parse(record->data);
    } catch (const core::Json::parse_error& e) {
        throw core::FormatError(std::string("cached creator data is not JSON: ") + e.what());
    }
    // Text such as [1] is valid JSON and passes the parse, but it is no base for a merge.
    if (!cached.is_object()) {
        throw core::TypeError("cached creator data is not a JSON object");
    }
    core::Json merged = core::deepMerge(cached, resultDiff);
    // Parsed before the state or the cache is touched, so a diff that does not give a valid
    // profile throws and leaves both as they were.
    model::CreatorFull profile = model::CreatorFull::fromJson(merged);
    // The state is read again because it may have changed during the await. isCache keeps its
    // value, and if the state is no longer MeAuthenticated only the cache is updated.
    if (const auto* current = state().as<MeAuthenticated>(); current != nullptr && mounted()) {
        MeAuthenticated next = *current;
        next.backendData = profile;
        setState(std::move(next));
    }
    const cache::CreatorFullWrapper wrapper = cache::wrapperOf(profile, firebaseUid, &merged);
    db->writeTxn([&] { db->creatorFullWrappers().put(wrapper); });
    logger.finest(watch.line("deltaUpdate", "creator-" + std::to_string(ownerId)));
}

void MeController::refreshCreator()
{
    const auto* authenticated = state().as<MeAuthenticated>();
    if (authenticated == nullptr) {
        logger.warning("ignoring refresh creator state=" + state().toString());
        return;
    }
    logger.info("refreshing creator...");
    core::spawn(refresh(authenticated->firebaseUser), "refreshing the creator profile", logger);
}

// The current profile stays in the state while the request runs. A failure is logged and thrown on
// to the spawned task, without a change of state.
QCoro::Task<void> MeController::refresh(UserRef user)
{
    const Step step{guard(), m_session, m_session->generation()};
    std::optional<model::CreatorFull> profile;
    try {
        profile = co_await fetchCreatorIn(step, ProfileSource::network, user->uid());
    } catch (const SessionEnded&) {
        logger.fine("dropped the profile refresh: the account signed out while it ran");
        co_return;
    } catch (const std::exception& e) {
        logger.severe(std::string("failed to refresh creator ") + e.what());
        throw;
    }
    // Passes on the step of the refresh instead of taking a new one, so a sign-out between
    // fetching and applying is still noticed.
    core::spawn(applyRefreshed(step, std::move(*profile), std::move(user)), "applying the refreshed creator profile",
                logger);
}

// Only a sign-out is absorbed here; CreatorDataCorrupt goes on to the spawned task.
QCoro::Task<void> MeController::applyRefreshed(Step step, model::CreatorFull profile, UserRef user)
{
    try {
        co_await updateCreatorStateIn(step, std::move(profile), std::move(user), ProfileSource::network);
    } catch (const SessionEnded&) {
        logger.fine("dropped the refreshed profile: the account signed out meanwhile");
    }
}

// Can be called in each of the states handled here; a second call finds MeLoggedOut or
// MeUnauthenticated and does nothing.
void MeController::logout()
{
    state().when(
        [this](const MeAuthenticated& s) {
            // s refers to the state being replaced, so everything needed from it is copied into
            // MeLoggedOut first and s is not used after this call.
            setState(MeLoggedOut{s.backendData, s.backendData.uid});
            endSession();
        },
        [this](const MeUninitialized& s) {
            // Read before setState(), which replaces the state that s refers to.
            const bool failedLogin = s.error.has_value();
            setState(MeUnauthenticated{});
            // A failed login may have stored what it fetched before failing.
            if (failedLogin) {
                endSession();
            }
        },
        [](const MeUnauthenticated&) {}, [](const MeLoggedOut&) {},
        // A sign-out while the profile loads (or before an anonymous user has
        // become a creator) ends the load instead of failing, so the sign-in
        // flow can start again.
        [this](const MeFetching&) {
            setState(MeUnauthenticated{});
            endSession();
        },
        [this](const MeAuthenticatedAnonymously&) {
            setState(MeUnauthenticated{});
            endSession();
        });
}

// Called after the new state is set, so whoever reacts to the changes made here already finds the
// account signed out.
void MeController::endSession()
{
    m_container->read(entity::sessionScopeProvider)->endSession(*m_container);
    m_container->read(workspaceSelectorProvider)->select(std::nullopt);
    try {
        // Comes last, and its failure is only logged, so a GraphQL cache that cannot be cleared
        // does not make logout() fail.
        m_container->read(backend::graphql::storageRepositoryProvider)->clearAllBoxes();
    } catch (const std::exception& e) {
        logger.severe(std::string("failed to clear the GraphQL cache: ") + e.what());
    }
}

} // namespace qh::auth

/*
 * Holds the remote configuration as a state that moves from uninitialized to bundled defaults to
 * loaded entries, and answers typed lookups from whichever it has. The account phase drives it:
 * signing in starts initialize(), signing out invalidates the whole controller so the next one
 * starts empty. initialize() publishes the defaults before it fetches, so lookups work while the
 * request runs, and an answer from the cache is followed by a network-only fetch. A failed fetch
 * leaves the state as it was. Lookups never throw a standard exception; they log it and return the
 * fallback.
 */
#include "app/services/remote_config_controller.h"

#include "app/services/remote_config_repository.h"
#include "backend/graphql/graphql_client.h"
#include "backend/graphql/operations/remote_config_ops.h"
#include "backend/rest/backend_error_message.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QFile>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>

QH_LOGGER("remote_config_controller");

namespace qh::app {

using backend::graphql::DataSource;
using backend::graphql::FetchPolicy;
using backend::graphql::OperationResponse;

const char* const kRemoteConfigDefaultsAsset = ":/assets/json/remote_config_defaults.json";

std::string readRemoteConfigDefaultsAsset()
{
    QFile file(QString::fromUtf8(kRemoteConfigDefaultsAsset));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("cannot read ") + kRemoteConfigDefaultsAsset + ": " +
                                 file.errorString().toStdString());
    }
    return file.readAll().toStdString();
}

namespace {

// Rethrowing is the only way to look inside an exception_ptr; call this with a non-null one.
std::string describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Config values must be JSON strings, even numbers: "5" can be read, a bare 5 throws and the
// lookup ends in its fallback.
const std::string& stringValue(const core::Json& value)
{
    if (!value.is_string()) {
        throw core::TypeError("the value " + value.dump() + " is not a text");
    }
    return value.get_ref<const std::string&>();
}

double parseReal(const std::string& text)
{
    // strtod follows the C locale, which the app never changes for numbers;
    // blanks around the number are accepted, anything else is not.
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    const double v = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) {
        ++end;
    }
    if (text.empty() || end == begin || *end != '\0' || errno == ERANGE) {
        throw core::FormatError("Invalid double: \"" + text + "\"");
    }
    return v;
}

// Blanks here are spaces and tabs only: " +42\t" gives 42, while "42\n", "4.0" and values beyond
// 64 bits throw.
std::int64_t parseInteger(const std::string& text)
{
    std::string_view t(text);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) {
        t.remove_prefix(1);
    }
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) {
        t.remove_suffix(1);
    }
    std::string_view digits = t;
    if (!digits.empty() && (digits.front() == '+')) {
        digits.remove_prefix(1);
    }
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
        throw core::FormatError("Invalid radix-10 number: \"" + text + "\"");
    }
    return v;
}

} // namespace

RemoteConfigController::RemoteConfigController(std::shared_ptr<RemoteConfigRepository> repository,
                                               DefaultsLoader defaults, std::function<void()> invalidateSelf)
    : StateHolder(RemoteConfigUninitialized{}), m_repository(std::move(repository)),
      m_loadDefaults(std::move(defaults)), m_invalidateSelf(std::move(invalidateSelf))
{
}

// Repeated phases are harmless: a second authenticated finds the defaults already set, and
// loggedOut on a fresh controller does nothing, so a new instance does not invalidate itself.
void RemoteConfigController::onAccountPhase(AccountPhase phase)
{
    const bool uninitialized = std::holds_alternative<RemoteConfigUninitialized>(state());
    switch (phase) {
    case AccountPhase::authenticated:
        // The task runs at once up to its first wait, so the defaults are in place when spawn is
        // called. If loading them threw, the state is still uninitialized and the next
        // authenticated phase tries again.
        if (uninitialized) {
            core::spawn(initialize(), "remote config initialisation", logger);
        }
        break;
    case AccountPhase::loggedOut:
        if (!uninitialized && m_invalidateSelf) {
            // Disposes this controller; nothing of it may be used afterwards.
            auto invalidate = m_invalidateSelf;
            invalidate();
        }
        break;
    case AccountPhase::other:
        break;
    }
}

QCoro::Task<void> RemoteConfigController::initialize()
{
    auto alive = guard();
    logger.info("initializing remote config");
    // A missing or malformed asset is a broken build: it escapes to the
    // crash reporter and the state stays uninitialized.
    core::Json defaults = core::Json::parse(m_loadDefaults());
    if (!defaults.is_object()) {
        throw core::FormatError(std::string(kRemoteConfigDefaultsAsset) + " is not a JSON object");
    }
    // Kept apart from the state because each loaded state carries the defaults as well.
    m_defaults = defaults;
    setState(RemoteConfigDefaultsLoaded{std::move(defaults)});
    logger.info("remote config defaults set");
    logger.info("fetching remote config");

    // The error is stored rather than handled in the catch block, so that a controller disposed
    // during the wait leaves without logging it.
    std::exception_ptr failure;
    bool fromCache = false;
    try {
        const OperationResponse response = co_await fetch(FetchPolicy::cacheAndNetwork);
        // After a wait, members may be touched only if this guard still holds.
        if (!alive) {
            co_return;
        }
        // Parse errors thrown here count as a failed fetch and leave the defaults in use.
        apply(response);
        fromCache = response.dataSource == DataSource::cache;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        logger.warning("error fetching remote config from network and cache, using defaults");
        logger.warning(describe(failure));
        co_return;
    }
    // fetch() closes its stream after the first usable answer, so a cached one says nothing about
    // the server's current version; a second request gets that.
    if (fromCache) {
        core::spawn(refetchFromNetwork(), "remote config network refetch", logger);
    }
}

// On failure the entries applied from the cache stay in place, since apply() sets the state only
// after all its checks.
QCoro::Task<void> RemoteConfigController::refetchFromNetwork()
{
    auto alive = guard();
    std::exception_ptr failure;
    try {
        const OperationResponse response = co_await fetch(FetchPolicy::networkOnly);
        if (!alive) {
            co_return;
        }
        apply(response);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive && failure) {
        logger.warning("error fetching remote config from network, using defaults");
        logger.warning(describe(failure));
    }
}

// Returns the first answer that came from the cache or the network, or throws. After the first
// wait it uses only locals and the file's logger, which is what lets it finish without the
// controller.
QCoro::Task<OperationResponse> RemoteConfigController::fetch(FetchPolicy policy)
{
    // The stream is held here, not by the controller: a sign-out meanwhile
    // disposes the controller while the request finishes on its own.
    auto stream = m_repository->getLatestRemoteConfig(policy);
    std::optional<OperationResponse> picked;
    std::exception_ptr failure;
    try {
        // Responses from any other data source are skipped and the wait goes on.
        while (!picked) {
            OperationResponse response = co_await stream->next();
            if (response.dataSource == DataSource::cache || response.dataSource == DataSource::network) {
                picked = std::move(response);
            }
        }
    } catch (const backend::graphql::ResponseTimeout&) {
        failure = std::make_exception_ptr(std::runtime_error("A timeout occured"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached on success and failure alike, because both catch blocks only store the error.
    stream->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    const OperationResponse& response = *picked;
    logger.finer(std::string("incomming data(") + backend::graphql::toString(response.dataSource) + ")");
    // Partial data with errors is refused too. Past this check response.data is set, and apply()
    // relies on that.
    if (response.hasErrors() || !response.data) {
        std::string errors = "graphqlErrors=";
        if (response.graphqlErrors) {
            for (const auto& e : *response.graphqlErrors) {
                errors += e.raw.dump() + " ";
            }
        } else {
            errors += "null";
        }
        logger.severe(errors);
        logger.severe("linkException=" + (response.linkError ? response.linkError->message : std::string("null")));
        throw std::runtime_error(backend::getErrorMessage(backend::graphql::errorMessages(response)));
    }
    co_return response;
}

// Expects a response that passed the checks in fetch(). Either the whole state is replaced or an
// exception leaves the old one.
void RemoteConfigController::apply(const OperationResponse& response)
{
    const auto answer = backend::graphql::ops::GGetRemoteConfigLatestData::fromJson(*response.data);
    const std::int64_t version = answer.getRemoteConfigLatest.version;
    const char* source = backend::graphql::toString(response.dataSource);
    logger.info("remote config version=" + std::to_string(version) + " found datasource=" + source);
    // The answer's data field is itself JSON text, so it needs a second parse. {"entries": {"k":
    // "5"}} makes getInt("k") return 5.
    const core::Json document = core::Json::parse(answer.getRemoteConfigLatest.data);
    // The contains() check has to come before the index: reading a missing key of a const JSON
    // object is undefined.
    if (!document.is_object() || !document.contains("entries") || !document["entries"].is_object()) {
        throw core::FormatError("remote config version=" + std::to_string(version) + " has no \"entries\" object");
    }
    setState(RemoteConfigLoaded{version, m_defaults, response.dataSource, document["entries"]});
    logger.info("remote config version=" + std::to_string(version) + " loaded");
}

// Looks in the loaded entries first, then in the defaults, and gives the fallback if neither has
// the key. The first entry found decides: with "abc" loaded and "7" as default, getInt() returns
// 0, not 7, because the failed read goes to the catch block.
template<typename T, typename Read>
T RemoteConfigController::lookup(std::string_view key, T fallback, Read read) const
{
    const std::string k(key);
    try {
        const RemoteConfigState& s = state();
        // Before sign-in this is the normal case, so nothing is logged.
        if (std::holds_alternative<RemoteConfigUninitialized>(s)) {
            return fallback;
        }
        if (const auto* defaults = std::get_if<RemoteConfigDefaultsLoaded>(&s)) {
            auto it = defaults->defaultEntries.find(k);
            if (it == defaults->defaultEntries.end()) {
                logger.warning(k + " not found in defaults!");
                return fallback;
            }
            return read(*it);
        }
        const auto& loaded = std::get<RemoteConfigLoaded>(s);
        if (auto it = loaded.entries.find(k); it != loaded.entries.end()) {
            return read(*it);
        }
        if (auto it = loaded.defaultEntries.find(k); it != loaded.defaultEntries.end()) {
            return read(*it);
        }
        logger.warning(k + " not found in loaded (version=" + std::to_string(loaded.version) + ") or default!");
        return fallback;
    } catch (const std::exception& e) {
        logger.severe("error getting " + k);
        logger.severe(std::string(e.what()));
        return fallback;
    }
}

// A result of 0.0 can be a real value, a missing key or an unreadable text; only the log tells
// them apart. The other getters share this with 0 and the empty text.
double RemoteConfigController::getDouble(std::string_view key) const
{
    return lookup<double>(key, 0.0, [](const core::Json& v) { return parseReal(stringValue(v)); });
}

std::int64_t RemoteConfigController::getInt(std::string_view key) const
{
    return lookup<std::int64_t>(key, 0, [](const core::Json& v) { return parseInteger(stringValue(v)); });
}

std::string RemoteConfigController::getString(std::string_view key) const
{
    return lookup<std::string>(key, std::string(), [](const core::Json& v) { return stringValue(v); });
}

const core::Provider<RemoteConfigController> remoteConfigStateProvider{
    "remoteConfigStateProvider", core::Lifetime::keepAlive, [](core::Ref& ref) {
        // The container is captured by pointer in the callback and must outlive the controller.
        auto* container = &ref.container();
        auto controller = std::make_unique<RemoteConfigController>(
            ref.read(remoteConfigRepositoryProvider), readRemoteConfigDefaultsAsset,
            [container] { container->invalidate(remoteConfigStateProvider); });
        auto* self = controller.get();
        // The listener goes with the controller (it is held by the instance),
        // so it never reaches a disposed one.
        ref.listen(
            accountPhaseProvider, [self](const AccountPhase& phase) { self->onAccountPhase(phase); },
            core::Subscribe::withCurrent);
        return controller;
    }};

// Ask again after a sign-out instead of keeping the pointer: the instance it leads to has then
// been disposed.
std::shared_ptr<core::RemoteConfigGetters> remoteConfigGetters(core::ProviderContainer& container)
{
    return container.read(remoteConfigStateProvider);
}

} // namespace qh::app

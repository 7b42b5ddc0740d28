/*
 * Keeps a realtime event stream open for the signed-in account and passes its events to their
 * owners. An authenticated account triggers start(), which waits for an ID token, puts the
 * subscriptions into the URL and lets an SseClient connect. Incoming frames go through
 * onMessage(): heartbeats re-arm the watchdog, the rest are parsed and dispatched. A stream error
 * makes the same controller try again after a wait, while a missed heartbeat or a logout replaces
 * the controller altogether. Coroutines resume late, so each checks guard() and, where it can be
 * superseded, a counter before it touches members.
 */
#include "live/sse_state_controller.h"

#include "auth/me_controller.h"
#include "auth/workspace_selection.h"
#include "backend/events/realtime_endpoint.h"
#include "backend/events/sse_client.h"
#include "backend/events/sse_event.h"
#include "backend/rest/service_endpoint.h"
#include "core/clock.h"
#include "core/crash_reporter.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "core/url_redaction.h"
#include "live/event_dispatch.h"

#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <utility>

namespace qh::live {

QH_LOGGER("sse_controller");

namespace events = backend::events;
using core::Json;

namespace {

// A failure of one incoming event goes to the app's error reporting; the
// connection and the frames after it are not affected.
void reportEventFailure(const std::exception& e)
{
    logger.severe("an incoming event failed: " + core::redactSecrets(e.what()));
    // std::current_exception() yields the error only while it is being handled, so this function
    // has to be called from inside a catch block, as onMessage() does.
    core::CrashReporter::instance().captureException(std::current_exception(), "realtime event");
}

} // namespace

// The initial Uninitialized state also serves as the mark that no connection was started yet;
// onAccountState() relies on it. The workspace stays fixed for the controller's whole life.
SSEStateController::SSEStateController(core::Ref ref, std::optional<std::int64_t> workspaceId)
    : core::StateHolder<events::SSEState>(events::SSEState{events::SSEStateUninitialized{}}), m_ref(ref),
      m_workspaceId(workspaceId)
{}

SSEStateController::~SSEStateController()
{
    closeClient();
}

// Called by the provider's builder right after construction; from then on account changes drive
// the connection through onAccountState().
void SSEStateController::initializePersistedListener(core::Ref& ref)
{
    // Held by the instance: it ends with the controller's disposal.
    ref.listen(
        auth::meProvider, [this](const auth::MeState& state) { onAccountState(state); }, core::Subscribe::withCurrent);
}

void SSEStateController::onAccountState(const auth::MeState& state)
{
    if (!mounted()) {
        return;
    }
    if (const auto* authenticated = state.as<auth::MeAuthenticated>()) {
        // A profile that becomes authenticated again (cache, then network)
        // does not start a second connection.
        if (!this->state().is<events::SSEStateUninitialized>()) {
            return;
        }
        // Stored before start() runs, because subscriptionsBuilder() reads them there and again on
        // every later retry.
        m_creatorUid = authenticated->backendData.uid;
        m_creatorId = authenticated->backendData.id;
        m_firebaseUser = authenticated->firebaseUser;
        core::spawn(start(), "sse start", logger);
        return;
    }
    // In the Uninitialized state there is no connection to drop, so a logout is ignored. Account
    // states other than these two leave a running stream alone.
    if (state.is<auth::MeLoggedOut>() && !this->state().is<events::SSEStateUninitialized>()) {
        replaceSelf();
    }
}

// Pairs each event name with its filters. With workspace 7, take-full-update gets three: the
// correlation id, the owner id and workspace_id 7; without a workspace it gets the first two.
std::vector<events::RigSubscription> SSEStateController::subscriptionsFor(const std::string& correlationId,
                                                                          std::int64_t creatorId,
                                                                          const std::string& creatorUid,
                                                                          const std::string& idToken,
                                                                          std::optional<std::int64_t> workspaceId)
{
    const Json byCorrelation{{"correlation_id", correlationId}};
    const Json byOwner{{"owner_id", creatorId}};
    auto withWorkspace = [&](std::vector<Json> filters) {
        if (workspaceId) {
            filters.push_back(Json{{"workspace_id", *workspaceId}});
        }
        return filters;
    };
    // The balance entry differs from the others: its correlation_id is the creator's uid, and it
    // carries the ID token. The token therefore ends up in the subscription text and the URL, so
    // neither may be logged unredacted. The balance, jobs and creator entries take no workspace
    // filter.
    return {
        {"render-token-balance-update", {Json{{"correlation_id", creatorUid}, {"authorization", idToken}}}},
        {"jobs-full-update", {byCorrelation, byOwner}},
        {"composable-delta-update", withWorkspace({byOwner})},
        {"composable-full-update", withWorkspace({byCorrelation, byOwner})},
        {"composable-version-delta-update", withWorkspace({byOwner})},
        {"composable-version-full-update", withWorkspace({byCorrelation, byOwner})},
        {"render-full-update", withWorkspace({byCorrelation, byOwner})},
        {"render-delta-update", withWorkspace({byOwner})},
        {"take-full-update", withWorkspace({byCorrelation, byOwner})},
        {"take-delta-update", withWorkspace({byOwner})},
        {"creator-delta-update", {byOwner}},
        {"workspace-full-update", withWorkspace({byCorrelation, byOwner})},
        {"workspace-delta-update", withWorkspace({byOwner})},
    };
}

QCoro::Task<std::vector<events::RigSubscription>> SSEStateController::subscriptionsBuilder()
{
    auto alive = guard();
    // Everything needed is copied into locals before the wait for the token, since the controller
    // may be gone when the coroutine resumes.
    const std::string correlationId = *m_ref.read(sseCorrelationIdProvider);
    const std::shared_ptr<auth::AuthUser> user = m_firebaseUser;
    const std::int64_t creatorId = m_creatorId;
    const std::string creatorUid = m_creatorUid;
    const auto workspaceId = m_workspaceId;
    if (!user) {
        throw core::UnhandledStateError("SSEStateController without a signed-in user");
    }
    const std::string idToken = co_await user->idToken(false);
    // The empty list is never subscribed with: start() makes its own guard check before it uses
    // the result.
    if (!alive) {
        co_return std::vector<events::RigSubscription>{};
    }
    auto list = subscriptionsFor(correlationId, creatorId, creatorUid, idToken, workspaceId);
    co_return list;
}

QCoro::Task<void> SSEStateController::start()
{
    auto alive = guard();
    if (!alive) {
        co_return;
    }
    logger.info("starting sse subscription");
    setState(events::SSEState{events::SSEStateConnecting{}});
    // Remembers which attempt this is. If attempt 1 still waits for its token when a retry makes
    // the counter 2, attempt 1 resumes, finds 1 != 2 and leaves the client of attempt 2 alone.
    // disconnect() and disposal raise the counter for the same purpose.
    const auto attempt = ++m_attempt;
    closeClient();
    // Belongs to the connection, not the controller: the handler for a closed stream uses it to
    // tell whether a watchdog was armed for this client.
    m_heartbeatSeen = false;
    m_client = new events::SseClient();
    QObject::connect(
        m_client, &events::SseClient::message, this, [this](const events::SseMessage& m) { onMessage(m); });
    QObject::connect(
        m_client, &events::SseClient::failed, this, [this](const events::SseError& e) { onStreamError(e.toString()); });
    QObject::connect(m_client, &events::SseClient::ended, this, [this] {
        if (!m_heartbeatSeen) {
            // Nothing else would notice: the watchdog only runs from the
            // first heartbeat on.
            onStreamError("the event stream was closed by the service before its first heartbeat");
            return;
        }
        // The watchdog armed by the last heartbeat replaces the controller.
        logger.info("the event stream was closed by the service");
    });

    std::vector<events::RigSubscription> subscriptions;
    std::string failure;
    try {
        subscriptions = co_await subscriptionsBuilder();
    } catch (const std::exception& e) {
        // Only noted here and acted on after the next check, so that an attempt which was
        // superseded does not report a failure or schedule a retry.
        failure = core::redactSecrets(std::string("no ID token for the event stream: ") + e.what());
    }
    // The guard is tested first, so m_attempt is not read from a destroyed controller.
    if (!alive || attempt != m_attempt) {
        co_return;
    }
    if (!failure.empty()) {
        closeClient();
        onStreamError(failure);
        co_return;
    }

    const QString base = events::realtimeServiceUrl();
    logger.finer("starting sse subscription serverUrl=" + core::redactUrlQuery(base.toStdString()));
    QUrl url(base + QStringLiteral("/_rig/v1/connection/sse"));
    QUrlQuery query;
    // Fully encoded, so the JSON's own characters survive as data.
    query.addQueryItem(
        QStringLiteral("subscriptions"),
        QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(events::subscriptionsText(subscriptions)))));
    url.setQuery(query);
    // m_client is still the client created above: whatever closes it during the wait also raises
    // m_attempt or ends the controller, and the check after the wait catches both.
    m_client->subscribe(url, {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}});
}

// Leaves m_retries as it is, so repeated failures keep adding up until a heartbeat clears the
// count.
void SSEStateController::retry()
{
    logger.info("retrying sse subscription");
    closeClient();
    core::spawn(start(), "sse start", logger);
}

// NotConnected is not Uninitialized, so a profile that becomes authenticated later does not reopen
// the stream; retry() does.
void SSEStateController::disconnect()
{
    logger.finer("unsubscribing from sse");
    setState(events::SSEState{events::SSEStateNotConnected{}});
    ++m_attempt; // an attempt waiting for its token sends nothing
    closeClient();
}

void SSEStateController::closeClient()
{
    if (m_client != nullptr) {
        // The signals are cut first, so nothing that unsubscribe() sets off can reach the
        // handlers. deleteLater() puts off the destruction, because this can run while one of the
        // client's own signals is still being delivered.
        m_client->disconnect(this);
        m_client->unsubscribe();
        m_client->deleteLater();
        m_client = nullptr;
    }
}

void SSEStateController::onDispose()
{
    // Stops an attempt that is still waiting for its token from going on to subscribe.
    ++m_attempt;
    closeClient();
    cancelWatchdog();
    logger.finer("disposing controller");
}

// The replacement begins Uninitialized with fresh counters, so its account listener is free to
// start a connection again.
void SSEStateController::replaceSelf()
{
    // This controller is disposed; whoever watches the provider gets a new one.
    m_ref.container().invalidate(sseStateProvider);
}

void SSEStateController::onMessage(const events::SseMessage& message)
{
    if (!mounted()) {
        return;
    }
    // A frame without an event name is the heartbeat. Only these re-arm the watchdog; named events
    // do not, however many arrive.
    if (message.event.empty()) {
        logger.finest("sse heartbeat received");
        m_heartbeatSeen = true;
        // The count is cleared here and not on connecting, so a stream that opens but fails before
        // its first heartbeat still counts towards the failed attempts.
        m_retries = 0;
        armWatchdog();
        return;
    }
    logger.finer([&] { return "receieved event=" + core::redactSecrets(message.event); });
    try {
        onEvent(message);
    } catch (const std::exception& e) {
        reportEventFailure(e);
    }
}

void SSEStateController::onEvent(const events::SseMessage& message)
{
    Json json;
    try {
        json = Json::parse(message.data);
    } catch (const Json::parse_error&) {
        // Replaces the parser's message, which can quote part of the data, with a fixed text
        // before it reaches the log and the error reporting.
        throw core::TypeError("the event's data is not JSON");
    }
    const auto event = events::SSEEvent::fromJson(json);
    // The first handler is the fallback for all kinds not named after it. Connected is set by the
    // service's own connection event, not by the request having been sent; the list of
    // subscriptions needs no action.
    event.maybeWhen(
        [this](const events::SSEEvent& other) { mapIncomingMessage(other); },
        [this](const events::RigConnectionEventData&) { setState(events::SSEState{events::SSEStateConnected{}}); },
        [](const std::vector<events::RigSubscription>&) {});
}

void SSEStateController::mapIncomingMessage(const events::SSEEvent& event)
{
    auto dispatch = m_ref.read(eventDispatchProvider);
    // The first two kinds are already handled in onEvent(), and login token updates are dropped
    // here. The payloads live only as long as the event in onEvent(), so an owner that queues work
    // must copy what it needs.
    event.when([](const events::RigConnectionEventData&) {},
               [](const std::vector<events::RigSubscription>&) {},
               [](const events::LoginTokenUpdateData&) {},
               [&](const events::RenderTokenBalanceUpdate& u) { dispatch->renderTokenBalanceUpdate(u); },
               [&](const events::CreatorDeltaUpdate& u) { dispatch->creatorDeltaUpdate(u); },
               [&](const events::ComposableFullUpdate& u) { dispatch->composableFullUpdate(u); },
               [&](const events::ComposableDeltaUpdate& u) { dispatch->composableDeltaUpdate(u); },
               [&](const events::ComposableVersionFullUpdate& u) { dispatch->composableVersionFullUpdate(u); },
               [&](const events::ComposableVersionDeltaUpdate& u) { dispatch->composableVersionDeltaUpdate(u); },
               [&](const events::TakeFullUpdate& u) { dispatch->takeFullUpdate(u); },
               [&](const events::TakeDeltaUpdate& u) { dispatch->takeDeltaUpdate(u); },
               [&](const events::RenderFullUpdate& u) { dispatch->renderFullUpdate(u); },
               [&](const events::RenderDeltaUpdate& u) { dispatch->renderDeltaUpdate(u); },
               [&](const events::JobsFullUpdate& u) { dispatch->jobsFullUpdate(u); },
               [&](const events::WorkspaceFullUpdate& u) { dispatch->workspaceFullUpdate(u); },
               [&](const events::WorkspaceDeltaUpdate& u) { dispatch->workspaceDeltaUpdate(u); });
}

void SSEStateController::onStreamError(const std::string& error)
{
    if (!mounted()) {
        return;
    }
    logger.severe("failed to connect to SSE " + error);
    // A watchdog left from an earlier heartbeat would otherwise replace the controller in the
    // middle of the wait for a retry.
    cancelWatchdog();
    const auto wait = events::countFailedAttempt(
        m_retries, error, [this](events::SSEState s) { setState(std::move(s)); }, logger);
    // Without a wait no further attempt is scheduled, and the stream stays down until retry() is
    // called or the controller is replaced.
    if (wait) {
        core::spawn(retryAfter(*wait), "sse retry", logger);
    }
}

QCoro::Task<void> SSEStateController::retryAfter(std::chrono::milliseconds wait)
{
    auto alive = guard();
    auto clock = m_ref.read(core::clockProvider);
    co_await clock->delay(wait);
    if (!alive) {
        co_return; // disposed while waiting: no further attempt
    }
    retry();
}

void SSEStateController::armWatchdog()
{
    // Older watchdogs are not stopped but outdated. If two heartbeats give generations 4 and 5,
    // the coroutine holding 4 wakes, sees 5 and returns; the one holding 5 acts unless a sixth has
    // come by then.
    const auto generation = ++m_watchdogGeneration;
    core::spawn(watchdog(generation), "sse watchdog", logger);
}

QCoro::Task<void> SSEStateController::watchdog(std::uint64_t generation)
{
    auto alive = guard();
    auto clock = m_ref.read(core::clockProvider);
    co_await clock->delay(kHeartbeatTimeout);
    if (!alive || generation != m_watchdogGeneration) {
        co_return;
    }
    logger.warning("heart beat missing");
    // Silence is not counted as a failed attempt: the controller is replaced at once, without the
    // wait that follows a stream error.
    replaceSelf();
}

const core::Provider<SSEStateController> sseStateProvider{
    "sseStateProvider", core::Lifetime::autoDispose, [](core::Ref& ref) -> std::unique_ptr<SSEStateController> {
        // Watched and not just read, so a change of the selected workspace builds a new
        // controller, whose subscriptions carry the new filter.
        auto selector = ref.watch(auth::workspaceSelectorProvider);
        std::optional<std::int64_t> workspaceId;
        if (const auto& selected = selector->state()) {
            workspaceId = selected->id;
        }
        auto controller = std::make_unique<SSEStateController>(ref, workspaceId);
        // The listener captures the raw controller pointer, which stays valid when the unique_ptr
        // is returned, as only ownership moves.
        controller->initializePersistedListener(ref);
        return controller;
    }};

// Kept alive, unlike the controller, so reconnects and replacement controllers subscribe under the
// same correlation id.
const core::Provider<std::string> sseCorrelationIdProvider{
    "sseCorrelationIdProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<std::string>(backend::runCorrelationId().toStdString());
    }};

} // namespace qh::live

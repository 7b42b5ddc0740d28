/*
 * Listens on an event stream for the answer to one login token and hands it to the auth
 * controller. start() opens a client whose messages go through onMessage() to a state change or to
 * dispatch(), while a failed or ended stream goes through onStreamError() to a delayed retry().
 * Heartbeats clear the retry count and restart a watchdog; when they stop coming, the watchdog
 * invalidates the provider so that a new controller takes over. Both waits can outlast this
 * object, so each checks a guard taken beforehand.
 */
#include "auth/verification_sse_state_controller.h"

#include "auth/auth_controller.h"
#include "backend/events/realtime_endpoint.h"
#include "backend/events/sse_client.h"
#include "backend/events/sse_event.h"
#include "core/clock.h"
#include "core/crash_reporter.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/spawn.h"

#include <QUrl>
#include <QUrlQuery>

#include <exception>
#include <utility>

namespace qh::auth {

QH_LOGGER("verification_sse_controller");

namespace events = backend::events;

namespace {

// A failure of one incoming event goes to the app's error reporting; the
// connection stays open.
void reportEventFailure(const std::exception& e)
{
    logger.severe(std::string("an incoming event failed: ") + e.what());
    core::CrashReporter::instance().captureException(std::current_exception(), "verification event");
}

} // namespace

VerificationSSEStateController::VerificationSSEStateController(core::Ref ref, std::string loginToken,
                                                               std::string loginTokenUid)
    : core::StateHolder<events::SSEState>(events::SSEState{events::SSEStateUninitialized{}}),
      m_ref(ref),
      m_loginToken(std::move(loginToken)),
      m_loginTokenUid(std::move(loginTokenUid))
{
}

VerificationSSEStateController::~VerificationSSEStateController()
{
    // Does no harm after onDispose(): a closed client is null, and closeClient() then does
    // nothing.
    closeClient();
}

std::vector<events::RigSubscription> VerificationSSEStateController::subscriptionsFor(const std::string& loginToken,
                                                                                       const std::string& loginTokenUid)
{
    core::Json filter = core::Json::object();
    filter["correlation_id"] = loginTokenUid;
    filter["login_token"] = loginToken;
    return {events::RigSubscription{"login-token-update", {std::move(filter)}}};
}

void VerificationSSEStateController::start()
{
    if (!mounted()) {
        return;
    }
    logger.info("starting sse subscription");
    setState(events::SSEState{events::SSEStateConnecting{}});
    // A client still open from an earlier start is let go first, so one controller does not listen
    // on two streams.
    closeClient();
    m_client = new events::SseClient();
    QObject::connect(m_client, &events::SseClient::message, this,
                     [this](const events::SseMessage& m) { onMessage(m); });
    QObject::connect(m_client, &events::SseClient::failed, this,
                     [this](const events::SseError& e) { onStreamError(e.toString()); });
    // The service closing the stream is a broken connection too: without a
    // retry the QR code would wait for an answer that can no longer come.
    QObject::connect(m_client, &events::SseClient::ended, this,
                     [this] { onStreamError("the event stream was closed by the service"); });

    const QString base = events::realtimeServiceUrl();
    logger.finer("starting sse subscription serverUrl=" + base.toStdString());
    QUrl url(base + QStringLiteral("/_rig/v1/connection/sse"));
    QUrlQuery query;
    // Fully encoded, so the JSON's own characters survive as data.
    query.addQueryItem(QStringLiteral("subscriptions"),
                       QString::fromUtf8(QUrl::toPercentEncoding(
                           QString::fromStdString(events::subscriptionsText(subscriptionsFor(m_loginToken, m_loginTokenUid))))));
    url.setQuery(query);
    m_client->subscribe(url, {{"Accept", "text/event-stream"}, {"Cache-Control", "no-cache"}});
}

void VerificationSSEStateController::retry()
{
    logger.info("retrying sse subscription");
    closeClient();
    start();
}

void VerificationSSEStateController::closeClient()
{
    if (m_client != nullptr) {
        // Signals are cut before unsubscribing, so closing the stream cannot come back as a
        // failure and start another retry. The client is deleted later because this may run inside
        // one of its own signals, as when onStreamError() closes it.
        m_client->disconnect(this);
        m_client->unsubscribe();
        m_client->deleteLater();
        m_client = nullptr;
    }
}

void VerificationSSEStateController::onDispose()
{
    closeClient();
    cancelWatchdog();
    logger.finer("disposing controller");
}

void VerificationSSEStateController::onMessage(const events::SseMessage& message)
{
    if (!mounted()) {
        return;
    }
    // A message with no event name is the heartbeat, and its data is not parsed. It alone clears
    // the failure count and arms the watchdog, so no watchdog runs before the first heartbeat.
    if (message.event.empty()) {
        logger.finest("sse heartbeat received");
        m_retries = 0;
        armWatchdog();
        return;
    }
    logger.finer("receieved event=" + message.event);
    // Parsing, state changes and dispatch all run inside this try, so one bad event is reported
    // and the next is still handled.
    try {
        mapIncomingMessage(message);
    } catch (const std::exception& e) {
        reportEventFailure(e);
    }
}

void VerificationSSEStateController::mapIncomingMessage(const events::SseMessage& message)
{
    core::Json json;
    try {
        json = core::Json::parse(message.data);
    } catch (const core::Json::parse_error&) {
        throw core::TypeError("the event's data is not JSON");
    }
    const auto event = events::SSEEvent::fromJson(json);
    // The connection event marks the stream connected, and the subscription list needs no action;
    // other kinds go to dispatch(), which accepts just the login token update and throws on the
    // rest.
    event.maybeWhen(
        [this](const events::SSEEvent& other) { dispatch(other); },
        [this](const events::RigConnectionEventData&) { setState(events::SSEState{events::SSEStateConnected{}}); },
        [](const std::vector<events::RigSubscription>&) {});
}

void VerificationSSEStateController::dispatch(const events::SSEEvent& event)
{
    const auto* data = event.as<events::LoginTokenUpdateData>();
    if (data == nullptr) {
        throw core::UnhandledStateError(event.toString());
    }
    // The subscription's filter already names this login token, so every
    // update on this stream is ours. Only `verified` is read: the service
    // may put another uid (the creator's) in the update's other fields.
    auto controller = m_ref.read(authControllerProvider);
    // Moves the auth state on, which disposes this controller.
    controller->onLoginTokenUpdate(data->verified);
}

void VerificationSSEStateController::onStreamError(const std::string& error)
{
    if (!mounted()) {
        return;
    }
    logger.severe("failed to connect to SSE " + error);
    // The watchdog is stopped with the client: left running, it could replace this controller
    // while the retry below is waiting.
    cancelWatchdog();
    closeClient();
    // Gives the wait before the next attempt, or nothing, in which case no retry is started and
    // the client stays closed.
    const auto wait = events::countFailedAttempt(
        m_retries, error, [this](events::SSEState s) { setState(std::move(s)); }, logger);
    if (wait) {
        core::spawn(retryAfter(*wait), "sse retry", logger);
    }
}

QCoro::Task<void> VerificationSSEStateController::retryAfter(std::chrono::milliseconds wait)
{
    auto alive = guard();
    auto clock = m_ref.read(core::clockProvider);
    co_await clock->delay(wait);
    if (!alive) {
        co_return; // disposed while waiting: no further attempt
    }
    retry();
}

void VerificationSSEStateController::armWatchdog()
{
    // Each heartbeat makes older watchdogs stale. If a second one moves the count from 1 to 2, the
    // first watchdog wakes with 1, sees 2 and ends.
    const auto generation = ++m_watchdogGeneration;
    core::spawn(watchdog(generation), "sse watchdog", logger);
}

QCoro::Task<void> VerificationSSEStateController::watchdog(std::uint64_t generation)
{
    auto alive = guard();
    auto clock = m_ref.read(core::clockProvider);
    co_await clock->delay(kHeartbeatTimeout);
    // The guard comes first in the test: the generation is a member and may be read only while
    // this object lives.
    if (!alive || generation != m_watchdogGeneration) {
        co_return;
    }
    logger.warning("heart beat missing");
    // A fresh controller for the current auth state; this one is disposed.
    m_ref.container().invalidate(verificationSseStateProvider);
}

const core::Provider<VerificationSSEStateController> verificationSseStateProvider{
    "verificationSseStateProvider", core::Lifetime::autoDispose,
    [](core::Ref& ref) -> std::unique_ptr<VerificationSSEStateController> {
        // Watched rather than read, so a change of auth state builds a new controller with that
        // state's token.
        auto auth = ref.watch(authControllerProvider);
        if (const auto* waiting = auth->state().as<AuthStateWaitingForVerification>()) {
            auto controller = std::make_unique<VerificationSSEStateController>(ref, waiting->loginToken,
                                                                               waiting->loginTokenUid);
            controller->start();
            return controller;
        }
        // With start() not called, the controller stays uninitialized and opens no stream.
        return std::make_unique<VerificationSSEStateController>(ref, std::string(), std::string());
    }};

} // namespace qh::auth

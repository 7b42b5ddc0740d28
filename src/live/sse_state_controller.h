#pragma once
// The app's realtime channel: one event stream for the signed-in creator and
// the selected workspace, over which the service pushes full records and
// deltas of the creator's entities, profile changes, the running jobs and
// the render-token balance.
//
// A controller serves one signed-in profile and one workspace selection for
// its whole life. It starts when the profile is authenticated (only from
// `uninitialized`), subscribes to thirteen event types, watches the
// service's heartbeat (30 s from the first heartbeat of a connection on),
// retries failed attempts with back-off (200 ms doubling, five times) and
// hands every decoded event to the owner through EventDispatch. A workspace
// change, a missed heartbeat or a sign-out replaces the controller; the
// replacement after a sign-out stays idle until the next authenticated
// profile.
//
// Decided beyond the stream's own errors: a stream that the service ends
// cleanly before its first heartbeat, and an attempt that fails before its
// request is sent (no ID token), count as failed attempts; a clean end after
// a heartbeat is left to the watchdog. A back-off that ends after the
// controller was disposed does nothing.
//
// Nothing here logs or shows the stream URL's query (it carries the ID
// token) or an event's signed URLs.

#include "auth/auth_user.h"
#include "backend/events/sse_state.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qh::backend::events {
class SSEEvent;
class SseClient;
struct SseMessage;
} // namespace qh::backend::events

namespace qh::auth {
class MeState;
}

namespace qh::live {

class SSEStateController final : public core::StateHolder<backend::events::SSEState> {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kHeartbeatTimeout{30};

    SSEStateController(core::Ref ref, std::optional<std::int64_t> workspaceId);
    ~SSEStateController() override;

    // Follows the account state (with its current value) for the
    // controller's life.
    void initializePersistedListener(core::Ref& ref);

    // One connection attempt; completes once the request is sent.
    QCoro::Task<void> start();
    void retry();
    void disconnect();

    // The subscription list of this controller; waits for an ID token.
    QCoro::Task<std::vector<backend::events::RigSubscription>> subscriptionsBuilder();
    // The same list for given values; `idToken` travels in the balance
    // subscription's filter.
    static std::vector<backend::events::RigSubscription>
    subscriptionsFor(const std::string& correlationId, std::int64_t creatorId, const std::string& creatorUid,
                     const std::string& idToken, std::optional<std::int64_t> workspaceId);

    int retryCount() const { return m_retries; }
    std::optional<std::int64_t> workspaceId() const { return m_workspaceId; }

protected:
    void onDispose() override;

private:
    void onAccountState(const auth::MeState& state);
    void closeClient();
    void onMessage(const backend::events::SseMessage& message);
    void onEvent(const backend::events::SseMessage& message);
    void mapIncomingMessage(const backend::events::SSEEvent& event);
    void onStreamError(const std::string& error);
    void armWatchdog();
    void cancelWatchdog() { ++m_watchdogGeneration; }
    QCoro::Task<void> watchdog(std::uint64_t generation);
    QCoro::Task<void> retryAfter(std::chrono::milliseconds wait);
    void replaceSelf();

    core::Ref m_ref;
    int m_retries = 0;
    std::shared_ptr<auth::AuthUser> m_firebaseUser;
    std::int64_t m_creatorId = 0;
    std::string m_creatorUid;
    std::optional<std::int64_t> m_workspaceId;
    std::uint64_t m_watchdogGeneration = 0;
    // Numbers the attempts, so an attempt overtaken while it waits for its
    // ID token sends nothing.
    std::uint64_t m_attempt = 0;
    bool m_heartbeatSeen = false;
    backend::events::SseClient* m_client = nullptr; // deleted through the event loop
};

// Auto-disposed; rebuilt at every change of the selected workspace.
extern const core::Provider<SSEStateController> sseStateProvider;

// The run's correlation id (a UUID v4, fixed for the run): the one REST
// sends as "correlation_id" and the channel puts into its filters.
extern const core::Provider<std::string> sseCorrelationIdProvider;

} // namespace qh::live

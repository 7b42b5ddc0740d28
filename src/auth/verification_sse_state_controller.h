#pragma once
// The event channel that tells the sign-in when the phone app has confirmed
// the login token shown as the QR code. It exists while the auth state waits
// for verification: every change of the auth state replaces it, so the
// answer (which moves the auth state on) closes it by itself.
//
// The channel watches the service's heartbeat (30 s, from the first one on)
// and retries failed connections with back-off (200 ms doubling, five
// times). The subscription's filter names the login token being waited
// for, so the service sends this stream that token's updates only; of an
// update only `verified` is read and handed to the auth controller.

#include "backend/events/sse_state.h"
#include "core/provider.h"
#include "core/state_holder.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace qh::backend::events {
class SSEEvent;
class SseClient;
struct SseMessage;
} // namespace qh::backend::events

namespace qh::auth {

class VerificationSSEStateController final : public core::StateHolder<backend::events::SSEState> {
public:
    static constexpr std::chrono::seconds kHeartbeatTimeout{30};

    // Idle with empty strings; the provider starts it in `waitingForVerification`.
    VerificationSSEStateController(core::Ref ref, std::string loginToken, std::string loginTokenUid);
    ~VerificationSSEStateController() override;

    void start();
    void retry();

    const std::string& loginToken() const { return m_loginToken; }
    const std::string& loginTokenUid() const { return m_loginTokenUid; }
    int retryCount() const { return m_retries; }

    // The subscription list of a login token.
    static std::vector<backend::events::RigSubscription> subscriptionsFor(const std::string& loginToken,
                                                                            const std::string& loginTokenUid);

protected:
    void onDispose() override;

private:
    void closeClient();
    void onMessage(const backend::events::SseMessage& message);
    void mapIncomingMessage(const backend::events::SseMessage& message);
    void dispatch(const backend::events::SSEEvent& event);
    void onStreamError(const std::string& error);
    void armWatchdog();
    void cancelWatchdog() { ++m_watchdogGeneration; }
    QCoro::Task<void> watchdog(std::uint64_t generation);
    QCoro::Task<void> retryAfter(std::chrono::milliseconds wait);

    core::Ref m_ref;
    std::string m_loginToken;
    std::string m_loginTokenUid;
    int m_retries = 0;
    std::uint64_t m_watchdogGeneration = 0;
    backend::events::SseClient* m_client = nullptr; // deleted through the event loop
};

// Auto-disposed; rebuilt at every change of the auth state.
extern const core::Provider<VerificationSSEStateController> verificationSseStateProvider;

} // namespace qh::auth

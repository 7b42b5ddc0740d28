#pragma once
// The state of an event channel and the subscriptions it sends. Both event
// channels (the sign-in verification and the live updates) use them.

#include "core/json.h"
#include "core/logger.h"

#include <chrono>
#include <functional>
#include <optional>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace qh::backend::events {

struct SSEStateUninitialized {
    bool operator==(const SSEStateUninitialized&) const = default;
};
struct SSEStateConnecting {
    bool operator==(const SSEStateConnecting&) const = default;
};
struct SSEStateNotConnected {
    bool operator==(const SSEStateNotConnected&) const = default;
};
struct SSEStateConnected {
    bool operator==(const SSEStateConnected&) const = default;
};
struct SSEStateError {
    std::string message;
    bool maxAttemptsReached = false;
    bool operator==(const SSEStateError&) const = default;
};

struct SSEState {
    using Variant = std::variant<SSEStateUninitialized, SSEStateConnecting, SSEStateConnected, SSEStateNotConnected,
                                 SSEStateError>;
    Variant value;

    template<typename V>
    bool is() const
    {
        return std::holds_alternative<V>(value);
    }
    template<typename V>
    const V* as() const
    {
        return std::get_if<V>(&value);
    }
    // "SSEState.connecting()", "SSEState.error(message: ..., maxAttemptsReached: true)".
    std::string toString() const;
    bool operator==(const SSEState&) const = default;
};

// The one message an event channel's error carries.
inline constexpr const char* kFailedToConnectMessage = "Failed to connect to Quorvel";

// One subscription: an event type and the filters of which an event must
// match one. Filter values are JSON (texts or numbers, as each channel needs).
struct RigSubscription {
    std::string eventType;
    std::vector<core::Json> oneOf; // each a JSON object, keys in order

    // Both keys required, every filter an object; a TypeError otherwise.
    static RigSubscription fromJson(const core::Json& j);
    core::Json toJson() const; // {"eventType": ..., "oneOf": [...]}
    std::string toString() const; // "RigSubscription(eventType: <type>, oneOf: <list>)"
    // Filters compare by content, whatever the order of their keys.
    bool operator==(const RigSubscription& other) const;
};

// The compact JSON text of a subscription list, the value of "subscriptions".
std::string subscriptionsText(const std::vector<RigSubscription>& subscriptions);

// The back-off of a channel: 2^attempt x 100 ms, five attempts.
inline constexpr int kMaxAttempts = 5;
inline constexpr int backoffMilliseconds(int attempt)
{
    return (1 << attempt) * 100;
}

// A channel's attempt failed with `error`, after `retries` failed attempts
// before it: counts it, shows the channel's error through `show` and logs
// what comes next. Returns the wait before the next attempt, none once the
// attempts are used up (the error then says so).
std::optional<std::chrono::milliseconds> countFailedAttempt(int& retries, const std::string& error,
                                                            const std::function<void(SSEState)>& show,
                                                            const core::Logger& logger);

} // namespace qh::backend::events

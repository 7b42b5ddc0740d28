#include "backend/events/sse_state.h"

namespace qh::backend::events {

std::string SSEState::toString() const
{
    struct Text {
        std::string operator()(const SSEStateUninitialized&) const { return "SSEState.uninitialized()"; }
        std::string operator()(const SSEStateConnecting&) const { return "SSEState.connecting()"; }
        std::string operator()(const SSEStateConnected&) const { return "SSEState.connected()"; }
        std::string operator()(const SSEStateNotConnected&) const { return "SSEState.notConnected()"; }
        std::string operator()(const SSEStateError& e) const
        {
            return "SSEState.error(message: " + e.message
                   + ", maxAttemptsReached: " + (e.maxAttemptsReached ? "true" : "false") + ")";
        }
    };
    return std::visit(Text{}, value);
}

core::Json RigSubscription::toJson() const
{
    core::Json filters = core::Json::array();
    for (const auto& f : oneOf) {
        filters.push_back(f);
    }
    return core::Json{{"eventType", eventType}, {"oneOf", std::move(filters)}};
}

std::string subscriptionsText(const std::vector<RigSubscription>& subscriptions)
{
    core::Json list = core::Json::array();
    for (const auto& s : subscriptions) {
        list.push_back(s.toJson());
    }
    return list.dump();
}

} // namespace qh::backend::events

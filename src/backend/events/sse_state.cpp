/*
 * Holds what an event channel needs besides its connection: the text of its state, the counting of
 * failed attempts and the JSON form of its subscriptions. The retry count belongs to the caller
 * and is passed in by reference, so nothing is remembered here between calls. Subscriptions are
 * checked as they are read and compared by content.
 */
#include "backend/events/sse_state.h"

#include "backend/events/event_json.h"
#include "core/errors.h"

namespace qh::backend::events {

std::string SSEState::toString() const
{
    // One overload per alternative: a state added to the variant does not compile until it has its
    // text here.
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

// Starting from retries = 0, five calls return 200, 400, 800, 1600 and 3200 ms; the sixth returns
// nothing and leaves the count at 5, so later calls give up as well until the caller resets it.
// The cause in `error` goes to the log alone, while `show` gets the fixed message.
std::optional<std::chrono::milliseconds> countFailedAttempt(int& retries, const std::string& error,
                                                            const std::function<void(SSEState)>& show,
                                                            const core::Logger& logger)
{
    if (retries == kMaxAttempts) {
        logger.info("Max attempts reached (" + std::to_string(kMaxAttempts) + "). error=" + error + ". ");
        show(SSEState{SSEStateError{kFailedToConnectMessage, true}});
        return std::nullopt;
    }
    // Counted before the wait is worked out, so the first wait is 2^1 x 100 ms, not 100 ms.
    ++retries;
    show(SSEState{SSEStateError{kFailedToConnectMessage, false}});
    const auto wait = std::chrono::milliseconds(backoffMilliseconds(retries));
    logger.info("Attempt (" + std::to_string(retries) + "/" + std::to_string(kMaxAttempts) + ") failed. Retrying in "
                + std::to_string(wait.count()) + " ms. error=" + error + ". ");
    return wait;
}

core::Json RigSubscription::toJson() const
{
    // Starts as an array so that a subscription without filters is written as [] and can be read
    // back.
    core::Json filters = core::Json::array();
    for (const auto& f : oneOf) {
        filters.push_back(f);
    }
    return core::Json{{"eventType", eventType}, {"oneOf", std::move(filters)}};
}

RigSubscription RigSubscription::fromJson(const core::Json& j)
{
    if (!j.is_object()) {
        throw core::TypeError("RigSubscription: expected object");
    }
    const auto type = j.find("eventType");
    if (type == j.end() || !type->is_string()) {
        throw core::TypeError("RigSubscription.eventType: expected string");
    }
    const auto filters = j.find("oneOf");
    if (filters == j.end() || !filters->is_array()) {
        throw core::TypeError("RigSubscription.oneOf: expected array");
    }
    RigSubscription s{type->get<std::string>(), {}};
    for (const auto& f : *filters) {
        if (!f.is_object()) {
            // The filters accepted so far give the position of the bad one: [{}, 3] is reported as
            // oneOf[1].
            throw core::TypeError("RigSubscription.oneOf[" + std::to_string(s.oneOf.size()) + "]: expected object");
        }
        s.oneOf.push_back(f);
    }
    return s;
}

std::string RigSubscription::toString() const
{
    std::string list = "[";
    for (std::size_t i = 0; i < oneOf.size(); ++i) {
        list += (i > 0 ? ", " : "") + jsonText(oneOf[i]);
    }
    return "RigSubscription(eventType: " + eventType + ", oneOf: " + list + "])";
}

bool RigSubscription::operator==(const RigSubscription& other) const
{
    // Equal sizes are settled first, since the loop indexes both lists; the order of the filters
    // counts, unlike that of their keys.
    if (eventType != other.eventType || oneOf.size() != other.oneOf.size()) {
        return false;
    }
    for (std::size_t i = 0; i < oneOf.size(); ++i) {
        if (!jsonContentEquals(oneOf[i], other.oneOf[i])) {
            return false;
        }
    }
    return true;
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

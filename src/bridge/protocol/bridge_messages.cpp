/*
 * Turns the bridge's two-level messages into JSON, back from JSON and into text. Inbound decoding
 * runs from the outside in: the handler reads "jdi_key", picks a family and hands it the "event"
 * object, and the family reads "key" and hands "data" to the payload's own fromJson. Encoding runs
 * the other way, each level wrapping the JSON of the level below. The key strings are not stored
 * but derived from the index of the held variant alternative, so the order of the alternatives and
 * the strings here must change together. Outbound messages are encoded and printed but have no
 * decoder.
 */
#include "bridge/protocol/bridge_messages.h"

#include "bridge/protocol/wire_fields_p.h"

namespace qh::bridge::protocol {

using namespace detail;

namespace {

// The inner object of an outbound message. "data" is set before "key", the reverse of
// inboundEvent, so the two helpers are not interchangeable where the wire order matters.
core::Json eventObject(const core::Json& data, std::string_view key)
{
    core::Json j = core::Json::object();
    j["data"] = data;
    j["key"] = std::string(key);
    return j;
}

// The outer object of an outbound message, with "event" ahead of "jdi_key". InboundHandler::toJson
// does not go through here: it sets "jdi_key" first and may leave "event" out.
core::Json envelope(const core::Json& event, std::string_view jdiKey)
{
    core::Json j = core::Json::object();
    j["event"] = event;
    j["jdi_key"] = std::string(jdiKey);
    return j;
}

// The inbound wire order, as the add-ons write it.
core::Json inboundEvent(std::string_view key, const core::Json& data)
{
    core::Json j = core::Json::object();
    j["key"] = std::string(key);
    j["data"] = data;
    return j;
}

// Prints one union case: ("OutboundTakeJdi", "takeFeedResponse", "responseData", "X") gives
// "OutboundTakeJdi.takeFeedResponse(responseData: X)". The value goes in unquoted and unescaped,
// so a nested record simply nests its own parentheses.
std::string caseText(std::string_view type, std::string_view variant, std::string_view field, const std::string& value)
{
    return std::string(type) + "." + std::string(variant) + "(" + std::string(field) + ": " + value + ")";
}

} // namespace

// ---- InboundConnectionJdi ----

std::string_view InboundConnectionJdi::key() const
{
    // Index 0 is the first alternative, ConnectionRequestEvent. Any other index counts as the
    // heartbeat, so a third alternative would need its own test here as well as a branch in
    // fromJson.
    return value.index() == 0 ? "connection_request" : "heartbeat_request";
}

InboundConnectionJdi InboundConnectionJdi::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "InboundConnectionJdi";
    const auto key = unionKey(json, "key");
    if (key == "connection_request") {
        // Evaluated from the inside out: "data" is first required to be an object under this
        // union's name r, then the payload decodes itself under its own name, and the braces wrap
        // the result in the event struct and the variant.
        return {ConnectionRequestEvent{ConnectionRequest::fromJson(requireObject(json, r, "data"))}};
    }
    if (key == "heartbeat_request") {
        return {HeartbeatRequestEvent{HeartBeatRequest::fromJson(requireObject(json, r, "data"))}};
    }
    // Reached when the key matched no branch. Nothing is returned after it, so the function
    // depends on this call always throwing.
    throwUnionMismatch(json, r, "key");
}

core::Json InboundConnectionJdi::toJson() const
{
    // One generic lambda serves both messages because each event struct calls its payload
    // requestData. key() looks at the same variant that is being visited, so key and data cannot
    // disagree.
    return std::visit([&](const auto& e) { return inboundEvent(key(), e.requestData.toJson()); }, value);
}

std::string InboundConnectionJdi::toString() const
{
    // The text form uses camel case names instead of the wire keys: "connection_request" prints as
    // "connectionRequest". Each message needs its own lambda, since the name follows from the
    // event's type.
    return std::visit(
        Overloaded{
            [](const ConnectionRequestEvent& e) {
                return caseText("InboundConnectionJdi", "connectionRequest", "requestData", e.requestData.toString());
            },
            [](const HeartbeatRequestEvent& e) {
                return caseText("InboundConnectionJdi", "heartbeatRequest", "requestData", e.requestData.toString());
            }},
        value);
}

// ---- InboundComposableJdi ----

std::string_view InboundComposableJdi::key() const
{
    return value.index() == 0 ? "composable_save_request" : "composable_info_request";
}

InboundComposableJdi InboundComposableJdi::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "InboundComposableJdi";
    const auto key = unionKey(json, "key");
    if (key == "composable_save_request") {
        return {ComposableSaveRequestEvent{ComposableSaveRequest::fromJson(requireObject(json, r, "data"))}};
    }
    if (key == "composable_info_request") {
        return {ComposableInfoRequestEvent{ComposableInfoRequest::fromJson(requireObject(json, r, "data"))}};
    }
    throwUnionMismatch(json, r, "key");
}

core::Json InboundComposableJdi::toJson() const
{
    // An alternative added to the variant compiles here only if it has a requestData member with a
    // toJson().
    return std::visit([&](const auto& e) { return inboundEvent(key(), e.requestData.toJson()); }, value);
}

std::string InboundComposableJdi::toString() const
{
    return std::visit(
        Overloaded{[](const ComposableSaveRequestEvent& e) {
                       return caseText(
                           "InboundComposableJdi", "composableSaveRequest", "requestData", e.requestData.toString());
                   },
                   [](const ComposableInfoRequestEvent& e) {
                       return caseText(
                           "InboundComposableJdi", "composableInfoRequest", "requestData", e.requestData.toString());
                   }},
        value);
}

// ---- InboundTakeJdi ----

std::string_view InboundTakeJdi::key() const
{
    // Both take messages carry the same payload type, so on the wire this key is all that tells
    // them apart.
    return value.index() == 0 ? "take_feed_request" : "dummy_request";
}

InboundTakeJdi InboundTakeJdi::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "InboundTakeJdi";
    const auto key = unionKey(json, "key");
    if (key == "take_feed_request") {
        return {TakeFeedRequestEvent{TakeFeedRequest::fromJson(requireObject(json, r, "data"))}};
    }
    if (key == "dummy_request") {
        // Decoded as strictly as a real take feed request: a dummy request without one of the
        // three TakeFeedRequest fields fails too. The DummyRequestEvent wrapper keeps it from
        // being taken for a feed request later on.
        return {DummyRequestEvent{TakeFeedRequest::fromJson(requireObject(json, r, "data"))}};
    }
    throwUnionMismatch(json, r, "key");
}

core::Json InboundTakeJdi::toJson() const
{
    return std::visit([&](const auto& e) { return inboundEvent(key(), e.requestData.toJson()); }, value);
}

std::string InboundTakeJdi::toString() const
{
    // With equal payloads the two cases differ only in the variant name, which therefore also
    // keeps the text that hashOf works on distinct.
    return std::visit(
        Overloaded{[](const TakeFeedRequestEvent& e) {
                       return caseText("InboundTakeJdi", "takeFeedRequest", "requestData", e.requestData.toString());
                   },
                   [](const DummyRequestEvent& e) {
                       return caseText("InboundTakeJdi", "dummyRequest", "requestData", e.requestData.toString());
                   }},
        value);
}

// ---- InboundHandler ----

std::string_view InboundHandler::jdiKey() const
{
    // The cases follow the order of the variant in the header: Composable, Take, Connection, and
    // Dummy as the default. Swapping two alternatives there would still compile and send messages
    // under the wrong family.
    switch (value.index()) {
    case 0:
        return "ComposableJdi";
    case 1:
        return "TakeJdi";
    case 2:
        return "ConnectionJdi";
    default:
        return "dummy";
    }
}

InboundHandler InboundHandler::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "InboundHandler";
    // Comes before the key lookup, so that a body that is an array or a plain number is refused
    // for what it is and unionKey gets an object to search.
    requireObjectValue(json, r);
    const auto key = unionKey(json, "jdi_key");
    if (key == "ComposableJdi") {
        // requireObject has vetted "event" by the time the family decoder runs, which is why the
        // family decoders start with unionKey and make no object check of their own.
        return {Composable{InboundComposableJdi::fromJson(requireObject(json, r, "event"))}};
    }
    if (key == "TakeJdi") {
        return {Take{InboundTakeJdi::fromJson(requireObject(json, r, "event"))}};
    }
    if (key == "ConnectionJdi") {
        return {Connection{InboundConnectionJdi::fromJson(requireObject(json, r, "event"))}};
    }
    if (key == "dummy") {
        // "event" is not looked at for this family: a dummy body decodes whether or not it has
        // one, and whatever it held is gone when the message is encoded again.
        return {Dummy{}};
    }
    throwUnionMismatch(json, r, "jdi_key");
}

core::Json InboundHandler::toJson() const
{
    core::Json j = core::Json::object();
    j["jdi_key"] = std::string(jdiKey());
    // For a Dummy the exact, non-template lambda wins over the generic one, which could not
    // compile for a type without an event member. The result is {"jdi_key": "dummy"} with no
    // "event" at all.
    std::visit(Overloaded{[&](const Dummy&) {}, [&](const auto& family) { j["event"] = family.event.toJson(); }},
               value);
    return j;
}

std::string InboundHandler::toString() const
{
    // std::visit needs the same return type from every lambda, hence the explicit std::string for
    // the dummy where a bare literal would be a const char*.
    return std::visit(
        Overloaded{
            [](const Composable& c) { return caseText("InboundHandler", "composable", "event", c.event.toString()); },
            [](const Take& t) { return caseText("InboundHandler", "take", "event", t.event.toString()); },
            [](const Connection& c) { return caseText("InboundHandler", "connection", "event", c.event.toString()); },
            [](const Dummy&) { return std::string("InboundHandler.dummy()"); }},
        value);
}

// ---- outbound ----

std::string_view OutboundConnectionJdi::key() const
{
    return responseData.index() == 0 ? "connection_response" : "heartbeat_response";
}

core::Json OutboundConnectionJdi::toJson() const
{
    // The variant holds the payloads directly, without event wrappers, so d is the response
    // itself.
    return std::visit([&](const auto& d) { return eventObject(d.toJson(), key()); }, responseData);
}

std::string OutboundConnectionJdi::toString() const
{
    // Chosen outside the visit because the single generic lambda does not know which payload it
    // got. The test must agree with the one in key().
    const char* variant = responseData.index() == 0 ? "connectionResponse" : "heartbeatResponse";
    return std::visit(
        [&](const auto& d) { return caseText("OutboundConnectionJdi", variant, "responseData", d.toString()); },
        responseData);
}

std::string_view OutboundComposableJdi::key() const
{
    // The default stands for index 2, the notifier. A fourth payload would need a case of its own
    // here and in toString, or it would go out under the notifier's key.
    switch (responseData.index()) {
    case 0:
        return "composable_save_response";
    case 1:
        return "composable_info_response";
    default:
        return "composable_version_updated_notifier";
    }
}

core::Json OutboundComposableJdi::toJson() const
{
    return std::visit([&](const auto& d) { return eventObject(d.toJson(), key()); }, responseData);
}

std::string OutboundComposableJdi::toString() const
{
    const char* variant = responseData.index() == 0   ? "composableSaveResponse"
                          : responseData.index() == 1 ? "composableInfoResponse"
                                                      : "composableVersionUpdatedNotifier";
    return std::visit(
        [&](const auto& d) { return caseText("OutboundComposableJdi", variant, "responseData", d.toString()); },
        responseData);
}

core::Json OutboundTakeJdi::toJson() const
{
    return eventObject(responseData.toJson(), key());
}

std::string OutboundTakeJdi::toString() const
{
    return caseText("OutboundTakeJdi", "takeFeedResponse", "responseData", responseData.toString());
}

std::string_view OutboundHandler::jdiKey() const
{
    // The same families in the same order as InboundHandler::jdiKey, but without a dummy, so the
    // default is the connection family.
    switch (event.index()) {
    case 0:
        return "ComposableJdi";
    case 1:
        return "TakeJdi";
    default:
        return "ConnectionJdi";
    }
}

core::Json OutboundHandler::toJson() const
{
    // Both levels come together here. A default HeartBeatResponse becomes {"event": {"data":
    // {"message": ":heartbeat:"}, "key": "heartbeat_response"}, "jdi_key": "ConnectionJdi"}.
    return std::visit([&](const auto& e) { return envelope(e.toJson(), jdiKey()); }, event);
}

std::string OutboundHandler::toString() const
{
    const char* variant = event.index() == 0 ? "composable" : event.index() == 1 ? "take" : "connection";
    return std::visit([&](const auto& e) { return caseText("OutboundHandler", variant, "event", e.toString()); },
                      event);
}

} // namespace qh::bridge::protocol

/*
 * Models the bridge's messages as tagged unions built on std::variant, with conversions to JSON
 * and text around them. A request body becomes an InboundHandler through fromJson; its variant
 * gives the family, and the family's when runs the callback for the message inside. A reply starts
 * from a payload, which OutboundHandler::of wraps in its family before toJson writes both levels.
 * The wire keys are computed from the variant index, so the order of the alternatives matters as
 * much as their types. The records own their payloads by value and compare member by member.
 */
#pragma once
// The two-level envelope of every bridge message: the outer object names the
// family ("jdi_key"), the inner one the message ("key") and its payload
// ("data"). Unions here have no unknown case: an unrecognised family or key
// fails the decoding.

#include "bridge/protocol/composable_messages.h"
#include "bridge/protocol/connection_messages.h"
#include "bridge/protocol/take_messages.h"
#include "core/json.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qh::bridge::protocol {

// Joins several lambdas into one callable by inheriting from each of them. The using declaration
// puts their call operators into one overload set; without it, a call would be ambiguous between
// the bases. std::visit then picks the lambda by the type of the held alternative.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets Overloaded{a, b} deduce F... from its arguments, which is needed because the type of a
// lambda cannot be spelled out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// Equal records print alike, so their text form is a sound hash.
template <typename R>
std::size_t hashOf(const R& record)
{
    // Different records may still share a hash, so a lookup has to confirm with ==. The whole text
    // is built on every call, which costs more the larger the record is.
    return std::hash<std::string>{}(record.toString());
}

// ---- inbound (add-on to app) ----

struct InboundConnectionJdi {
    // The wrapper gives each message a type of its own and the payload a common name, requestData,
    // on which the generic lambda in toJson relies.
    struct ConnectionRequestEvent {
        ConnectionRequest requestData;
        bool operator==(const ConnectionRequestEvent&) const = default;
    };
    struct HeartbeatRequestEvent {
        HeartBeatRequest requestData;
        bool operator==(const HeartbeatRequestEvent&) const = default;
    };
    // key() maps index 0 to the connection request and index 1 to the heartbeat. A
    // default-constructed union holds an empty connection request, the first alternative.
    std::variant<ConnectionRequestEvent, HeartbeatRequestEvent> value;

    // The wire key of the held message ("connection_request", ...).
    std::string_view key() const;
    // Expects an object; InboundHandler::fromJson makes sure of that before calling.
    static InboundConnectionJdi fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const InboundConnectionJdi&) const = default;

    // Runs exactly one callback, the one for the held message, and returns its result. An empty
    // std::function throws std::bad_function_call only if its message is the held one. R cannot be
    // deduced from a lambda, so callers passing lambdas name it, as in when<int>(...).
    template <typename R>
    R when(const std::function<R(const ConnectionRequest&)>& connectionRequest,
           const std::function<R(const HeartBeatRequest&)>& heartbeatRequest) const
    {
        return std::visit(Overloaded{[&](const ConnectionRequestEvent& e) { return connectionRequest(e.requestData); },
                                     [&](const HeartbeatRequestEvent& e) { return heartbeatRequest(e.requestData); }},
                          value);
    }
};

struct InboundComposableJdi {
    struct ComposableSaveRequestEvent {
        ComposableSaveRequest requestData;
        bool operator==(const ComposableSaveRequestEvent&) const = default;
    };
    struct ComposableInfoRequestEvent {
        ComposableInfoRequest requestData;
        bool operator==(const ComposableInfoRequestEvent&) const = default;
    };
    std::variant<ComposableSaveRequestEvent, ComposableInfoRequestEvent> value;

    std::string_view key() const;
    static InboundComposableJdi fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const InboundComposableJdi&) const = default;

    // The callback gets a reference into this object, so it must not be kept beyond the object's
    // life or past an assignment to it.
    template <typename R>
    R when(const std::function<R(const ComposableSaveRequest&)>& composableSaveRequest,
           const std::function<R(const ComposableInfoRequest&)>& composableInfoRequest) const
    {
        return std::visit(
            Overloaded{[&](const ComposableSaveRequestEvent& e) { return composableSaveRequest(e.requestData); },
                       [&](const ComposableInfoRequestEvent& e) { return composableInfoRequest(e.requestData); }},
            value);
    }
};

struct InboundTakeJdi {
    struct TakeFeedRequestEvent {
        TakeFeedRequest requestData;
        bool operator==(const TakeFeedRequestEvent&) const = default;
    };
    // Carries a full take feed request, which the app answers as unhandled.
    struct DummyRequestEvent {
        TakeFeedRequest requestData;
        bool operator==(const DummyRequestEvent&) const = default;
    };
    // A variant of the bare payloads would hold the same type twice, and std::visit could not tell
    // the two apart. The event structs make them distinct.
    std::variant<TakeFeedRequestEvent, DummyRequestEvent> value;

    std::string_view key() const;
    static InboundTakeJdi fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const InboundTakeJdi&) const = default;

    // Both callbacks have the same signature, so passing them in the wrong order compiles without
    // complaint: the feed request comes first, the dummy second.
    template <typename R>
    R when(const std::function<R(const TakeFeedRequest&)>& takeFeedRequest,
           const std::function<R(const TakeFeedRequest&)>& dummyRequest) const
    {
        return std::visit(Overloaded{[&](const TakeFeedRequestEvent& e) { return takeFeedRequest(e.requestData); },
                                     [&](const DummyRequestEvent& e) { return dummyRequest(e.requestData); }},
                          value);
    }
};

struct InboundHandler {
    struct Composable {
        InboundComposableJdi event;
        bool operator==(const Composable&) const = default;
    };
    struct Take {
        InboundTakeJdi event;
        bool operator==(const Take&) const = default;
    };
    struct Connection {
        InboundConnectionJdi event;
        bool operator==(const Connection&) const = default;
    };
    // Has no event and no state, so any two dummies are equal.
    struct Dummy {
        bool operator==(const Dummy&) const = default;
    };
    // jdiKey() turns the index into the family name, so a new family belongs at a place its switch
    // agrees with, and needs a branch in fromJson.
    std::variant<Composable, Take, Connection, Dummy> value;

    std::string_view jdiKey() const;
    // Decodes a request body, which must be a JSON object. A family or key
    // that names nothing throws core::FormatError ("InboundHandler.jdi_key:
    // Invalid union type "x"!"); a missing or ill-typed field core::TypeError.
    static InboundHandler fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const InboundHandler&) const = default;
};

// ---- outbound (app to add-on) ----

struct OutboundConnectionJdi {
    // The payload types differ from each other, so the outbound unions hold them bare and need no
    // event structs.
    std::variant<ConnectionResponse, HeartBeatResponse> responseData;

    std::string_view key() const;
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const OutboundConnectionJdi&) const = default;
};

struct OutboundComposableJdi {
    std::variant<ComposableSaveResponse, ComposableInfoResponse, ComposableVersionUpdatedNotifier> responseData;

    std::string_view key() const;
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const OutboundComposableJdi&) const = default;
};

struct OutboundTakeJdi {
    TakeFeedResponse responseData;

    // A fixed key, since this family has a single outbound payload and no variant to ask.
    std::string_view key() const { return "take_feed_response"; }
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const OutboundTakeJdi&) const = default;
};

struct OutboundHandler {
    // The index selects the family name in jdiKey() and the variant name in toString(), both of
    // which expect this order.
    std::variant<OutboundComposableJdi, OutboundTakeJdi, OutboundConnectionJdi> event;

    std::string_view jdiKey() const;
    // {"event": {"data": ..., "key": ...}, "jdi_key": ...}: the wire order.
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const OutboundHandler&) const = default;

    // The overloads choose the family from the payload's type, so a caller cannot file a response
    // under the wrong one: of(HeartBeatResponse{}) always ends up in the connection family. The
    // payload is taken by value and moved through both levels, so a caller that passes a temporary
    // pays for no copy of its strings.
    static OutboundHandler of(ConnectionResponse r) { return {OutboundConnectionJdi{std::move(r)}}; }
    static OutboundHandler of(HeartBeatResponse r) { return {OutboundConnectionJdi{std::move(r)}}; }
    static OutboundHandler of(ComposableSaveResponse r) { return {OutboundComposableJdi{std::move(r)}}; }
    static OutboundHandler of(ComposableInfoResponse r) { return {OutboundComposableJdi{std::move(r)}}; }
    static OutboundHandler of(ComposableVersionUpdatedNotifier r) { return {OutboundComposableJdi{std::move(r)}}; }
    static OutboundHandler of(TakeFeedResponse r) { return {OutboundTakeJdi{std::move(r)}}; }
};

} // namespace qh::bridge::protocol

/*
 * Models the bridge's state and its replies as value classes around variants. Readers use `when`,
 * which runs one of two callbacks, or a pointer that is null for the other variant. The classes
 * hand out const access only, so a change means copying the inner struct, editing the copy and
 * wrapping it as a new value. The converting constructors let a function return an inner struct
 * directly.
 */
#pragma once
// The bridge's one state value: whether the loopback endpoint is up and on
// which port, which Blender runs are known, and the last failed run; and the
// reply value every request handler gives the server.

#include "bridge/protocol/connection_messages.h"
#include "core/date_time.h"
#include "core/json.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qh::bridge {

using core::Instant;

// A run whose add-on has given no port yet. There is no port field, so code that wants to push has
// to obtain a Connected first.
struct PluginConnectionConnecting {
    protocol::SoftwarePlatform platform;
    std::string connectionId;
    std::int64_t composableId = 0;
    // The platform has one value only.
    bool operator==(const PluginConnectionConnecting& o) const
    {
        return connectionId == o.connectionId && composableId == o.composableId;
    }
};

struct PluginConnectionConnected {
    protocol::SoftwarePlatform platform;
    std::string connectionId;
    std::int64_t composableId = 0;
    // Held as received, with no range check in this type; PluginController::isPushablePort decides
    // whether a push may go there.
    std::int64_t pluginPort = 0;
    // The port counts: the same connection id with port 2000 and with port 3000 gives two
    // different entries, and so two different states.
    bool operator==(const PluginConnectionConnected&) const = default;
};

class PluginConnection {
public:
    using Connecting = PluginConnectionConnecting;
    using Connected = PluginConnectionConnected;
    using Value = std::variant<Connecting, Connected>;

    PluginConnection(Connecting c) : m_value(std::move(c)) {} // NOLINT(google-explicit-constructor)
    PluginConnection(Connected c) : m_value(std::move(c)) {}  // NOLINT(google-explicit-constructor)

    const Value& value() const { return m_value; }
    const std::string& connectionId() const;
    std::int64_t composableId() const;
    // Null while the run is still connecting. The pointer refers into this object, so it must not
    // outlive it or be kept across an assignment.
    const Connected* connected() const { return std::get_if<Connected>(&m_value); }

    // R cannot be deduced from lambdas, so callers name it, as in when<int>(...). The callback for
    // the current variant must not be empty, or std::function throws bad_function_call.
    template <typename R>
    R when(const std::function<R(const Connecting&)>& connecting,
           const std::function<R(const Connected&)>& connected) const
    {
        if (const auto* c = std::get_if<Connecting>(&m_value)) {
            return connecting(*c);
        }
        return connected(std::get<Connected>(m_value));
    }

    // "PluginConnection.connected(platform: SoftwarePlatform.blender(), connectionId: ..., ...)"
    std::string toString() const;
    // Taken from toString(), so a field added to the equality may be left out of the text, but a
    // field in the text must also be compared.
    std::size_t hash() const;
    bool operator==(const PluginConnection&) const = default;

private:
    Value m_value;
};

struct PluginError {
    std::string message;
    // Part of the equality: the same message at a later time is a different error, so a repeated
    // failure still makes a different state.
    Instant timestamp{};
    // Having no path differs from an empty path in comparisons; in the text, no path prints as
    // null.
    std::optional<std::string> pluginLogPath;

    std::string toString() const;
    bool operator==(const PluginError&) const = default;
};

// The known runs in insertion order; equality ignores the order.
using PluginConnections = std::vector<PluginConnection>;

struct PluginStateUninitialised {
    bool operator==(const PluginStateUninitialised&) const = default;
};

struct PluginStateInitialised {
    // Independent of the connections: an error can be present while other runs stay listed.
    std::optional<PluginError> error;
    std::int64_t appPort = 0;
    PluginConnections connections;

    bool operator==(const PluginStateInitialised& o) const;
};

class PluginState {
public:
    using Uninitialised = PluginStateUninitialised;
    using Initialised = PluginStateInitialised;
    using Value = std::variant<Uninitialised, Initialised>;

    // Starts as uninitialised, since a variant default-constructs its first alternative;
    // reordering Value would change that.
    PluginState() = default;
    PluginState(Uninitialised u) : m_value(u) {}          // NOLINT(google-explicit-constructor)
    PluginState(Initialised i) : m_value(std::move(i)) {} // NOLINT(google-explicit-constructor)

    const Value& value() const { return m_value; }
    // Null until the endpoint is up. It points into this state, so copy the struct before building
    // a successor from it.
    const Initialised* initialised() const { return std::get_if<Initialised>(&m_value); }

    // Exhaustive: operations that need the endpoint.
    template <typename R>
    R when(const std::function<R()>& uninitialised, const std::function<R(const Initialised&)>& initialised) const
    {
        if (const auto* i = std::get_if<Initialised>(&m_value)) {
            return initialised(*i);
        }
        return uninitialised();
    }
    // Partial: does nothing on uninitialised.
    void maybeWhenInitialised(const std::function<void(const Initialised&)>& initialised) const
    {
        if (const auto* i = std::get_if<Initialised>(&m_value)) {
            initialised(*i);
        }
    }

    // "PluginState.uninitialised()" or "PluginState.initialised(error: ..., appPort: ..., connections: {...})"
    std::string toString() const;
    std::size_t hash() const;
    // Compares the variants through their own operators, so the order of connections is ignored
    // here as well.
    bool operator==(const PluginState&) const = default;

private:
    Value m_value;
};

// What a request handler answers; both variants are written with status 200.
class HTTPResponse {
public:
    struct Json {
        core::Json response;
        bool operator==(const Json&) const = default;
    };
    // As the status is the same for both variants, a client cannot tell a failure from the HTTP
    // status alone.
    struct Error {
        std::string message;
        bool operator==(const Error&) const = default;
    };

    HTTPResponse(Json j) : m_value(std::move(j)) {}  // NOLINT(google-explicit-constructor)
    HTTPResponse(Error e) : m_value(std::move(e)) {} // NOLINT(google-explicit-constructor)
    static HTTPResponse json(core::Json response) { return Json{std::move(response)}; }
    static HTTPResponse error(std::string message) { return Error{std::move(message)}; }

    template <typename R>
    R when(const std::function<R(const core::Json&)>& json, const std::function<R(const std::string&)>& error) const
    {
        if (const auto* j = std::get_if<Json>(&m_value)) {
            return json(j->response);
        }
        return error(std::get<Error>(m_value).message);
    }

    std::string toString() const;
    std::size_t hash() const;
    bool operator==(const HTTPResponse&) const = default;

private:
    // With no default constructor, a handler has to choose one of the two replies explicitly.
    std::variant<Json, Error> m_value;
};

} // namespace qh::bridge

#pragma once
// The envelope of every event of the realtime service: a closed set of
// sixteen kinds told by the envelope's "type", each with its payload record.
// Both event channels (the sign-in verification and the live updates) read
// their frames with SSEEvent::fromJson and match on the kind.
//
// Reading is strict: "id", "source" and "specversion" are required texts,
// "time" too for the two kinds of the connection protocol (and ignored on
// the others); a "type" that names no kind fails with SSEEventTypeError.

#include "backend/events/event_payloads.h"
#include "backend/events/sse_state.h"
#include "core/errors.h"
#include "core/json.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qh::backend::events {

// The payload of "rig.connection.create"; the token is not used.
struct RigConnectionEventData {
    std::string connectionToken;

    static RigConnectionEventData fromJson(const core::Json& j);
    core::Json toJson() const;
    std::string toString() const; // "RigConnectionEventData(connectionToken: <token>)"
    bool operator==(const RigConnectionEventData&) const = default;
};

// A "type" that matches no kind. `key()` is "type", `typeName()` is
// "SSEEvent", and the message is "Invalid union type \"<value>\"!" with the
// value as received ("null" when the key is absent).
class SSEEventTypeError : public core::TypeError {
public:
    explicit SSEEventTypeError(const std::string& value);
    static constexpr std::string_view key() { return "type"; }
    static constexpr std::string_view typeName() { return "SSEEvent"; }
};

enum class SSEEventKind {
    rigConnectionCreate,
    subscriptionSet,
    loginTokenUpdate,
    renderTokenBalanceUpdate,
    creatorDeltaUpdate,
    composableFullUpdate,
    composableDeltaUpdate,
    composableVersionFullUpdate,
    composableVersionDeltaUpdate,
    takeFullUpdate,
    takeDeltaUpdate,
    renderFullUpdate,
    renderDeltaUpdate,
    jobsFullUpdate,
    workspaceFullUpdate,
    workspaceDeltaUpdate,
};

// The wire value ("take-full-update") and the variant name ("takeFullUpdate").
std::string_view wireType(SSEEventKind kind);
std::string_view kindName(SSEEventKind kind);

class SSEEvent {
public:
    // In the order of SSEEventKind: the payload tells the kind.
    using Data =
        std::variant<RigConnectionEventData, std::vector<RigSubscription>, LoginTokenUpdateData,
                     RenderTokenBalanceUpdate, CreatorDeltaUpdate, ComposableFullUpdate, ComposableDeltaUpdate,
                     ComposableVersionFullUpdate, ComposableVersionDeltaUpdate, TakeFullUpdate, TakeDeltaUpdate,
                     RenderFullUpdate, RenderDeltaUpdate, JobsFullUpdate, WorkspaceFullUpdate, WorkspaceDeltaUpdate>;

    // `time` is kept only for the two kinds of the connection protocol;
    // `type` defaults to the kind's wire value.
    SSEEvent(Data data, std::string id, std::string source, std::string specversion,
             std::optional<std::string> time = std::nullopt, std::optional<std::string> type = std::nullopt);

    static SSEEvent fromJson(const core::Json& j);
    core::Json toJson() const;
    // "SSEEvent.<kind>(data: <data>, id: <id>, source: <source>, specversion: <v>[, time: <time>])"
    std::string toString() const;

    SSEEventKind kind() const { return static_cast<SSEEventKind>(m_data.index()); }
    const Data& data() const { return m_data; }
    template <class D>
    const D* as() const
    {
        return std::get_if<D>(&m_data);
    }
    const std::string& id() const { return m_id; }
    const std::string& source() const { return m_source; }
    const std::string& specversion() const { return m_specversion; }
    const std::optional<std::string>& time() const { return m_time; }
    const std::string& type() const { return m_type; }

    // Exhaustive match: one handler per payload type (an overload set); each
    // gets the payload. It does not compile while a kind is left out.
    template <class... F>
    decltype(auto) when(F&&... handlers) const
    {
        return std::visit(Overloaded<std::decay_t<F>...>{std::forward<F>(handlers)...}, m_data);
    }

    // Partial match: the handlers that take the event's payload, else
    // `orElse` with the whole event.
    template <class D, class... F>
    decltype(auto) maybeWhen(D&& orElse, F&&... handlers) const
    {
        Overloaded<std::decay_t<F>...> matched{std::forward<F>(handlers)...};
        return std::visit(
            [&](const auto& payload) -> decltype(auto) {
                if constexpr (std::is_invocable_v<decltype(matched)&, decltype(payload)>) {
                    return matched(payload);
                } else {
                    return orElse(*this);
                }
            },
            m_data);
    }

    // `type` takes no part: the kind is the payload's.
    bool operator==(const SSEEvent& other) const;

private:
    template <class... Fs>
    struct Overloaded : Fs... {
        using Fs::operator()...;
    };

    Data m_data;
    std::string m_id;
    std::string m_source;
    std::string m_specversion;
    std::optional<std::string> m_time;
    std::string m_type;
};

} // namespace qh::backend::events

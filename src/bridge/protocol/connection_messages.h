#pragma once
// The connection family of the bridge: an add-on announces itself and then
// shows, again and again, that it is still there.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qh::bridge::protocol {

inline constexpr std::string_view kCompositorVersion = "QuorvelCompositing_v1_1_4";

// The add-on's host software; Blender is the only one. Read from any object
// (its content is ignored), written as {}.
struct SoftwarePlatform {
    static SoftwarePlatform fromJson(const core::Json& json);
    core::Json toJson() const { return core::Json::object(); }
    std::string toString() const { return "SoftwarePlatform.blender()"; }
    bool operator==(const SoftwarePlatform&) const = default;
};

struct ConnectionRequest {
    SoftwarePlatform softwarePlatform;
    std::string composableUid;
    std::string connectionId;
    // Any JSON number, its integer part; the full value is kept, so a push
    // never goes to a port cut to 16 bits.
    std::int64_t pluginPort = 0;

    static ConnectionRequest fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ConnectionRequest&) const = default;
};

struct HeartBeatRequest {
    std::string connectionId;

    static HeartBeatRequest fromJson(const core::Json& json);
    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const HeartBeatRequest&) const = default;
};

struct ConnectionResponse {
    bool accepted = true;
    std::string hubVersion;
    std::string compositorVersion{kCompositorVersion};
    std::optional<std::string> connectionId;

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const ConnectionResponse&) const = default;
};

struct HeartBeatResponse {
    std::string message = ":heartbeat:";

    core::Json toJson() const;
    std::string toString() const;
    bool operator==(const HeartBeatResponse&) const = default;
};

} // namespace qh::bridge::protocol

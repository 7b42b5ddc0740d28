/*
 * Decodes the connection request and the heartbeat and writes all records of this family as JSON
 * and text. Both requests check for an object before they read a field, and a field that does not
 * fit throws before any record is returned. The platform is a nested record without content, so it
 * only has to be present as an object.
 */
#include "bridge/protocol/connection_messages.h"

#include "bridge/protocol/wire_fields_p.h"

namespace qh::bridge::protocol {

using namespace detail;

SoftwarePlatform SoftwarePlatform::fromJson(const core::Json& json)
{
    // The only check made. No member is read, so {} and {"name": "x"} decode to equal values, and
    // encoding either again gives {}.
    requireObjectValue(json, "SoftwarePlatform");
    return {};
}

ConnectionRequest ConnectionRequest::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "ConnectionRequest";
    requireObjectValue(json, r);
    ConnectionRequest out;
    out.softwarePlatform = SoftwarePlatform::fromJson(requireObject(json, r, "software_platform"));
    out.composableUid = requireString(json, r, "composable_uid");
    out.connectionId = requireString(json, r, "connection_id");
    // Drops a fraction, so 8080.9 becomes 8080. The range is not checked here, and the result goes
    // into 64 bits, so 70000 stays 70000 and does not wrap to a 16-bit value.
    out.pluginPort = requireTruncatedInteger(json, r, "plugin_port");
    return out;
}

core::Json ConnectionRequest::toJson() const
{
    core::Json j = core::Json::object();
    j["software_platform"] = softwarePlatform.toJson();
    j["composable_uid"] = composableUid;
    j["connection_id"] = connectionId;
    j["plugin_port"] = pluginPort;
    return j;
}

std::string ConnectionRequest::toString() const
{
    return TextForm("ConnectionRequest")
        .field("softwarePlatform", softwarePlatform.toString())
        .field("composableUid", composableUid)
        .field("connectionId", connectionId)
        .field("pluginPort", std::to_string(pluginPort))
        .str();
}

HeartBeatRequest HeartBeatRequest::fromJson(const core::Json& json)
{
    requireObjectValue(json, "HeartBeatRequest");
    // Fills the record by position: the string goes to its first member, so a member added ahead
    // of connectionId would take it instead.
    return {requireString(json, "HeartBeatRequest", "connection_id")};
}

core::Json HeartBeatRequest::toJson() const
{
    core::Json j = core::Json::object();
    j["connection_id"] = connectionId;
    return j;
}

std::string HeartBeatRequest::toString() const
{
    return TextForm("HeartBeatRequest").field("connectionId", connectionId).str();
}

core::Json ConnectionResponse::toJson() const
{
    core::Json j = core::Json::object();
    j["accepted"] = accepted;
    j["hub_version"] = hubVersion;
    j["compositor_version"] = compositorVersion;
    // An answer without an id has no "connection_id" key at all, as opposed to a null or an empty
    // string. The other three fields are always written.
    if (connectionId) {
        j["connection_id"] = *connectionId;
    }
    return j;
}

std::string ConnectionResponse::toString() const
{
    return TextForm("ConnectionResponse")
        .field("accepted", boolText(accepted))
        .field("hubVersion", hubVersion)
        .field("compositorVersion", compositorVersion)
        .field("connectionId", optionalText(connectionId))
        .str();
}

core::Json HeartBeatResponse::toJson() const
{
    core::Json j = core::Json::object();
    j["message"] = message;
    return j;
}

std::string HeartBeatResponse::toString() const
{
    return TextForm("HeartBeatResponse").field("message", message).str();
}

} // namespace qh::bridge::protocol

/*
 * Decodes the two composable requests and writes every record of the family as JSON and as text.
 * Requests are read field by field, and a missing or ill-typed field throws, so a half-filled
 * record never gets out. JSON uses snake case names and drops empty optionals, while the text form
 * uses the camel case member names and prints those optionals as null. The info result is the
 * shared part: the response and the notifier both embed its JSON.
 */
#include "bridge/protocol/composable_messages.h"

#include "bridge/protocol/wire_fields_p.h"

namespace qh::bridge::protocol {

using namespace detail;

ComposableInfoRequest ComposableInfoRequest::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "ComposableInfoRequest";
    // Done first, so that the field lookups below work on an object and a wrong body is reported
    // under the record's name.
    requireObjectValue(json, r);
    ComposableInfoRequest out;
    out.composableUid = requireString(json, r, "composable_uid");
    out.composableVersionUid = requireString(json, r, "composable_version_uid");
    return out;
}

core::Json ComposableInfoRequest::toJson() const
{
    core::Json j = core::Json::object();
    j["composable_uid"] = composableUid;
    j["composable_version_uid"] = composableVersionUid;
    return j;
}

std::string ComposableInfoRequest::toString() const
{
    return TextForm("ComposableInfoRequest")
        .field("composableUid", composableUid)
        .field("composableVersionUid", composableVersionUid)
        .str();
}

ComposableSaveRequest ComposableSaveRequest::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "ComposableSaveRequest";
    requireObjectValue(json, r);
    ComposableSaveRequest out;
    out.composableUid = requireString(json, r, "composable_uid");
    out.blendFilePath = requireString(json, r, "blend_file_path");
    return out;
}

core::Json ComposableSaveRequest::toJson() const
{
    core::Json j = core::Json::object();
    j["composable_uid"] = composableUid;
    j["blend_file_path"] = blendFilePath;
    return j;
}

std::string ComposableSaveRequest::toString() const
{
    return TextForm("ComposableSaveRequest")
        .field("composableUid", composableUid)
        .field("blendFilePath", blendFilePath)
        .str();
}

core::Json ComposableInfoResult::toJson() const
{
    core::Json j = core::Json::object();
    j["composable_name"] = composableName;
    j["backend_content_version"] = backendContentVersion;
    j["updated_at"] = updatedAt;
    j["updating"] = updating;
    j["update_message"] = updateMessage;
    // The test asks whether a message is set, not whether it has text: an empty string is still
    // written, and only an unset one leaves the key out.
    if (errorMessage) {
        j["error_message"] = *errorMessage;
    }
    return j;
}

std::string ComposableInfoResult::toString() const
{
    // The numeric and boolean fields are turned into text before they are added, so version 7 goes
    // in as "7".
    return TextForm("ComposableInfoResult")
        .field("composableName", composableName)
        .field("backendContentVersion", std::to_string(backendContentVersion))
        .field("updatedAt", updatedAt)
        .field("updating", boolText(updating))
        .field("updateMessage", updateMessage)
        .field("errorMessage", optionalText(errorMessage))
        .str();
}

core::Json ComposableInfoResponse::toJson() const
{
    core::Json j = core::Json::object();
    // The two parts are independent: with both set both keys appear, and with neither the result
    // is an empty object.
    if (infoResult) {
        j["info_result"] = infoResult->toJson();
    }
    if (errorMessage) {
        j["error_message"] = *errorMessage;
    }
    return j;
}

std::string ComposableInfoResponse::toString() const
{
    // An absent result prints as null, so the text has both fields in every state even where the
    // JSON has none.
    return TextForm("ComposableInfoResponse")
        .field("infoResult", infoResult ? infoResult->toString() : "null")
        .field("errorMessage", optionalText(errorMessage))
        .str();
}

core::Json ComposableSaveResponse::toJson() const
{
    core::Json j = core::Json::object();
    // Written for false as well, so a reader need not infer a refusal from a missing key.
    j["success"] = success;
    if (errorMessage) {
        j["error_message"] = *errorMessage;
    }
    return j;
}

std::string ComposableSaveResponse::toString() const
{
    return TextForm("ComposableSaveResponse")
        .field("success", boolText(success))
        .field("errorMessage", optionalText(errorMessage))
        .str();
}

core::Json ComposableVersionUpdatedNotifier::toJson() const
{
    core::Json j = core::Json::object();
    // The result is not optional here, so the key is always present, with the same content as
    // "info_result" in ComposableInfoResponse.
    j["info_result"] = infoResult.toJson();
    return j;
}

std::string ComposableVersionUpdatedNotifier::toString() const
{
    return TextForm("ComposableVersionUpdatedNotifier").field("infoResult", infoResult.toString()).str();
}

} // namespace qh::bridge::protocol

/*
 * Decodes the service's error record and chooses the one line a user sees for a failure. Both text
 * functions look for a record first, and getBackendErrorMessage words it; only without a record do
 * they search the raw text for known phrases, and the caller's unknownError comes last. fromJson
 * reports a bad record by throwing core::TypeError, which decodeRecord turns into an empty result
 * so that the next rule can run.
 */
#include "backend/rest/backend_error_message.h"

#include "core/errors.h"

#include <cmath>
#include <limits>

namespace qh::backend {

namespace {

std::int64_t truncatedCode(const core::Json& v)
{
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            throw core::TypeError("BackendErrorMessage.code: out of range");
        }
        return std::int64_t(u);
    }
    const double d = v.get<double>();
    // A non-finite or huge code is not a code; casting it would be undefined.
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
        throw core::TypeError("BackendErrorMessage.code: out of range");
    }
    // The cut is toward zero: 30005.9 gives 30005 and -1.5 gives -1. The bound above lies just
    // under 2^63, about 9.22e18, so the result fits the return type.
    return std::int64_t(std::trunc(d));
}

std::optional<BackendErrorMessage> decodeRecord(const core::Json& object)
{
    try {
        return BackendErrorMessage::fromJson(object);
    } catch (const core::TypeError&) {
        return std::nullopt;
    }
}

std::optional<BackendErrorMessage> decodeRecordText(const std::string& text)
{
    // With exceptions switched off, text that is not JSON gives a discarded value instead of a
    // throw. Valid JSON that is no object, such as 42, gets past this check and is turned down by
    // decodeRecord.
    const core::Json parsed = core::Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return std::nullopt;
    }
    return decodeRecord(parsed);
}

} // namespace

BackendErrorMessage BackendErrorMessage::fromJson(const core::Json& j)
{
    if (!j.is_object()) {
        throw core::TypeError("BackendErrorMessage: not an object");
    }
    const auto message = j.find("message");
    if (message == j.end() || !message->is_string()) {
        throw core::TypeError("BackendErrorMessage.message: missing or not a string");
    }
    BackendErrorMessage out;
    out.message = message->get<std::string>();
    // A missing or null code keeps the default 1, so {"message":"Busy"} is shown as "Busy (1)". A
    // code of another type rejects the whole record, even when its message is good.
    const auto code = j.find("code");
    if (code != j.end() && !code->is_null()) {
        if (!code->is_number()) {
            throw core::TypeError("BackendErrorMessage.code: not a number");
        }
        out.code = truncatedCode(*code);
    }
    return out;
}

core::Json BackendErrorMessage::toJson() const
{
    core::Json j = core::Json::object();
    j["message"] = message;
    j["code"] = code;
    return j;
}

std::string BackendErrorMessage::toString() const
{
    return "BackendErrorMessage(message: " + message + ", code: " + std::to_string(code) + ")";
}

std::string getBackendErrorMessage(const BackendErrorMessage& error)
{
    switch (error.code) {
    case 30005:
        return "Take already created. Refresh the page to get the latest status.";
    case 43935:
        return "A time out occured.";
    case 130000:
        return "You are already a member of this workspace.";
    default:
        return error.message + " (" + std::to_string(error.code) + ")";
    }
}

std::optional<BackendErrorMessage> getBackendError(const GraphqlErrorMessages& errors)
{
    if (!errors) {
        return std::nullopt;
    }
    for (const std::string& message : *errors) {
        if (auto record = decodeRecordText(message)) {
            return record;
        }
    }
    return std::nullopt;
}

std::string getErrorMessage(const GraphqlErrorMessages& errors, std::string_view unknownError)
{
    if (!errors) {
        return std::string(kFailedToConnectText);
    }
    // The whole list is searched for a record before any phrase is tried, so a record in the last
    // message wins over "Internal Server Error" in the first. An empty list passes both searches
    // and ends at unknownError.
    if (const auto record = getBackendError(errors)) {
        return getBackendErrorMessage(*record);
    }
    for (const std::string& message : *errors) {
        if (message.find("Internal Server Error") != std::string::npos) {
            return std::string(kInternalServerErrorText);
        }
    }
    return std::string(unknownError);
}

// Absent data gives unknownError here, not the failed-to-connect text that getErrorMessage uses
// for an absent list. An object that is no record, an array, a number or null ends there too.
std::string getErrorMessage2(const std::optional<core::Json>& data, std::string_view unknownError)
{
    if (data) {
        std::optional<BackendErrorMessage> record;
        if (data->is_object()) {
            record = decodeRecord(*data);
        } else if (data->is_string()) {
            record = decodeRecordText(data->get<std::string>());
        }
        if (record) {
            return getBackendErrorMessage(*record);
        }
        if (data->is_string()) {
            const auto& text = data->get_ref<const std::string&>();
            if (text.find("Internal Server Error") != std::string::npos) {
                return std::string(kInternalServerErrorText);
            }
            if (text.find("detail: Not Found") != std::string::npos) {
                return std::string(kServerErrorText);
            }
        }
    }
    return std::string(unknownError);
}

} // namespace qh::backend

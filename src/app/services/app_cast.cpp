/*
 * Converts the appcast between JSON and its two text fields, rejecting input of the wrong shape
 * before an AppCast exists.
 */
#include "app/services/app_cast.h"

#include "core/errors.h"

namespace qh::app {

namespace {
// A number is not converted: a build_number of 42 without quotes throws, and the message ends in
// "got 42".
std::string text(const core::Json& json, const char* key)
{
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
        throw core::TypeError(std::string("AppCast: \"") + key + "\" must be a text, got " +
                              (it == json.end() ? std::string("nothing") : it->dump()));
    }
    return it->get<std::string>();
}
} // namespace

AppCast AppCast::fromJson(const core::Json& json)
{
    if (!json.is_object()) {
        throw core::TypeError("AppCast: the appcast is not a JSON object");
    }
    // Braces evaluate left to right, so if both fields are bad the error names build_version.
    return AppCast{text(json, "build_version"), text(json, "build_number")};
}

core::Json AppCast::toJson() const
{
    core::Json out = core::Json::object();
    out["build_version"] = buildVersion;
    out["build_number"] = buildNumber;
    return out;
}

std::string AppCast::toString() const
{
    return "AppCast(buildVersion: " + buildVersion + ", buildNumber: " + buildNumber + ")";
}

} // namespace qh::app

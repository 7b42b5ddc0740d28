#pragma once
// The JSON appcast of the update feed: the newest build's version text and
// build number, both JSON strings.

#include "core/json.h"

#include <string>

namespace qh::app {

struct AppCast {
    std::string buildVersion;
    std::string buildNumber;

    friend bool operator==(const AppCast&, const AppCast&) = default;

    // Extra keys are ignored; a missing or non-text field throws core::TypeError.
    static AppCast fromJson(const core::Json& json);
    core::Json toJson() const;
    // "AppCast(buildVersion: 1.2.0, buildNumber: 42)"
    std::string toString() const;
};

} // namespace qh::app

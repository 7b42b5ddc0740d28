#pragma once
// The installed app's name, version text and build number text, as built
// into this binary; the same value for the whole run.

#include <string>

namespace qh::core {

struct PackageInfo {
    std::string appName;
    std::string version;     // "1.4.2"
    std::string buildNumber; // a decimal integer, as text

    friend bool operator==(const PackageInfo&, const PackageInfo&) = default;
};

const PackageInfo& packageInfo();

} // namespace qh::core

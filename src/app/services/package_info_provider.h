#pragma once
// The installed package's name, version and build number in the provider
// container, so that tests can play any build.

#include "core/provider.h"
#include "core/settings/package_info.h"

namespace qh::app {

extern const core::Provider<core::PackageInfo> packageInfoProvider;

// The build number text as a decimal integer; throws core::FormatError
// ("Invalid radix-10 number: ...") for anything else.
std::int64_t parseBuildNumber(const std::string& text);

} // namespace qh::app

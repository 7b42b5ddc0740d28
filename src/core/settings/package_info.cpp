/*
 * Builds one PackageInfo from the build constants at the first call and returns that object from
 * then on.
 */
#include "core/settings/package_info.h"

#include "core/build_info.h"

namespace qh::core {

const PackageInfo& packageInfo()
{
    static const PackageInfo info{build::kAppName, build::kVersion, std::to_string(build::kBuildNumber)};
    return info;
}

} // namespace qh::core

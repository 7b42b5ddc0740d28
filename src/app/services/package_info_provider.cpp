/*
 * Publishes the package information through a provider and parses build numbers strictly, with no
 * state between the two.
 */
#include "app/services/package_info_provider.h"

#include "core/errors.h"

#include <charconv>

namespace qh::app {

const core::Provider<core::PackageInfo> packageInfoProvider{
    "packageInfoProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<core::PackageInfo>(core::packageInfo()); }};

std::int64_t parseBuildNumber(const std::string& text)
{
    std::string_view digits(text);
    // from_chars accepts a minus but no plus, so "+12" is cut to "12". "12a" stops early and an
    // overflow sets ec; both throw.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
        throw core::FormatError("Invalid radix-10 number: \"" + text + "\"");
    }
    return v;
}

} // namespace qh::app

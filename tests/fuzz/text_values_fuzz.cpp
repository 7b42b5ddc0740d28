// Texts the service sends as values: server timestamps and semantic versions.
// What parses must print and parse again to the same value.

#include "core/date_time.h"
#include "core/semver.h"
#include "fuzz_input.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = qh::fuzz::text(data, size);
    using qh::core::DateTimeHelpers;
    qh::fuzz::refusedOrRead([&] {
        const auto instant = DateTimeHelpers::parse(input);
        if (DateTimeHelpers::parse(DateTimeHelpers::toIso8601(instant)) != instant) {
            std::abort();
        }
    });
    qh::fuzz::refusedOrRead([&] {
        const auto version = qh::core::SemVer::parse(input);
        if (!(qh::core::SemVer::parse(version.toString()) == version)) {
            std::abort();
        }
    });
    return 0;
}

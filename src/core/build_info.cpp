#include "core/build_info.h"

// The generated header holds the values; this unit makes the library non-empty
// until the rest of core arrives.
namespace qh::core::build {
static_assert(kBuildNumber > 0, "the build number is a positive integer");
} // namespace qh::core::build

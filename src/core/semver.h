#pragma once
// A version of exactly three integers, compared major, minor, patch.

#include "core/json.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qh::core {

struct SemVer {
    std::int64_t major = 0;
    std::int64_t minor = 0;
    std::int64_t patch = 0;

    // Throws FormatError("Invalid version string: <text>") unless the text has
    // exactly three dot-separated parts, and FormatError for a part that is not
    // a decimal integer.
    static SemVer parse(std::string_view text);

    std::string toString() const;
    int compareTo(const SemVer& other) const;

    friend bool operator==(const SemVer&, const SemVer&) = default;
    friend std::strong_ordering operator<=>(const SemVer&, const SemVer&) = default;
};

// The JSON converter of an optional version field: null <-> no version.
Json semVerToJson(const std::optional<SemVer>& v);
std::optional<SemVer> semVerFromJson(const Json& j);

} // namespace qh::core

// Combines the three numbers by exclusive or, so equal versions hash alike.
template <>
struct std::hash<qh::core::SemVer> {
    std::size_t operator()(const qh::core::SemVer& v) const noexcept
    {
        const std::hash<std::int64_t> h;
        return h(v.major) ^ h(v.minor) ^ h(v.patch);
    }
};

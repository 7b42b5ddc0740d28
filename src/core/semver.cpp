/*
 * Turns dotted text into three signed 64-bit numbers and back, and carries an optional version
 * through JSON as a string or null. Parsing splits at the dots, checks the number of parts and
 * then reads each part strictly, so a version comes back whole or an exception leaves. The JSON
 * reader relies on the same parser, so stored text meets the same rules as any other.
 */
#include "core/semver.h"

#include "core/errors.h"

#include <charconv>
#include <vector>

namespace qh::core {

namespace {

// Empty parts are kept: "1..3" gives "1", "" and "3", and empty text gives one empty part. The
// part count therefore is always one more than the number of dots.
std::vector<std::string_view> splitAtDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// A decimal integer with an optional sign, as the integer reader accepts it;
// anything else (a suffix such as "-beta", blanks, an empty part, an
// overflowing number) is refused rather than read in part.
std::int64_t parseDecimal(std::string_view part)
{
    std::string_view digits = part;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // The sign is stripped first and the rest read as unsigned, so a second sign as in "+-5" is
    // refused. It also leaves room for 2^63, the magnitude of the smallest int64, which is allowed
    // with a minus sign only.
    std::uint64_t magnitude = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, magnitude);
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (digits.empty() || ec != std::errc{} || ptr != end || magnitude > limit) {
        throw FormatError("Invalid radix-10 number: " + std::string(part));
    }
    if (negative) {
        // The magnitude 2^63 has no positive int64 counterpart to negate, so the smallest value is
        // returned directly.
        return magnitude == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

SemVer SemVer::parse(std::string_view text)
{
    const auto parts = splitAtDots(text);
    if (parts.size() != 3) {
        throw FormatError("Invalid version string: " + std::string(text));
    }
    SemVer v;
    v.major = parseDecimal(parts[0]);
    v.minor = parseDecimal(parts[1]);
    v.patch = parseDecimal(parts[2]);
    return v;
}

// Writes the numbers, not the text once parsed: "+1.02.3" comes back as "1.2.3".
std::string SemVer::toString() const
{
    return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
}

int SemVer::compareTo(const SemVer& other) const
{
    // The defaulted comparison goes field by field as numbers, so 1.10.0 is above 1.9.0.
    const auto order = *this <=> other;
    if (order < 0) {
        return -1;
    }
    return order > 0 ? 1 : 0;
}

Json semVerToJson(const std::optional<SemVer>& v)
{
    if (!v) {
        return nullptr;
    }
    return v->toString();
}

std::optional<SemVer> semVerFromJson(const Json& j)
{
    if (j.is_null()) {
        return std::nullopt;
    }
    if (!j.is_string()) {
        throw TypeError("A version must be a text or null, not " + std::string(j.type_name()));
    }
    return SemVer::parse(j.get_ref<const std::string&>());
}

} // namespace qh::core

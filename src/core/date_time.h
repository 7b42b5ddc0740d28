#pragma once
// Instants and the service's timestamp texts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qh::core {

// Every instant in records and logic: UTC, microsecond resolution.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

struct DateTimeHelpers {
    // Reads a service timestamp as a UTC instant of millisecond precision.
    // Fractions of any length are read and cut to milliseconds; an offset other
    // than UTC is applied. Throws FormatError for a text that is no timestamp.
    static Instant parse(std::string_view text);
    static std::optional<Instant> parseNullable(const std::optional<std::string>& text);

    // ISO 8601 in UTC: YYYY-MM-DDTHH:MM:SS.mmm, three more digits only when the
    // microseconds are not zero, then "Z". parse() reads it back to the same instant
    // (to the millisecond).
    static std::string toIso8601(Instant t);
};

} // namespace qh::core

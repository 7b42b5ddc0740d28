#pragma once
// A date-time read by the general ISO 8601 rules, which keep the text's own
// zone: a "Z" or a numeric offset gives UTC, no zone gives a local time. Two
// expiry fields of the service use this form instead of the service timestamp
// rule, and a local time must be written back without "Z" to survive the cache.

#include "core/date_time.h"

#include <string>
#include <string_view>

namespace qh::model {

struct IsoDateTime {
    // The UTC instant when `utc`; otherwise the local wall-clock reading, held
    // as if it were UTC so that it writes back exactly as it was read.
    core::Instant time{};
    bool utc = true;

    // Accepts YYYY-MM-DD, optionally followed by "T" or a blank and
    // HH[:MM[:SS[.fraction]]], optionally followed by "Z" or an offset
    // (+HH, +HHMM, +HH:MM). Fractions beyond microseconds are cut off.
    // Throws core::FormatError for any other text.
    static IsoDateTime parse(std::string_view text);

    // YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds are not
    // zero, and "Z" only for a UTC value.
    std::string toIso8601() const;

    // The instant it stands for; a local reading goes through the system zone
    // (with Qt: not in the build without it).
    core::Instant toInstant() const;

    friend bool operator==(const IsoDateTime&, const IsoDateTime&) = default;
};

} // namespace qh::model

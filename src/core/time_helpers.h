#pragma once
// The short display text of a date-time: relative within a day of now,
// "MMM d, h:mm a" (English, United States) beyond.

#include "core/date_time.h"

#include <cstdint>
#include <string>

class QDateTime;

namespace qh::core {

struct TimeHelpers {
    // `time` is formatted in its own fields (pass local time for display);
    // the distance to `now` is measured between the two instants. Exactly 24
    // hours still reads as a relative text.
    static std::string getDateTextFromDatetimeWithThreshold(const QDateTime& time, const QDateTime& now);

    // As above, against the current time.
    static std::string getDateTextFromDatetimeWithThreshold(const QDateTime& time);

    // For callers that hold an instant: shown in the machine's local time.
    static std::string getDateTextFromDatetimeWithThreshold(Instant time);

    // The relative text alone ("a moment ago", "5 hours from now"), from the
    // whole milliseconds that `now` lies after `time` (negative: ahead).
    static std::string relativeText(std::int64_t elapsedMs);

    // The phrase of a list column, without a threshold: "a moment ago" ...
    // "<n> days ago", "about a month ago", "<n> months ago", "about a year
    // ago", "<n> years ago" (n rounded to the nearest whole number). A time
    // ahead of now reads as "a moment ago".
    static std::string timeAgoText(std::int64_t elapsedMs);
};

} // namespace qh::core

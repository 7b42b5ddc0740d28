/*
 * Turns a date-time, or a span in milliseconds, into a short English text. The date overloads
 * funnel into one: an instant becomes a local date-time, the current time is supplied, and the
 * distance between the two picks either relativeText or an absolute date. timeAgoText stands
 * apart, with no threshold and steps that go on up to years.
 */
#include "core/time_helpers.h"

#include <algorithm>

#include <QDateTime>
#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace qh::core {

namespace {

constexpr std::int64_t kThresholdMs = 24LL * 60 * 60 * 1000;

std::string count(double value, const char* unit)
{
    // Halves go up: 44.5 minutes read as 45 minutes.
    return std::to_string(static_cast<std::int64_t>(std::floor(value + 0.5))) + ' ' + unit;
}

} // namespace

std::string TimeHelpers::relativeText(std::int64_t elapsedMs)
{
    // The sign picks only the ending and the size picks the phrase, so -7,200,000 gives "2 hours
    // from now".
    const bool ahead = elapsedMs < 0;
    const double seconds = static_cast<double>(ahead ? -elapsedMs : elapsedMs) / 1000.0;
    const double minutes = seconds / 60.0;
    const double hours = minutes / 60.0;

    std::string message;
    if (seconds < 45) {
        message = "a moment";
    } else if (seconds < 90) {
        message = "a minute";
    } else if (minutes < 45) {
        message = count(minutes, "minutes");
    } else if (minutes < 90) {
        message = "about an hour";
    } else if (hours < 24) {
        // Starts at 90 minutes, so the smallest count is 2 (1.5 rounds up); 23.6 hours reads as
        // "24 hours".
        message = count(hours, "hours");
    } else {
        // Callers reach this only at exactly 24 hours; farther times are absolute.
        message = "a day";
    }
    return message + (ahead ? " from now" : " ago");
}

std::string TimeHelpers::timeAgoText(std::int64_t elapsedMs)
{
    const double seconds = static_cast<double>(std::max<std::int64_t>(elapsedMs, 0)) / 1000.0;
    const double minutes = seconds / 60.0;
    const double hours = minutes / 60.0;
    const double days = hours / 24.0;
    std::string message;
    if (seconds < 45) {
        message = "a moment";
    } else if (seconds < 90) {
        message = "a minute";
    } else if (minutes < 45) {
        message = count(minutes, "minutes");
    } else if (minutes < 90) {
        message = "about an hour";
    } else if (hours < 24) {
        message = count(hours, "hours");
    } else if (hours < 48) {
        message = "a day";
    } else if (days < 30) {
        message = count(days, "days");
    } else if (days < 60) {
        message = "about a month";
    } else if (days < 365) {
        // Months count as 30 days and years as 365: 60 days give 2 months, 364 days give 12 (from
        // 12.13).
        message = count(days / 30.0, "months");
    } else if (days < 730) {
        message = "about a year";
    } else {
        message = count(days / 365.0, "years");
    }
    return message + " ago";
}

std::string TimeHelpers::getDateTextFromDatetimeWithThreshold(const QDateTime& time, const QDateTime& now)
{
    // Positive when `time` lies before `now`, which is the sign relativeText expects.
    const std::int64_t elapsedMs = time.msecsTo(now);
    if (std::llabs(elapsedMs) <= kThresholdMs) {
        return relativeText(elapsedMs);
    }
    // A fixed locale keeps month names and AM/PM independent of the machine's settings; it is
    // built once, on first use.
    static const QLocale usEnglish(QLocale::English, QLocale::UnitedStates);
    return usEnglish.toString(time, QStringLiteral("MMM d, h:mm AP")).toStdString();
}

std::string TimeHelpers::getDateTextFromDatetimeWithThreshold(const QDateTime& time)
{
    return getDateTextFromDatetimeWithThreshold(time, QDateTime::currentDateTime());
}

std::string TimeHelpers::getDateTextFromDatetimeWithThreshold(Instant time)
{
    // floor goes to the earlier millisecond before 1970 too, where a plain duration_cast would
    // round towards zero.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
    return getDateTextFromDatetimeWithThreshold(QDateTime::fromMSecsSinceEpoch(ms).toLocalTime());
}

} // namespace qh::core

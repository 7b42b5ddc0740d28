/*
 * Checks how a moment is put into words: relative phrases up to and including a day from a given
 * reference time, and a calendar date with a clock time beyond that. A second helper, which takes
 * only an elapsed time, has no such limit and goes on to days, months and years. The reference is
 * passed in, so results do not depend on the system clock.
 */
#include "core/time_helpers.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

using qh::core::TimeHelpers;

namespace {
const QDateTime kNow(QDate(2024, 3, 7), QTime(15, 5, 0), Qt::UTC);

// A positive value lies in the past and a negative one in the future, because it is subtracted
// from the reference.
std::string textFor(std::int64_t msAgo)
{
    return TimeHelpers::getDateTextFromDatetimeWithThreshold(kNow.addMSecs(-msAgo), kNow);
}

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
} // namespace

TEST(TimeHelpers, ReadsTimesWithinADayAsRelativeTexts)
{
    struct Case {
        std::int64_t msAgo;
        const char* expected;
    };
    // Rows sit on both sides of each switch. 90 s is 1.5 minutes and rounds up to 2; 44 min 30 s
    // rounds to 45 minutes, yet 45 min exactly is already "about an hour". In the same way 23 h 40
    // min rounds to 24 hours, while 24 h turns into a day.
    const Case cases[] = {
        {0, "a moment ago"},
        {30 * kSecond, "a moment ago"},
        {45 * kSecond - 1, "a moment ago"},
        {45 * kSecond, "a minute ago"},
        {90 * kSecond - 1, "a minute ago"},
        {90 * kSecond, "2 minutes ago"},
        {100 * kSecond, "2 minutes ago"},
        {44 * kMinute + 20 * kSecond, "44 minutes ago"},
        {44 * kMinute + 30 * kSecond, "45 minutes ago"},
        {44 * kMinute + 40 * kSecond, "45 minutes ago"},
        {45 * kMinute, "about an hour ago"},
        {50 * kMinute, "about an hour ago"},
        {90 * kMinute, "2 hours ago"},
        {5 * kHour + 29 * kMinute, "5 hours ago"},
        {5 * kHour + 30 * kMinute, "6 hours ago"},
        {23 * kHour + 40 * kMinute, "24 hours ago"},
        {24 * kHour, "a day ago"},
        {-10 * kMinute, "10 minutes from now"},
        {-30 * kSecond, "a moment from now"},
        {-5 * kHour, "5 hours from now"},
        {-24 * kHour, "a day from now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.msAgo);
        EXPECT_EQ(textFor(c.msAgo), c.expected);
    }
}

TEST(TimeHelpers, WritesTimesBeyondADayInUsEnglish)
{
    struct Case {
        QDateTime time;
        const char* expected;
    };
    // One second past the limit is enough for a date: 15:05:00 less 24 h and 1 s is 15:04:59 on
    // the day before, and the seconds are cut, not rounded. The last row is more than a day ahead
    // and is written like a past date.
    const Case cases[] = {
        {kNow.addMSecs(-(24 * kHour + kSecond)), "Mar 6, 3:04 PM"},
        {QDateTime(QDate(2024, 1, 2), QTime(0, 7), Qt::UTC), "Jan 2, 12:07 AM"},
        {QDateTime(QDate(2024, 12, 25), QTime(12, 0), Qt::UTC), "Dec 25, 12:00 PM"},
        {QDateTime(QDate(2024, 3, 9), QTime(9, 30), Qt::UTC), "Mar 9, 9:30 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TimeHelpers::getDateTextFromDatetimeWithThreshold(c.time, kNow), c.expected);
    }
}

TEST(TimeHelpers, FormatsTheFieldsOfTheTimeItIsGiven)
{
    // 15:05 UTC shown at +02:00: the caller converted, the helper formats as given.
    const QDateTime inOffset = QDateTime(QDate(2024, 3, 1), QTime(15, 5), Qt::UTC).toOffsetFromUtc(2 * 3600);
    // The clock fields read 17:05 at +02:00, hence 5:05 PM.
    EXPECT_EQ(TimeHelpers::getDateTextFromDatetimeWithThreshold(inOffset, kNow), "Mar 1, 5:05 PM");
    // The distance is between instants, whatever the fields say.
    EXPECT_EQ(TimeHelpers::getDateTextFromDatetimeWithThreshold(kNow.toOffsetFromUtc(-5 * 3600), kNow),
              "a moment ago");
}

TEST(TimeHelpers, ListColumnPhrasesHaveNoThreshold)
{
    constexpr std::int64_t s = 1000;
    constexpr std::int64_t day = 24 * 3600 * s;
    struct Case {
        std::int64_t elapsedMs;
        const char* expected;
    };
    // Minutes and hours are rounded, but days are cut: one second short of two days is still "a
    // day". Months count as 30 days and years as 365, so 364 days give 12 months and 1100 days
    // give 3 years. A negative elapsed time falls under "a moment ago" and gets no future wording.
    const Case cases[] = {
        {-5 * s, "a moment ago"},
        {44 * s, "a moment ago"},
        {45 * s, "a minute ago"},
        {89 * s, "a minute ago"},
        {90 * s, "2 minutes ago"},
        {(44 * 60 + 29) * s, "44 minutes ago"},
        {45 * 60 * s, "about an hour ago"},
        {90 * 60 * s, "2 hours ago"},
        {day - s, "24 hours ago"},
        {day, "a day ago"},
        {2 * day - s, "a day ago"},
        {2 * day, "2 days ago"},
        {29 * day, "29 days ago"},
        {30 * day, "about a month ago"},
        {59 * day, "about a month ago"},
        {60 * day, "2 months ago"},
        {364 * day, "12 months ago"},
        {365 * day, "about a year ago"},
        {729 * day, "about a year ago"},
        {730 * day, "2 years ago"},
        {1100 * day, "3 years ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        EXPECT_EQ(TimeHelpers::timeAgoText(c.elapsedMs), c.expected);
    }
}

/*
 * Checks the conversion between timestamp text and UTC instants in both directions. Parsing
 * applies the offset and keeps milliseconds only, while writing keeps microseconds when there are
 * any, so a round trip can lose the last three digits. Text that isn't a full timestamp must throw
 * FormatError, and the nullable form lets only an absent value through without parsing.
 */
#include "core/date_time.h"
#include "core/errors.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using qh::core::DateTimeHelpers;
using qh::core::FormatError;
using qh::core::Instant;

namespace {
// Builds the expected instant by plain calendar arithmetic, independent of the parser under test.
// The fields are summed without range checks, so callers must pass a real date and time.
Instant at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0, int us = 0)
{
    return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms) + microseconds(us);
}
} // namespace

TEST(DateTimeHelpers, ParsesServiceTimestampsToUtcMilliseconds)
{
    struct Case {
        const char* text;
        Instant expected;
    };
    // Fractions are cut, not rounded: .999999 gives 999 ms and .000001 gives 0. Short fractions
    // are scaled, so .1 means 100 ms. Text without an offset is read as UTC. An offset is
    // subtracted, so 10:20:30-05:30 becomes 15:50:30, and 01:00+02:00 on 1 January falls back into
    // the previous year.
    const Case cases[] = {
        {"2024-03-05T10:20:30.123456+00:00", at(2024, 3, 5, 10, 20, 30, 123)},
        {"2024-03-05T10:20:30.999999Z", at(2024, 3, 5, 10, 20, 30, 999)},
        {"2024-03-05T10:20:30Z", at(2024, 3, 5, 10, 20, 30)},
        {"2024-03-05T10:20:30+00:00", at(2024, 3, 5, 10, 20, 30)},
        {"2024-03-05T10:20:30", at(2024, 3, 5, 10, 20, 30)},
        {"2024-03-05T10:20:30.1Z", at(2024, 3, 5, 10, 20, 30, 100)},
        {"2024-03-05T10:20:30.12Z", at(2024, 3, 5, 10, 20, 30, 120)},
        {"2024-03-05T10:20:30.123", at(2024, 3, 5, 10, 20, 30, 123)},
        {"2024-03-05T10:20:30.000001Z", at(2024, 3, 5, 10, 20, 30)},
        {"2024-03-05T10:20:30.123456789-00:00", at(2024, 3, 5, 10, 20, 30, 123)},
        {"2024-03-05 10:20:30.5Z", at(2024, 3, 5, 10, 20, 30, 500)},
        // An offset other than UTC is applied: the clock time is local to it.
        {"2024-03-05T10:20:30.123+02:00", at(2024, 3, 5, 8, 20, 30, 123)},
        {"2024-03-05T10:20:30-05:30", at(2024, 3, 5, 15, 50, 30)},
        {"2024-03-05T10:20:30+0200", at(2024, 3, 5, 8, 20, 30)},
        {"2024-01-01T01:00:00+02:00", at(2023, 12, 31, 23, 0, 0)},
        {"2024-02-29T23:59:59.999999-01:00", at(2024, 3, 1, 0, 59, 59, 999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTimeHelpers::parse(c.text), c.expected);
    }
}

TEST(DateTimeHelpers, RefusesTextsThatAreNoTimestamp)
{
    // Many of these are one step from valid. 29 February fails for 2023 but is accepted above for
    // 2024, and a blank before or after the text is enough to refuse it.
    for (const char* text : {"", "garbage", "2024-03-05", "2024-03-05T10:20", "2024-03-05T10:20:30.",
                             "2024-03-05T10:20:30.12a", "2024-13-05T10:20:30Z", "2023-02-29T10:20:30Z",
                             "2024-03-05T24:00:00Z", "2024-03-05T10:60:30Z", "2024-03-05T10:20:61Z",
                             "2024-03-05T10:20:30+2", "2024-03-05T10:20:30+25:00", "2024-03-05T10:20:30Z ",
                             "2024-03-05T10:20:30ZZ", " 2024-03-05T10:20:30Z", "2024/03/05T10:20:30Z",
                             "2024-03-05X10:20:30Z", "24-03-05T10:20:30Z"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(DateTimeHelpers::parse(text), FormatError);
    }
}

TEST(DateTimeHelpers, ParseNullableKeepsNoTextAsNoValue)
{
    EXPECT_EQ(DateTimeHelpers::parseNullable(std::nullopt), std::nullopt);
    EXPECT_EQ(DateTimeHelpers::parseNullable(std::string("2024-03-05T10:20:30Z")), at(2024, 3, 5, 10, 20, 30));
    // Text that is present but malformed still throws; it isn't turned into no value.
    EXPECT_THROW(DateTimeHelpers::parseNullable(std::string("nope")), FormatError);
}

TEST(DateTimeHelpers, WritesIso8601AndReadsItBack)
{
    struct Case {
        Instant t;
        const char* text;
    };
    // The fraction has three digits when the microseconds below the millisecond are zero and six
    // otherwise, so 7 ms is written .007 and 1 µs is written .000001.
    const Case cases[] = {
        {at(2024, 3, 5, 10, 20, 30), "2024-03-05T10:20:30.000Z"},
        {at(2024, 3, 5, 10, 20, 30, 7), "2024-03-05T10:20:30.007Z"},
        {at(2024, 3, 5, 10, 20, 30, 123, 456), "2024-03-05T10:20:30.123456Z"},
        {at(2024, 3, 5, 10, 20, 30, 0, 1), "2024-03-05T10:20:30.000001Z"},
        {at(1970, 1, 1, 0, 0, 0), "1970-01-01T00:00:00.000Z"},
        {at(1969, 12, 31, 23, 59, 59, 999), "1969-12-31T23:59:59.999Z"},
        {at(1, 2, 3, 4, 5, 6, 78, 900), "0001-02-03T04:05:06.078900Z"},
        {at(9999, 12, 31, 23, 59, 59, 999, 999), "9999-12-31T23:59:59.999999Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTimeHelpers::toIso8601(c.t), c.text);
        // floor is needed for instants before 1970, whose count is negative. For the year 1 row,
        // .078900 must come back as .078; a cast that truncates toward zero would move it later,
        // to .079.
        EXPECT_EQ(DateTimeHelpers::parse(DateTimeHelpers::toIso8601(c.t)), floor<milliseconds>(c.t));
    }
    // Years of more than four digits are written whole.
    EXPECT_EQ(DateTimeHelpers::toIso8601(at(10000, 1, 1, 0, 0, 0, 0, 5)), "10000-01-01T00:00:00.000005Z");
}

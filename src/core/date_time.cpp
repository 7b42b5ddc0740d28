/*
 * Converts between timestamp texts and UTC instants. Parsing walks the text once with a cursor
 * that throws FormatError at the first character that doesn't fit, then checks the ranges of the
 * fields and applies the offset. Formatting splits an instant into day and time of day and writes
 * fixed-width fields. Parsing cuts to milliseconds while formatting keeps microseconds, so a round
 * trip can lose the last three digits.
 */
#include "core/date_time.h"

#include "core/errors.h"

#include <cstdio>

namespace qh::core {

namespace {

using namespace std::chrono;

// A cursor over the text, which it views without owning, so the text must outlive it. At the end
// peek() yields '\0', which is neither a digit nor a separator, so a text cut short fails like one
// with a wrong character.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) { }

    bool atEnd() const { return m_pos == m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

    bool accept(char c)
    {
        if (peek() != c) {
            return false;
        }
        ++m_pos;
        return true;
    }

    void expect(char c)
    {
        if (!accept(c)) {
            fail();
        }
    }

    // Exactly `count` decimal digits.
    int digits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = peek();
            if (c < '0' || c > '9') {
                fail();
            }
            value = value * 10 + (c - '0');
            ++m_pos;
        }
        return value;
    }

    bool nextIsDigit() const { return peek() >= '0' && peek() <= '9'; }

    [[noreturn]] void fail() const { throw FormatError("Invalid date format " + std::string(m_text)); }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

Instant DateTimeHelpers::parse(std::string_view text)
{
    Reader r(text);
    const int y = r.digits(4);
    r.expect('-');
    const int mo = r.digits(2);
    r.expect('-');
    const int d = r.digits(2);
    // Either separator is taken, so "2024-01-02T03:04:05" and "2024-01-02 03:04:05" give the same
    // instant.
    if (!r.accept('T') && !r.accept(' ')) {
        r.fail();
    }
    const int h = r.digits(2);
    r.expect(':');
    const int mi = r.digits(2);
    r.expect(':');
    const int s = r.digits(2);

    // The service writes six fractional digits; records keep milliseconds, so the
    // rest is cut off. Rounding would move 10:20:30.9999 into the next second.
    int millis = 0;
    if (r.accept('.')) {
        if (!r.nextIsDigit()) {
            r.fail();
        }
        // Each digit is weighted by its place: ".5" gives 500 and ".123456" gives 100 + 20 + 3.
        // From the fourth digit on the scale is 0, so further digits are consumed without effect
        // and cannot overflow.
        int scale = 100;
        while (r.nextIsDigit()) {
            millis += r.digits(1) * scale;
            scale /= 10;
        }
    }

    minutes offset{0};
    // A text with neither "Z" nor an offset is read as UTC, since the offset stays zero.
    if (!r.accept('Z') && (r.peek() == '+' || r.peek() == '-')) {
        const bool negative = r.peek() == '-';
        r.accept(r.peek());
        const int oh = r.digits(2);
        // The colon is optional: "+05:30" and "+0530" are both read as 330 minutes.
        r.accept(':');
        const int om = r.digits(2);
        if (oh > 23 || om > 59) {
            r.fail();
        }
        offset = hours(oh) + minutes(om);
        if (negative) {
            offset = -offset;
        }
    }
    if (!r.atEnd()) {
        r.fail();
    }

    // The digit reader checks only the form, so a date such as 30 February gets this far and is
    // refused by ok(). Second 60 is refused too.
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!date.ok() || h > 23 || mi > 59 || s > 59) {
        r.fail();
    }
    // The clock time is local to the offset, so UTC is that time minus the offset.
    const auto local = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + milliseconds(millis);
    // For example, 10:00 at +02:00 becomes 08:00 UTC, and 10:00 at -05:30 becomes 15:30 UTC.
    return time_point_cast<microseconds>(local - offset);
}

std::optional<Instant> DateTimeHelpers::parseNullable(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    return parse(*text);
}

std::string DateTimeHelpers::toIso8601(Instant t)
{
    // floor rounds towards the past, so the time of day is never negative, even before 1970: one
    // microsecond before the epoch gives 1969-12-31 and 23:59:59.999999.
    const auto dayStart = floor<days>(t);
    const year_month_day date{dayStart};
    const hh_mm_ss time{t - dayStart};
    const auto micros = time.subseconds().count();
    const int year = static_cast<int>(date.year());

    // Every record's JSON form writes its times: the digits are placed by
    // hand for the years a service sends, by snprintf for the others.
    if (year < 0 || year > 9999) {
        char buffer[64];
        const int n = std::snprintf(buffer,
                                    sizeof buffer,
                                    "%04d-%02u-%02uT%02d:%02d:%02d.%03d",
                                    year,
                                    static_cast<unsigned>(date.month()),
                                    static_cast<unsigned>(date.day()),
                                    static_cast<int>(time.hours().count()),
                                    static_cast<int>(time.minutes().count()),
                                    static_cast<int>(time.seconds().count()),
                                    static_cast<int>(micros / 1000));
        // Copied out here because the buffer is used again for the microseconds.
        std::string out(buffer, static_cast<std::size_t>(n));
        if (micros % 1000 != 0) {
            std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(micros % 1000));
            out += buffer;
        }
        out += 'Z';
        return out;
    }
    // "YYYY-MM-DDTHH:MM:SS.mmm" then "uuu" when the microseconds are not zero, then "Z".
    std::string out(micros % 1000 != 0 ? 27 : 24, '0');
    // Fills the field from its last digit backwards, which gives the leading zeros: 45 in width 3
    // becomes "045". A value wider than the field would lose its high digits.
    auto digits = [&out](std::size_t at, long long value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    digits(0, year, 4);
    out[4] = '-';
    digits(5, static_cast<unsigned>(date.month()), 2);
    out[7] = '-';
    digits(8, static_cast<unsigned>(date.day()), 2);
    out[10] = 'T';
    digits(11, time.hours().count(), 2);
    out[13] = ':';
    digits(14, time.minutes().count(), 2);
    out[16] = ':';
    digits(17, time.seconds().count(), 2);
    out[19] = '.';
    digits(20, micros / 1000, 3);
    if (micros % 1000 != 0) {
        digits(23, micros % 1000, 3);
    }
    out.back() = 'Z';
    return out;
}

} // namespace qh::core

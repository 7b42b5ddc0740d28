/*
 * Parses ISO 8601 text by one pattern, checks the ranges the pattern cannot, and shifts a value
 * with an offset to UTC. Writing drops the "Z" from a local value, so that it reads back as local.
 */
#include "model/iso_date_time.h"

#include "core/errors.h"

#include <charconv>
#include <cstdio>
#include <regex>

namespace qh::model {
namespace {

using namespace std::chrono;

// Reads base ten whatever the leading zeros: "08" gives 8.
int toInt(const std::string& s)
{
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

} // namespace

IsoDateTime IsoDateTime::parse(std::string_view text)
{
    // Compiled once, on first use. The zone sits inside the optional time group, so a date
    // followed directly by "Z" is refused.
    static const std::regex pattern(
        R"(^([+-]?\d{4,6})-(\d\d)-(\d\d)(?:[T ](\d\d)(?::(\d\d)(?::(\d\d)(?:[.,](\d+))?)?)?)"
        R"((?:(Z|z)|([+-])(\d\d)(?::?(\d\d))?)?)?$)");
    const std::string s(text);
    std::smatch m;
    auto fail = [&]() -> IsoDateTime { throw core::FormatError("Invalid date format " + s); };
    if (!std::regex_match(s, m, pattern)) {
        return fail();
    }
    const year_month_day date{year{toInt(m[1].str())}, month{static_cast<unsigned>(toInt(m[2].str()))},
                              day{static_cast<unsigned>(toInt(m[3].str()))}};
    const int hh = m[4].matched ? toInt(m[4].str()) : 0;
    const int mm = m[5].matched ? toInt(m[5].str()) : 0;
    const int ss = m[6].matched ? toInt(m[6].str()) : 0;
    // The calendar check refuses days such as 2023-02-29.
    if (!date.ok() || hh > 23 || mm > 59 || ss > 59) {
        return fail();
    }
    std::string fraction = m[7].matched ? m[7].str() : std::string();
    // Pads or cuts to six digits: "5" becomes 500000 microseconds, "1234567" becomes 123456.
    fraction.resize(6, '0');
    const int micros = toInt(fraction);

    IsoDateTime result;
    result.time = sys_days(date) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(micros);
    result.utc = m[8].matched || m[9].matched;
    if (m[9].matched) {
        const int offH = toInt(m[10].str());
        const int offM = m[11].matched ? toInt(m[11].str()) : 0;
        if (offH > 23 || offM > 59) {
            return fail();
        }
        const auto offset = hours(offH) + minutes(offM);
        // The offset is undone, hence the reversed sign: 10:00+02:00 becomes 08:00 UTC.
        result.time += m[9].str() == "-" ? offset : -offset;
    }
    return result;
}

std::string IsoDateTime::toIso8601() const
{
    std::string text = core::DateTimeHelpers::toIso8601(time);
    if (!utc && !text.empty() && text.back() == 'Z') {
        text.pop_back();
    }
    return text;
}

} // namespace qh::model

#pragma once
// The pieces of the states' text forms: "<name>: <value>" fields, a missing
// value as "null", a fraction always with a decimal point, a time as its ISO
// text.

#include "core/date_time.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace qh::upload::text_form {

inline std::string value(const std::string& s)
{
    return s;
}
inline std::string value(bool b)
{
    return b ? "true" : "false";
}
inline std::string value(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    std::string s(buf);
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}
inline std::string value(std::int64_t v)
{
    return std::to_string(v);
}
inline std::string value(core::Instant t)
{
    return core::DateTimeHelpers::toIso8601(t);
}
inline std::string value(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        out += (i ? ", " : "") + list[i];
    }
    return out + "]";
}
template <typename T>
requires requires(const T& t)
{
    t.toString();
}
std::string value(const T& t)
{
    return t.toString();
}
template <typename T>
std::string value(const std::optional<T>& v)
{
    return v ? value(*v) : std::string("null");
}

// "name: value"
template <typename T>
std::string field(const char* name, const T& v)
{
    return std::string(name) + ": " + value(v);
}

} // namespace qh::upload::text_form

/*
 * Turns a JSON value into its unquoted text by recursion, and counts how many UTF-16 units a UTF-8
 * text would take. Both functions keep no state; mapText only supplies the string that append
 * fills on its way down the value.
 */
#include "app/services/map_text.h"

namespace qh::app {

namespace {

// Strings go in raw at every depth, so the result cannot be parsed back: {"a": "x, b: y"} becomes
// {a: x, b: y}.
void append(std::string& out, const core::Json& v)
{
    switch (v.type()) {
    case core::Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v.items()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            out += key;
            out += ": ";
            append(out, item);
        }
        out += '}';
        break;
    }
    case core::Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append(out, item);
        }
        out += ']';
        break;
    }
    case core::Json::value_t::string:
        out += v.get_ref<const std::string&>();
        break;
    default:
        out += v.dump();
        break;
    }
}

} // namespace

std::string mapText(const core::Json& value)
{
    std::string out;
    append(out, value);
    return out;
}

// Counts lead bytes only and expects valid UTF-8. A letter of one byte, one of two and an emoji of
// four give 1 + 1 + 2 = 4 units.
std::size_t utf16Length(const std::string& utf8)
{
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) == 0x80) {
            continue; // continuation byte
        }
        // A four-byte sequence is a surrogate pair in UTF-16.
        units += (c >= 0xF0) ? 2 : 1;
    }
    return units;
}

} // namespace qh::app

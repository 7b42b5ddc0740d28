// The colour and number forms of core/text.h, which need no Qt (the text
// cleaning and case rules, in text.cpp, go through Qt's Unicode tables).
#include "core/text.h"

#include "core/errors.h"

#include <cstdio>

namespace qh::core::text {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::uint32_t fromHexString(std::string_view text)
{
    if (text.empty()) {
        throw FormatError("Invalid colour: empty text");
    }
    // "ff" goes in front so that six digits read as opaque; with eight digits it
    // falls outside the 32 bits and the text's own alpha stays.
    const std::string digits = "ff" + std::string(text.substr(1));
    if (digits.size() > 16) {
        throw FormatError("Invalid colour: " + std::string(text));
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) {
            throw FormatError("Invalid colour: " + std::string(text));
        }
        value = (value << 4) | static_cast<std::uint64_t>(d);
    }
    return static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
}

std::string colorToHex(std::uint32_t argb)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "#%06X", argb & 0x00FFFFFFu);
    return buffer;
}

std::string toCreditsString(std::int64_t amount)
{
    const bool negative = amount < 0;
    // Through unsigned, so that the smallest 64-bit number keeps its digits.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(amount) : static_cast<std::uint64_t>(amount);
    std::string digits = std::to_string(magnitude);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return negative ? '-' + out : out;
}

} // namespace qh::core::text

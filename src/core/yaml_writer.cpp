/*
 * Builds YAML text by walking a JSON value recursively into one growing string. A map or list
 * opens with a line break and indents its entries by two spaces per level; each value then nests
 * further, is quoted or is dumped as JSON, depending on its type. The public entry starts at level
 * 0 and trims the blank ends this layout leaves.
 */
#include "core/yaml_writer.h"

#include <cstdio>

namespace qh::core {

namespace {

void appendEscape(std::string& out, unsigned codePoint)
{
    char buffer[12];
    if (codePoint <= 0xFF) {
        std::snprintf(buffer, sizeof buffer, "\\x%02X", codePoint);
    } else {
        std::snprintf(buffer, sizeof buffer, "\\u%04X", codePoint);
    }
    out += buffer;
}

// Length of the UTF-8 sequence at `i` and its code point, or 0 when the bytes
// there are no well-formed sequence (those are copied through byte by byte).
std::size_t decodeUtf8(const std::string& s, std::size_t i, unsigned& codePoint)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned lead = byte(i);
    std::size_t length = 0;
    // Leads 0xC0 and 0xC1 could only begin overlong forms, and leads above 0xF4 would pass
    // U+10FFFF, so neither starts a sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds its low six bits: for C3 A9 the lead leaves 3, and 3 * 64 +
        // 0x29 gives 0xE9.
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

// Inside double quotes YAML reads escapes, and a raw line break would fold the
// text or end it; every character that could change how the line is read is
// written as its escape. Everything else (non-ASCII letters included) stays.
void appendQuoted(std::string& out, const std::string& text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            unsigned codePoint = 0;
            const std::size_t length = decodeUtf8(text, i, codePoint);
            if (length == 0) {
                out += c;
                ++i;
                continue;
            }
            // NEL goes as \x85: some readers turn "\N" into a lone 0x85 byte.
            if (codePoint == 0x2028) {
                out += "\\L";
            } else if (codePoint == 0x2029) {
                out += "\\P";
            } else if (codePoint < 0xA0 || codePoint == 0xFEFF) {
                // The C1 controls and the byte order mark are invisible in the text, so they are
                // written as escapes.
                appendEscape(out, codePoint);
            } else {
                out.append(text, i, length);
            }
            i += length;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '\x1B': out += "\\e"; break;
        default:
            if (u < 0x20 || u == 0x7F) {
                appendEscape(out, u);
            } else {
                out += c;
            }
        }
        ++i;
    }
    out += '"';
}

// Declared ahead because maps and lists write their values through it and it calls them back for
// nested ones.
void writeValue(std::string& out, const Json& value, int level);

void writeMap(std::string& out, const Json& map, int level)
{
    // Ends the line of the parent's key or dash. {"a":{"b":1}} gives a break, "a: ", a break, "
    // b: 1" and two breaks, one from each level; the outermost breaks are trimmed at the end.
    out += '\n';
    for (const auto& [key, value] : map.items()) {
        out.append(static_cast<std::size_t>(2 * level), ' ');
        out += key;
        out += ": ";
        writeValue(out, value, level + 1);
        out += '\n';
    }
}

void writeList(std::string& out, const Json& list, int level)
{
    out += '\n';
    for (const auto& item : list) {
        out.append(static_cast<std::size_t>(2 * level), ' ');
        out += "- ";
        writeValue(out, item, level + 1);
        out += '\n';
    }
}

void writeValue(std::string& out, const Json& value, int level)
{
    if (value.is_object()) {
        writeMap(out, value, level);
    } else if (value.is_array()) {
        writeList(out, value, level);
    } else if (value.is_string()) {
        appendQuoted(out, value.get_ref<const std::string&>());
    } else {
        out += value.dump();
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f';
}

} // namespace

std::string YamlWriter::write(const Json& map) const
{
    std::string out;
    if (map.is_object()) {
        writeMap(out, map, 0);
    } else {
        writeValue(out, map, 0);
    }
    std::size_t begin = 0;
    std::size_t end = out.size();
    while (begin < end && isBlank(out[begin])) {
        ++begin;
    }
    // A text value ends in its closing quote, so this cannot cut blanks that belong to it.
    while (end > begin && isBlank(out[end - 1])) {
        --end;
    }
    return out.substr(begin, end - begin);
}

} // namespace qh::core

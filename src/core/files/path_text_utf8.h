#pragma once
// The part of the path seam (core/files/path_text.h) that needs no Qt, for the
// layers built without it (the diff engine and its command-line tools).
//
// A path's text is UTF-8 everywhere outside the file system. The native form
// is UTF-8 bytes on POSIX and UTF-16 on Windows, where std::filesystem's narrow
// forms (a path made from std::string, path.string()) use the ANSI code page
// or map bytes one to one, and so name other files for any letter outside
// ASCII. Invalid sequences (a lone surrogate in a Windows name, a stray byte
// in a POSIX one) become U+FFFD, as Qt's conversions make them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qh::core {

namespace path_text_detail {

inline constexpr char32_t kReplacement = 0xFFFD;

inline void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the UTF-8 sequence at s[i], moving i past it. A sequence
// that is cut short, overlong, a surrogate or beyond U+10FFFF gives one
// U+FFFD for its longest valid beginning (at least its first byte), as the
// Unicode standard recommends and Qt does.
inline char32_t nextUtf8(std::string_view s, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) {
        return lead;
    }
    int more = 0;
    char32_t c = 0;
    // The range the first continuation byte must be in.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        c = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // not overlong
        high = lead == 0xED ? 0x9F : 0xBF; // not a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        c = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;  // not overlong
        high = lead == 0xF4 ? 0x8F : 0xBF; // not past U+10FFFF
    } else {
        return kReplacement;
    }
    for (int k = 0; k < more; ++k) {
        if (i >= s.size()) {
            return kReplacement;
        }
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < (k == 0 ? low : 0x80) || b > (k == 0 ? high : 0xBF)) {
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
        ++i;
    }
    return c;
}

} // namespace path_text_detail

// UTF-16 text (Windows' wide strings) as UTF-8.
template <typename Char16>
std::string utf8FromUtf16(std::basic_string_view<Char16> s)
{
    static_assert(sizeof(Char16) == 2, "UTF-16 code units");
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = static_cast<std::uint16_t>(s[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size()) {
            const char32_t low = static_cast<std::uint16_t>(s[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = path_text_detail::kReplacement;
        }
        path_text_detail::appendUtf8(out, c);
    }
    return out;
}

// UTF-8 text as UTF-16.
template <typename Char16 = char16_t>
std::basic_string<Char16> utf16FromUtf8(std::string_view s)
{
    static_assert(sizeof(Char16) == 2, "UTF-16 code units");
    std::basic_string<Char16> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = path_text_detail::nextUtf8(s, i);
        if (c >= 0x10000) {
            out += static_cast<Char16>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<Char16>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<Char16>(c);
        }
    }
    return out;
}

// UTF-8 text with every invalid sequence replaced by U+FFFD.
inline std::string validUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        path_text_detail::appendUtf8(out, path_text_detail::nextUtf8(s, i));
    }
    return out;
}

// UTF-8 text of a path, for records, messages, JSON and argument vectors.
inline std::string toUtf8(const std::filesystem::path& p)
{
#ifdef _WIN32
    return utf8FromUtf16(std::wstring_view(p.native()));
#else
    return validUtf8(p.native());
#endif
}

// UTF-8 text of a path with '/' between its parts on every system, for
// names that leave the machine (Blender's "//" relative paths, archive entries).
inline std::string toGenericUtf8(const std::filesystem::path& p)
{
#ifdef _WIN32
    return utf8FromUtf16(std::wstring_view(p.generic_wstring()));
#else
    return validUtf8(p.native());
#endif
}

// The path a UTF-8 text names.
inline std::filesystem::path pathFromUtf8(std::string_view s)
{
#ifdef _WIN32
    return std::filesystem::path(utf16FromUtf8<wchar_t>(s));
#else
    return std::filesystem::path(validUtf8(s));
#endif
}

// The path with UTF-8 text appended to its last part: a file's companions
// and copies ("db.sqlite-wal", "box.sqlite.corrupt-...").
inline std::filesystem::path withSuffix(std::filesystem::path p, std::string_view suffix)
{
    p += pathFromUtf8(suffix);
    return p;
}

// The name to hand a C library that takes file names as UTF-8 on Windows and
// as the file system's bytes elsewhere (SQLite's open): UTF-8 on Windows, the
// bytes unchanged on POSIX, where a name that is not valid UTF-8 still names
// its file.
inline std::string fileApiName(const std::filesystem::path& p)
{
#ifdef _WIN32
    return utf8FromUtf16(std::wstring_view(p.native()));
#else
    return p.native();
#endif
}

} // namespace qh::core

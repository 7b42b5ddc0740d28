#pragma once
// The names Windows treats apart, in the part without Qt: the characters it
// refuses in a file name, the device names it keeps for itself (in every
// folder, with any extension) and the trailing dots and blanks it drops. The
// file-name sanitiser applies these rules to names it makes; the archive
// extractor skips an entry that breaks them, on every OS, so an archive
// unpacks alike on Linux and Windows.

#include "core/files/path_text_utf8.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace qh::core {

// Why Windows would not keep one path component as it is written.
enum class WindowsNameFault {
    none,
    streamColon,        // "a:b" names the stream "b" of the file "a"
    reservedCharacter,  // < > " | ? * and the separators \ /
    controlCharacter,   // U+0000..U+001F
    deviceName,         // CON, PRN, AUX, NUL, COM1..9, LPT1..9, any case, any extension
    trailingDotOrBlank, // Windows drops them, so the file would get another name
};

// The characters a Windows file name cannot hold: < > : " | ? * \ / and
// U+0000..U+001F.
inline bool isReservedNameCharacter(char32_t c)
{
    switch (c) {
    case U'<':
    case U'>':
    case U':':
    case U'"':
    case U'|':
    case U'?':
    case U'*':
    case U'\\':
    case U'/':
        return true;
    default:
        return c < 0x20;
    }
}

// Whether a name (UTF-8) opens a device on Windows: its part before the first
// dot, without the dots and blanks that end it ("nul .txt" is the device too),
// is CON, PRN, AUX, NUL, COM1..COM9 or LPT1..LPT9 in any case, or COM or LPT
// with a superscript 1, 2 or 3 (which Windows counts as digits). "CONSOLE"
// and "COM10" are plain names.
inline bool isWindowsDeviceName(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && (stem.back() == '.' || stem.back() == ' ')) {
        stem.remove_suffix(1);
    }
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    auto is = [&](std::string_view text, std::string_view word) {
        if (text.size() != word.size()) {
            return false;
        }
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (upper(text[i]) != word[i]) {
                return false;
            }
        }
        return true;
    };
    if (is(stem, "CON") || is(stem, "PRN") || is(stem, "AUX") || is(stem, "NUL")) {
        return true;
    }
    if (stem.size() < 4 || !(is(stem.substr(0, 3), "COM") || is(stem.substr(0, 3), "LPT"))) {
        return false;
    }
    const std::string_view number = stem.substr(3);
    if (number.size() == 1) {
        return number[0] >= '1' && number[0] <= '9';
    }
    // U+00B9, U+00B2, U+00B3 in UTF-8.
    static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
    for (std::string_view s : kSuperscripts) {
        if (number == s) {
            return true;
        }
    }
    return false;
}

// The fault of one path component (UTF-8, no separator steps): that of its
// first character Windows refuses, else a device name, else a trailing dot or
// blank. An empty component has none (it is no step at all).
inline WindowsNameFault windowsNameFault(std::string_view component)
{
    for (std::size_t i = 0; i < component.size();) {
        const char32_t c = path_text_detail::nextUtf8(component, i);
        if (c == U':') {
            return WindowsNameFault::streamColon;
        }
        if (c < 0x20) {
            return WindowsNameFault::controlCharacter;
        }
        if (isReservedNameCharacter(c)) {
            return WindowsNameFault::reservedCharacter;
        }
    }
    if (isWindowsDeviceName(component)) {
        return WindowsNameFault::deviceName;
    }
    if (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        return WindowsNameFault::trailingDotOrBlank;
    }
    return WindowsNameFault::none;
}

// The fault in words, for a warning: "names an alternate data stream", ...
inline std::string_view describeWindowsNameFault(WindowsNameFault fault)
{
    switch (fault) {
    case WindowsNameFault::none:
        return "is a valid name";
    case WindowsNameFault::streamColon:
        return "names an alternate data stream";
    case WindowsNameFault::reservedCharacter:
        return "holds a character Windows refuses in a name";
    case WindowsNameFault::controlCharacter:
        return "holds a control character";
    case WindowsNameFault::deviceName:
        return "is a Windows device name";
    case WindowsNameFault::trailingDotOrBlank:
        return "ends in a dot or a blank";
    }
    return "is not a valid name";
}

} // namespace qh::core

#pragma once
// Text, number and colour formatting shared by the views. The colour and
// number forms (text_numbers.cpp) need no Qt; the other two use its Unicode
// rules (text.cpp) and are not in the build without Qt.

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::core::text {

// Cleans a failed job's error text (a Python trace from the renderer) for
// display: drops file and line references, import lines, error and exception
// lines, known noise and carets, collapses blank lines and trims.
std::string toStackTraceSanitized(std::string_view text);

// "#RRGGBB" (opaque) or "#AARRGGBB" to an ARGB value; FormatError when what
// follows the first character is not hexadecimal.
std::uint32_t fromHexString(std::string_view text);

// "#RRGGBB" in upper case; the alpha is not written.
std::string colorToHex(std::uint32_t argb);

// The first character upper-cased (it may become two, as "ß" does), the rest as is.
std::string capitalize(std::string_view text);

// The amount with English (United States) digit grouping: 1234567 -> "1,234,567".
std::string toCreditsString(std::int64_t amount);

} // namespace qh::core::text

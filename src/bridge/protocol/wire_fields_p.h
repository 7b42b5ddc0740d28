#pragma once
// Helpers shared by the bridge's records: strict field reads that name the
// record and key of a failure, and the text forms of logs and replies.

#include "core/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::bridge::protocol::detail {

// Each read throws core::TypeError "<record>.<key>: <what>" for a missing or
// ill-typed value.
const core::Json& requireObject(const core::Json& object, std::string_view record, std::string_view key);
std::string requireString(const core::Json& object, std::string_view record, std::string_view key);
// Any JSON number, its integer part (toward zero); a value outside the 64-bit
// range is refused rather than converted.
std::int64_t requireTruncatedInteger(const core::Json& object, std::string_view record, std::string_view key);
void requireObjectValue(const core::Json& value, std::string_view record);

// Throws core::FormatError "<record>.<key>: Invalid union type "<value>"!".
[[noreturn]] void throwUnionMismatch(const core::Json& object, std::string_view record, std::string_view key);
// The text under `key` when it is one, else nothing.
std::optional<std::string> unionKey(const core::Json& object, std::string_view key);

// A real as the wire and the logs show it: with a decimal point (1.0).
std::string realText(double value);
inline std::string boolText(bool value)
{
    return value ? "true" : "false";
}
inline std::string optionalText(const std::optional<std::string>& value)
{
    return value ? *value : "null";
}

// "Record(a: 1, b: x)": fields in the order they are added.
class TextForm {
public:
    explicit TextForm(std::string_view name) : m_text(name) { m_text += '('; }
    TextForm& field(std::string_view name, const std::string& value);
    std::string str() const { return m_text + ')'; }

private:
    std::string m_text;
    bool m_first = true;
};

template <typename T, typename F>
std::string listText(const std::vector<T>& items, F&& text)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += text(items[i]);
    }
    return out + "]";
}

} // namespace qh::bridge::protocol::detail

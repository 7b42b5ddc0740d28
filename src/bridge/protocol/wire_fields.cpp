/*
 * Reads typed values out of JSON objects and builds the texts for logs and errors. The keyed
 * require functions first go through require, which refuses an absent or null value, and then
 * check the type, so a failure names its record and key. Unions take two steps: unionKey hands
 * over the text, and a caller that does not recognise it calls throwUnionMismatch.
 */
#include "bridge/protocol/wire_fields_p.h"

#include "core/errors.h"

#include <cmath>
#include <limits>

namespace qh::bridge::protocol::detail {

namespace {

std::string path(std::string_view record, std::string_view key)
{
    return std::string(record) + "." + std::string(key);
}

// The returned reference points into `object` and is valid only while that object lives unchanged.
const core::Json& require(const core::Json& object, std::string_view record, std::string_view key)
{
    const auto it = object.find(key);
    // The end test must come first, since the end iterator cannot be dereferenced. An explicit
    // null counts as missing.
    if (it == object.end() || it->is_null()) {
        throw core::TypeError(path(record, key) + ": missing");
    }
    return *it;
}

} // namespace

const core::Json& requireObject(const core::Json& object, std::string_view record, std::string_view key)
{
    const auto& value = require(object, record, key);
    if (!value.is_object()) {
        throw core::TypeError(path(record, key) + ": expected an object, got " + value.dump());
    }
    return value;
}

std::string requireString(const core::Json& object, std::string_view record, std::string_view key)
{
    const auto& value = require(object, record, key);
    if (!value.is_string()) {
        throw core::TypeError(path(record, key) + ": expected a text, got " + value.dump());
    }
    return value.get<std::string>();
}

std::int64_t requireTruncatedInteger(const core::Json& object, std::string_view record, std::string_view key)
{
    const auto& value = require(object, record, key);
    // Unsigned values also count as integers, so they are excluded here and get the range check
    // below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        // 9223372036854775807 passes; one more falls through to the range error at the end.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(u);
        }
    } else if (value.is_number_float()) {
        // Truncating before the range check turns 2.9 into 2 and -2.9 into -2. The check has to
        // precede the cast, because converting a double outside the range is undefined behaviour.
        const double t = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it is out of range.
        if (std::isfinite(t) && t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
            return static_cast<std::int64_t>(t);
        }
    } else {
        throw core::TypeError(path(record, key) + ": expected a number, got " + value.dump());
    }
    throw core::TypeError(path(record, key) + ": number out of range: " + value.dump());
}

void requireObjectValue(const core::Json& value, std::string_view record)
{
    if (!value.is_object()) {
        throw core::TypeError(std::string(record) + ": expected an object, got " + value.dump());
    }
}

std::optional<std::string> unionKey(const core::Json& object, std::string_view key)
{
    const auto it = object.find(key);
    // A missing key and a value of another type look the same to the caller; throwUnionMismatch
    // shows which it was.
    if (it == object.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

void throwUnionMismatch(const core::Json& object, std::string_view record, std::string_view key)
{
    const auto it = object.find(key);
    std::string shown = "null";
    if (it != object.end()) {
        // A text is shown without its JSON quotes because the message adds its own.
        shown = it->is_string() ? it->get<std::string>() : it->dump();
    }
    throw core::FormatError(path(record, key) + ": Invalid union type \"" + shown + "\"!");
}

std::string realText(double value)
{
    // The JSON writer prints the shortest text that reads back, with ".0"
    // added to whole numbers: the form the wire uses.
    return core::Json(value).dump();
}

// The closing parenthesis is left to str(), so fields can still be added after a text was taken.
// The value goes in unescaped.
TextForm& TextForm::field(std::string_view name, const std::string& value)
{
    if (!m_first) {
        m_text += ", ";
    }
    m_first = false;
    m_text += name;
    m_text += ": ";
    m_text += value;
    return *this;
}

} // namespace qh::bridge::protocol::detail

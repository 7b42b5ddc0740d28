/*
 * Gives the event records typed access to the fields of one JSON object and throws at the first
 * that does not fit. Required getters look their key up through value(), while nullableString does
 * its own lookup to let null and absent keys pass. Records inside records, single or in a list, go
 * through nested(), which puts the outer name and key before an inner failure.
 */
#pragma once
// Strict reading of the event records' fields, private to the event records.
// A key that is missing, null (unless the field allows it) or of another JSON
// type fails with a TypeError naming the record and the key
// ("TakeDeltaUpdate.result_diff: expected object"); a nested record's own
// failure is prefixed the same way.

#include "core/date_time.h"
#include "core/errors.h"
#include "core/json.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::backend::events::detail {

using core::Json;

struct Reader {
    // Both members only refer to data held elsewhere, so the JSON and the name must outlive the
    // Reader.
    const Json& object;
    std::string_view recordName;

    [[noreturn]] void fail(std::string_view key, std::string_view what) const
    {
        throw core::TypeError(std::string(recordName) + "." + std::string(key) + ": " + std::string(what));
    }

    const Json& value(std::string_view key) const
    {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            fail(key, "missing");
        }
        return *it;
    }

    std::int64_t integer(std::string_view key) const
    {
        const Json& v = value(key);
        if (v.is_number_integer()) {
            // Without this check a large unsigned value would wrap: 9223372036854775808 would come
            // out negative.
            if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
                fail(key, "number out of range");
            }
            return v.get<std::int64_t>();
        }
        if (!v.is_number()) {
            fail(key, "expected number");
        }
        const double d = v.get<double>();
        // The bounds are 2^63 and -2^63, both exact as doubles. INT64_MAX is not and would round
        // up to 2^63, hence >= on the upper side. Casting a value outside them would be undefined
        // behaviour.
        if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
            fail(key, "number out of range");
        }
        // The fraction is dropped towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(std::trunc(d));
    }

    std::string string(std::string_view key) const
    {
        const Json& v = value(key);
        if (!v.is_string()) {
            fail(key, "expected string");
        }
        return v.get<std::string>();
    }

    std::optional<std::string> nullableString(std::string_view key) const
    {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            return std::nullopt;
        }
        if (!it->is_string()) {
            fail(key, "expected string");
        }
        return it->get<std::string>();
    }

    bool boolean(std::string_view key) const
    {
        const Json& v = value(key);
        if (!v.is_boolean()) {
            fail(key, "expected boolean");
        }
        return v.get<bool>();
    }

    Json map(std::string_view key) const
    {
        const Json& v = value(key);
        if (!v.is_object()) {
            fail(key, "expected object");
        }
        return v;
    }

    // A missing key or a non-string is a TypeError from string(); text that does not parse stays a
    // FormatError, with the record and key put in front.
    core::Instant instant(std::string_view key) const
    {
        const std::string text = string(key);
        try {
            return core::DateTimeHelpers::parse(text);
        } catch (const core::FormatError& e) {
            throw core::FormatError(std::string(recordName) + "." + std::string(key) + ": " + e.what());
        }
    }

    template <class R>
    R nested(std::string_view key, const Json& v) const
    {
        if (!v.is_object()) {
            fail(key, "expected object");
        }
        // Each level adds its own prefix and keeps the exception type, so a failure inside a list
        // can read "Outer.items[2]: Inner.id: missing".
        try {
            return R::fromJson(v);
        } catch (const core::TypeError& e) {
            throw core::TypeError(std::string(recordName) + "." + std::string(key) + ": " + e.what());
        } catch (const core::FormatError& e) {
            throw core::FormatError(std::string(recordName) + "." + std::string(key) + ": " + e.what());
        }
    }

    template <class R>
    R record(std::string_view key) const
    {
        return nested<R>(key, value(key));
    }

    template <class R>
    std::vector<R> list(std::string_view key) const
    {
        const Json& v = value(key);
        if (!v.is_array()) {
            fail(key, "expected array");
        }
        std::vector<R> out;
        out.reserve(v.size());
        std::size_t i = 0;
        for (const auto& element : v) {
            // The index becomes part of the key, so the message names the failing element. A null
            // element fails with "expected object", and one bad element fails the whole list.
            out.push_back(nested<R>(std::string(key) + "[" + std::to_string(i++) + "]", element));
        }
        return out;
    }

    // Meant to run before the getters: find() on a JSON value that is no object finds nothing, so
    // a required field would be reported as "missing" instead.
    void requireObject() const
    {
        if (!object.is_object()) {
            throw core::TypeError(std::string(recordName) + ": expected object");
        }
    }
};

} // namespace qh::backend::events::detail

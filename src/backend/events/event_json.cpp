/*
 * Compares, hashes and prints JSON values by walking them recursively. Equality and hash follow
 * one set of rules, so a change to one must be matched in the other: values that compare equal
 * have to hash equal, or hash containers lose entries. The text form is a redacted dump and takes
 * no part in either.
 */
#include "backend/events/event_json.h"

#include "core/redact.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <vector>

namespace qh::backend::events {

bool jsonContentEquals(const core::Json& a, const core::Json& b)
{
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (auto it = a.begin(); it != a.end(); ++it) {
            // With equal sizes, finding each key of a in b is enough; b then has no room for an
            // extra one.
            const auto other = b.find(it.key());
            if (other == b.end() || !jsonContentEquals(it.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!jsonContentEquals(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    // Scalars and mixed kinds land here; an object against an array is simply unequal.
    return a == b;
}

std::size_t jsonContentHash(const core::Json& value)
{
    std::size_t seed = static_cast<std::size_t>(value.type());
    if (value.is_object()) {
        std::vector<std::string_view> keys;
        keys.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) {
            keys.push_back(it.key());
        }
        // {b: 1, a: 2} and {a: 2, b: 1} both feed a first, then b.
        std::sort(keys.begin(), keys.end());
        for (const auto key : keys) {
            hashCombine(seed, std::hash<std::string_view>{}(key));
            hashCombine(seed, jsonContentHash(value.at(std::string(key))));
        }
    } else if (value.is_array()) {
        for (const auto& element : value) {
            hashCombine(seed, jsonContentHash(element));
        }
    } else if (value.is_number()) {
        // 12 and 12.0 are equal, so both hash as the double.
        seed = std::hash<double>{}(value.get<double>());
    } else {
        hashCombine(seed, std::hash<std::string>{}(value.dump()));
    }
    return seed;
}

std::string jsonText(const core::Json& value)
{
    return core::redactSecrets(value.dump());
}

} // namespace qh::backend::events

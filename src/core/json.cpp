#include "core/json.h"

namespace qh::core {

Json deepMerge(const Json& base, const Json& diff)
{
    // A diff that is no object replaces the base as a whole; so does a base that
    // is none. Only two objects merge.
    if (!base.is_object() || !diff.is_object()) {
        return diff;
    }
    Json result = base;
    for (const auto& [key, value] : diff.items()) {
        const auto existing = result.find(key);
        if (existing != result.end() && existing->is_object() && value.is_object()) {
            *existing = deepMerge(*existing, value);
        } else {
            // operator[] keeps an existing key in its place and appends a new one.
            result[key] = value;
        }
    }
    return result;
}

} // namespace qh::core

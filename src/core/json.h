#pragma once
// JSON everywhere in the app is nlohmann's ordered_json: key order and reals
// such as 1.0 are part of the wire, cache and preference formats.

#include <nlohmann/json.hpp>

namespace qh::core {

using Json = nlohmann::ordered_json;

// Merges a delta update's result diff into cached JSON. Objects merge key by
// key, recursively; every other value of the diff (lists and null included)
// replaces the base's value. Existing keys keep their place, new keys follow.
// Neither argument is changed.
Json deepMerge(const Json& base, const Json& diff);

} // namespace qh::core

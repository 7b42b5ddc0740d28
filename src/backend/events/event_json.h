#pragma once
// JSON helpers of the event records: content equality and hashing of the
// uninterpreted maps they carry (result diffs, subscription filters), and
// their text form.
//
// The app's JSON keeps key order (ordered_json), and its own == compares that
// order too; two result diffs that hold the same entries in another order are
// the same change, so the records compare and hash maps by content.

#include "core/json.h"

#include <cstddef>
#include <string>

namespace qh::backend::events {

// Objects compare by their entries whatever the order; arrays element by
// element in order; numbers by value (12 equals 12.0).
bool jsonContentEquals(const core::Json& a, const core::Json& b);

// Consistent with jsonContentEquals: keys are hashed in sorted order.
std::size_t jsonContentHash(const core::Json& value);

// The compact JSON text with URL queries, tokens and e-mail addresses taken
// out, for text forms that reach log lines.
std::string jsonText(const core::Json& value);

inline void hashCombine(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

} // namespace qh::backend::events

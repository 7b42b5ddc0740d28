#pragma once
// The status tag stored in the statusType column of takes and renders: one tag
// per case of the entity's status union, read from the "status" object of the
// entity's JSON text.

#include "core/json.h"

#include <string>
#include <string_view>

namespace qh::cache {

// Throw core::FormatError when `data` is not JSON, core::TypeError when it
// holds no object under "status" or a "status_type" that is not a text. A
// missing or unrecognised "status_type" gives the unknown tag.
std::string takeStatusTag(std::string_view data);
std::string renderStatusTag(std::string_view data);
// The same from the entity's JSON already parsed (the text's object): the
// same tags and the same failures but the format one.
std::string takeStatusTagOf(const core::Json& data);
std::string renderStatusTagOf(const core::Json& data);

inline constexpr std::string_view kUnknownTakeStatus = "UnknownTakeStatus";
inline constexpr std::string_view kUnknownRenderStatus = "UnknownRenderStatus";
inline constexpr std::string_view kDefaultTakeStatus = "DefaultTakeStatus";

} // namespace qh::cache

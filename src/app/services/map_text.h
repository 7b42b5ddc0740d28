#pragma once
// The text form of a JSON map as the service's other clients print maps:
// "{key: value, other: [1, 2]}", texts without quotes. Used for state texts
// and for the size estimate of the GraphQL cache.

#include "core/json.h"

#include <cstddef>
#include <string>

namespace qh::app {

std::string mapText(const core::Json& value);

// The number of UTF-16 code units of a UTF-8 text: how long a text is for
// the size estimate, whatever the platform's own string type.
std::size_t utf16Length(const std::string& utf8);

} // namespace qh::app

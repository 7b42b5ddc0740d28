#pragma once
// The JSON type of the records, without the full nlohmann header: record
// headers are included widely, their converters are not.

#include <nlohmann/json_fwd.hpp>

namespace qh::core {
using Json = nlohmann::ordered_json;
} // namespace qh::core

namespace qh::model {
using Json = qh::core::Json;
} // namespace qh::model

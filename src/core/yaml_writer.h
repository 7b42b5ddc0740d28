#pragma once
// Writes a JSON map as the block-style YAML of the scene manifests.

#include "core/json.h"

#include <string>

namespace qh::core {

class YamlWriter {
public:
    // Keys are written as they stand; texts in double quotes with '"', '\' and
    // control characters escaped, so a value can never start a key of its own;
    // other scalars in their JSON form (null, true, 1.0). A nested map or list
    // follows its key on indented lines, then an empty line. Both ends are
    // trimmed: the text never ends with a line break, and an empty map gives "".
    std::string write(const Json& map) const;
};

} // namespace qh::core

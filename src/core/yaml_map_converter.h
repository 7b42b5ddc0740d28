#pragma once
// Turns a parsed YAML map into plain JSON values, as record readers take them.

#include "core/json.h"

#include <string_view>

namespace YAML {
class Node;
}

namespace qh::core {

struct YamlMapConverter {
    // Keys become the text form of their scalar (the key 1 becomes "1"); a key
    // that is a map or a list throws TypeError. Plain scalars are typed by the
    // YAML core schema (integer, real, boolean, null, else text), quoted ones
    // stay texts. Document order is kept. A node that is no map throws TypeError.
    static Json toMap(const YAML::Node& map);

    // Parses a YAML document and converts its top-level map; a text that is no
    // YAML throws FormatError.
    static Json parseMap(std::string_view yamlText);
};

} // namespace qh::core

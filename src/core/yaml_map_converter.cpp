/*
 * Converts a YAML map into a JSON object. parseMap loads the text and hands the document to toMap;
 * from there convertMap and convert call each other down the tree, carrying the depth, and scalar
 * turns a leaf into a typed value. A standard tag decides a leaf's type; otherwise plainScalar
 * tries the possible readings in a fixed order. Syntax errors and too deep nesting throw
 * FormatError, while a wrong shape or a value that does not fit its tag throws TypeError.
 */
#include "core/yaml_map_converter.h"

#include "core/errors.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>

namespace qh::core {

namespace {

// Aliases may point back at their own anchor; a cycle must end in an error,
// not in an endless descent.
constexpr int kMaxDepth = 512;

const std::string kTagPrefix = "tag:yaml.org,2002:";

bool isOneOf(const std::string& s, std::initializer_list<const char*> options)
{
    for (const char* o : options) {
        if (s == o) {
            return true;
        }
    }
    return false;
}

std::optional<Json> asInteger(const std::string& s)
{
    static const std::regex decimal("[-+]?[0-9]+");
    static const std::regex octal("0o[0-7]+");
    static const std::regex hex("0x[0-9a-fA-F]+");
    int base = 10;
    std::string_view digits = s;
    // A leading zero alone does not mean octal: "0o17" is 15, "017" is 17 and "0x1F" is 31.
    if (std::regex_match(s, octal)) {
        base = 8;
        digits.remove_prefix(2);
    } else if (std::regex_match(s, hex)) {
        base = 16;
        digits.remove_prefix(2);
    } else if (!std::regex_match(s, decimal)) {
        return std::nullopt;
    }
    // from_chars accepts a minus sign but no plus sign.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    if (ec != std::errc{} || ptr != end) {
        // Beyond 64 bits: keep the number as a real rather than lose it.
        return Json(std::strtod(s.c_str(), nullptr));
    }
    return Json(value);
}

std::optional<Json> asReal(const std::string& s)
{
    // Whole numbers match as well, so "12" passes here, as do "1e3", ".5" and "12."; a lone "."
    // does not.
    static const std::regex real(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
    if (std::regex_match(s, real)) {
        return Json(std::strtod(s.c_str(), nullptr));
    }
    if (isOneOf(s, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
        return Json(std::numeric_limits<double>::infinity());
    }
    if (isOneOf(s, {"-.inf", "-.Inf", "-.INF"})) {
        return Json(-std::numeric_limits<double>::infinity());
    }
    if (isOneOf(s, {".nan", ".NaN", ".NAN"})) {
        return Json(std::numeric_limits<double>::quiet_NaN());
    }
    return std::nullopt;
}

std::optional<Json> asBool(const std::string& s)
{
    if (isOneOf(s, {"true", "True", "TRUE"})) {
        return Json(true);
    }
    if (isOneOf(s, {"false", "False", "FALSE"})) {
        return Json(false);
    }
    return std::nullopt;
}

bool isNull(const std::string& s)
{
    return isOneOf(s, {"", "~", "null", "Null", "NULL"});
}

// The order matters: integers are tried before reals because asReal also accepts "12" and would
// turn it into 12.0. What no reading claims stays a text, such as "yes" or "1.2.3".
Json plainScalar(const std::string& s)
{
    if (isNull(s)) {
        return nullptr;
    }
    if (auto b = asBool(s)) {
        return *b;
    }
    if (auto i = asInteger(s)) {
        return *i;
    }
    if (auto r = asReal(s)) {
        return *r;
    }
    return s;
}

Json scalar(const YAML::Node& node)
{
    const std::string& tag = node.Tag();
    const std::string& text = node.Scalar();
    // "!" marks a quoted scalar, which is a text whatever it spells.
    if (tag == "!" || tag == kTagPrefix + "str") {
        return text;
    }
    if (tag.empty() || tag == "?") {
        return plainScalar(text);
    }
    // Under an explicit tag a text that does not fit is an error, whereas an untagged one falls
    // back to a string.
    const auto typed = [&](std::optional<Json> value, const char* kind) {
        if (!value) {
            throw TypeError("Not a YAML " + std::string(kind) + ": " + text);
        }
        return *value;
    };
    if (tag == kTagPrefix + "int") {
        return typed(asInteger(text), "int");
    }
    if (tag == kTagPrefix + "float") {
        auto value = asReal(text);
        // asReal already takes decimal integers, so this serves the hex and octal forms: "0x10"
        // becomes 16.0.
        if (!value) {
            if (const auto integer = asInteger(text)) {
                value = Json(integer->get<double>());
            }
        }
        return typed(value, "float");
    }
    if (tag == kTagPrefix + "bool") {
        return typed(asBool(text), "bool");
    }
    if (tag == kTagPrefix + "null") {
        return typed(isNull(text) ? std::optional<Json>(nullptr) : std::nullopt, "null");
    }
    // Any other tag (an application's own) leaves the plain value.
    return plainScalar(text);
}

Json convert(const YAML::Node& node, int depth);

Json convertMap(const YAML::Node& map, int depth)
{
    Json result = Json::object();
    for (const auto& entry : map) {
        const YAML::Node& key = entry.first;
        if (!key.IsScalar() && !key.IsNull()) {
            throw TypeError("A YAML map key must be a scalar");
        }
        const Json keyValue = key.IsNull() ? Json(nullptr) : scalar(key);
        // JSON keys are texts, so other scalars use their JSON spelling: a plain 0x10 gives "16"
        // and True gives "true". A string is taken directly, as dump would put quotes around it.
        const std::string keyText = keyValue.is_string() ? keyValue.get<std::string>() : keyValue.dump();
        // Keys that end up as the same text, such as 1 and "1", share one entry, and the later one
        // wins.
        result[keyText] = convert(entry.second, depth + 1);
    }
    return result;
}

Json convert(const YAML::Node& node, int depth)
{
    // Each map or sequence adds one level, counted from 0 at the top map; depth 512 still passes
    // and 513 throws.
    if (depth > kMaxDepth) {
        throw FormatError("YAML nested too deeply");
    }
    switch (node.Type()) {
    case YAML::NodeType::Map:
        return convertMap(node, depth);
    case YAML::NodeType::Sequence: {
        Json list = Json::array();
        for (const auto& item : node) {
            list.push_back(convert(item, depth + 1));
        }
        return list;
    }
    case YAML::NodeType::Scalar:
        return scalar(node);
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
        return nullptr;
    }
    return nullptr;
}

} // namespace

Json YamlMapConverter::toMap(const YAML::Node& map)
{
    // An empty document loads as a null node, so it fails here instead of giving an empty object.
    if (!map.IsMap()) {
        throw TypeError("A YAML map was expected");
    }
    return convertMap(map, 0);
}

Json YamlMapConverter::parseMap(std::string_view yamlText)
{
    YAML::Node document;
    // Only the loading is covered, so errors thrown by toMap reach the caller unchanged.
    try {
        document = YAML::Load(std::string(yamlText));
    } catch (const YAML::Exception& e) {
        throw FormatError(std::string("Invalid YAML: ") + e.what());
    }
    return toMap(document);
}

} // namespace qh::core

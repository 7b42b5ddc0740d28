#pragma once
// The golden bridge messages of tests/data/bridge, with their placeholders
// filled in.

#include "core/json.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qh::bridge::test {

inline std::string goldenText(const std::string& name, const std::map<std::string, std::string>& values = {})
{
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/bridge/" + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (const auto& [placeholder, value] : values) {
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

inline core::Json golden(const std::string& name, const std::map<std::string, std::string>& values = {})
{
    return core::Json::parse(goldenText(name, values));
}

} // namespace qh::bridge::test

#pragma once
// What a test reads back from the folders the app wrote into.

#include "core/files/path_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace qh::test {

// The names of the entries of `folder`, sorted; none for a missing folder.
inline std::vector<std::string> filesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(core::toUtf8(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The bytes of `file`; empty for a missing file.
inline std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace qh::test

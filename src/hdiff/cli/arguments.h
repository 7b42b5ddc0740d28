#pragma once
// A command-line tool's arguments as UTF-8 text. On Windows they are read
// wide (wmain): the narrow ones are in the ANSI code page, which cannot hold
// most names a user's files have.

#include "core/files/path_text_utf8.h"

#include <string>
#include <string_view>
#include <vector>

namespace qh::hdiff::cli {

template <typename Char>
std::vector<std::string> utf8Arguments(int argc, Char** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        if constexpr (sizeof(Char) == 1) {
            args.emplace_back(argv[i]);
        } else {
            args.push_back(core::utf8FromUtf16(std::basic_string_view<Char>(argv[i])));
        }
    }
    return args;
}

} // namespace qh::hdiff::cli

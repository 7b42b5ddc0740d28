#pragma once
// The reference patcher, when HDIFF_REF names a folder that holds it: an
// independent reader of the diffs the engine writes. Tests that write diffs
// rebuild them with it too where it is installed, and never need it.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qh::test {

inline std::optional<std::filesystem::path> referencePatcher()
{
    const char* folder = std::getenv("HDIFF_REF");
    if (folder == nullptr || *folder == 0) {
        return std::nullopt;
    }
    const std::filesystem::path tool = std::filesystem::path(folder) / "hpatchz";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(tool, ec)) {
        return std::nullopt;
    }
    return tool;
}

// Rebuilds `out` from `old` (empty: no old file) and `diff` with the reference
// patcher: nothing when the tool is absent, else whether it succeeded.
inline std::optional<bool> referencePatchFile(const std::filesystem::path& old, const std::filesystem::path& diff,
                                              const std::filesystem::path& out)
{
    const std::optional<std::filesystem::path> tool = referencePatcher();
    if (!tool) {
        return std::nullopt;
    }
    const auto quoted = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };
    const std::string command = quoted(*tool) + " -f " + (old.empty() ? std::string("''") : quoted(old)) + " "
                                + quoted(diff) + " " + quoted(out) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace qh::test

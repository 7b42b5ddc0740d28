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
#ifdef _WIN32
    const wchar_t* folder = _wgetenv(L"HDIFF_REF");
    const wchar_t* name = L"hpatchz.exe";
#else
    const char* folder = std::getenv("HDIFF_REF");
    const char* name = "hpatchz";
#endif
    if (folder == nullptr || *folder == 0) {
        return std::nullopt;
    }
    const std::filesystem::path tool = std::filesystem::path(folder) / name;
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
    // The native forms, quoted for the system's shell.
#ifdef _WIN32
    const auto quoted = [](const std::filesystem::path& p) { return L"\"" + p.native() + L"\""; };
    // cmd /c drops the outer quotes of a command that starts with one.
    const std::wstring command = L"\"" + quoted(*tool) + L" -f " + (old.empty() ? std::wstring(L"\"\"") : quoted(old))
                                 + L" " + quoted(diff) + L" " + quoted(out) + L" >NUL 2>&1\"";
    return _wsystem(command.c_str()) == 0;
#else
    const auto quoted = [](const std::filesystem::path& p) { return "'" + p.native() + "'"; };
    const std::string command = quoted(*tool) + " -f " + (old.empty() ? std::string("''") : quoted(old)) + " "
                                + quoted(diff) + " " + quoted(out) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
#endif
}

} // namespace qh::test

/*
 * Decides whether an archive entry may be unpacked: its steps are checked first, then its
 * case-folded path is compared with those of the entries let through before it. A refused entry
 * returns before anything of it is recorded, so it cannot block a later one.
 */
#include "sync/scenes/archive_entry_names.h"

#include "core/files/windows_names.h"

#include <QString>

namespace qh::sync {

namespace {

// Case folded as Windows compares names (one unit at a time, simple folding).
std::u16string folded(const std::string& name)
{
    return QString::fromStdString(name).toCaseFolded().toStdU16String();
}

} // namespace

std::optional<std::string> ArchiveEntryNames::refusal(const std::vector<std::string>& steps)
{
    for (const std::string& step : steps) {
        const core::WindowsNameFault fault = core::windowsNameFault(step);
        if (fault != core::WindowsNameFault::none) {
            return "\"" + step + "\" " + std::string(core::describeWindowsNameFault(fault));
        }
    }
    std::string name;
    std::vector<std::u16string> folders;
    // Steps "Tex", "Sky", "a.png" give the name "Tex/Sky/a.png" and the folders "tex" and
    // "tex/sky"; the full name is not among the folders.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0) {
            folders.push_back(folded(name));
            name += '/';
        }
        name += steps[i];
    }
    for (const std::u16string& folder : folders) {
        if (const auto file = m_files.find(folder); file != m_files.end()) {
            return "a folder of it is the file of the earlier entry " + file->second;
        }
    }
    const std::u16string key = folded(name);
    if (m_folders.contains(key)) {
        return "it is a folder of an earlier entry";
    }
    // The first spelling stays in the map: after "Tex/a.png", "tex/A.png" is refused, while a
    // second "Tex/a.png" passes.
    const auto [it, added] = m_files.try_emplace(key, name);
    if (!added && it->second != name) {
        return "it differs only in case from the earlier entry " + it->second;
    }
    m_folders.insert(folders.begin(), folders.end());
    return std::nullopt;
}

} // namespace qh::sync

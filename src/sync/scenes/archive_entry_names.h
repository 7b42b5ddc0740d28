#pragma once
// The names of one archive's entries as Windows would take them, so that an
// archive unpacks alike on every OS: a step that Windows cannot keep (a
// stream colon, a device name, a trailing dot or blank, a reserved or control
// character) refuses its entry, and so does a name that meets an earlier
// entry's only when case is ignored (Windows would write both to one file,
// or find a file where a folder is to be).

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qh::sync {

class ArchiveEntryNames {
public:
    // Why the entry whose name is `steps` (below the folder, each one path
    // component, none "." or "..") is skipped, in words for a warning; none
    // for an entry that may be written. The name of an entry let through is
    // kept for the entries after it. An entry of the very same name as an
    // earlier one is let through (the extractor keeps the first).
    std::optional<std::string> refusal(const std::vector<std::string>& steps);

private:
    std::unordered_map<std::u16string, std::string> m_files; // folded -> as written
    std::unordered_set<std::u16string> m_folders;            // folded
};

} // namespace qh::sync

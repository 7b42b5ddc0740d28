#pragma once
// Packs a scene folder into a POSIX tar archive (PAX format), the new side
// of the delta a saved scene is uploaded as.
//
// The entries are the regular files of a recursive listing of the folder, in
// the order the listing yields them. A file is left out when its path
// relative to the folder begins with "." (a top-level ".git" folder, a
// ".DS_Store") or ends with ".blend" and one or more digits (Blender's
// numbered backups such as "scene.blend1"; the test is case-sensitive).
// Folders, links and other kinds are never stored. Each entry is named by the
// relative path with "/" separators and carries the file's mode, size and
// modification time, owner and group 0; its content is streamed.

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::sync {

struct SceneTarEntry {
    std::filesystem::path path; // the file on disk
    std::string name;           // the entry's name in the archive
};

// A scene folder that cannot be listed or read, or an archive that cannot be
// written.
struct SceneTarError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SceneTar {
public:
    // Blocking, like everything below: call it on a worker.
    static std::vector<SceneTarEntry> findEntries(const std::filesystem::path& folder);

    // Writes the tar of `folder` into `output` and returns the base64 MD5 of
    // the archive, hashed as it is written. On failure nothing is left at
    // `output`. Throws SceneTarError.
    static std::string write(const std::filesystem::path& folder, const std::filesystem::path& output);

    // The same on a worker thread, with the log lines of a packing.
    static QCoro::Task<std::string> createTar(std::filesystem::path folder, std::filesystem::path output);
};

} // namespace qh::sync

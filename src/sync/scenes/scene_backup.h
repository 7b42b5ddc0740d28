#pragma once
// Moves a local scene folder aside before its composable is reset to another
// version, so the next download starts from a clean folder while the old
// files stay on disk.
//
// The move is a rename. The scene location and the backups folder may lie on
// different drives, where a rename cannot work; the folder is then copied to a
// temporary name beside the target, the copy is compared with the original
// file by file, renamed to the target, and only then is the original deleted.
// A half-made copy never carries the backup's name, and a backup never fails
// only because the two folders are on different file systems.

#include "core/provider.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace qh::sync {

class SceneBackup {
public:
    virtual ~SceneBackup() = default;

    // <backups folder>/<folder base name>_backup_<ms since the epoch>.
    static std::filesystem::path backupPath(const std::filesystem::path& backupsFolder,
                                            const std::filesystem::path& sceneFolder, std::int64_t msSinceEpoch);

    // Blocking (run it on a worker). Moves `from` to `to`, which must not
    // exist yet. Throws core::FileSystemError; `from` is then where it was
    // (after a failed copy nothing of the copy is left either).
    void moveFolder(const std::filesystem::path& from, const std::filesystem::path& to) const;

protected:
    // The one rename of a folder; tests put failures here.
    virtual std::error_code renameFolder(const std::filesystem::path& from, const std::filesystem::path& to) const;
};

// Kept alive; tests override it to inject rename failures.
extern const core::Provider<SceneBackup> sceneBackupProvider;

} // namespace qh::sync

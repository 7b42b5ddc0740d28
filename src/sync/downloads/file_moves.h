#pragma once
// Moving finished files into place, so that a file at its final name is
// always complete, also after a power cut: the bytes are flushed to the disk
// before the rename, and the folder that holds the new name after it.

#include <filesystem>

namespace qh::sync {

// Renames `from` to `to`, replacing a file there. Across file systems the
// bytes are copied to a temporary name beside `to` first and renamed, so `to`
// never exists half-written. Blocking; throws core::FileSystemError.
void moveFileInto(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to` through a temporary name beside `to`. Blocking;
// throws core::FileSystemError.
void copyFileInto(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames the folder `from` (on the same file system) to `to`, which must not
// exist; every file and folder inside is flushed first. Blocking; throws
// core::FileSystemError.
void moveFolderInto(const std::filesystem::path& from, const std::filesystem::path& to);

// The same for a folder whose files were each moved or copied into place by
// the functions above (so each is flushed already): only the folders inside
// are flushed before the rename.
void moveFilledFolderInto(const std::filesystem::path& from, const std::filesystem::path& to);

// A fresh name in the folder of `target` for a file on its way to `target`:
// ".<name>.<uuid>.part".
std::filesystem::path temporarySibling(const std::filesystem::path& target);

// Whether a file name is one temporarySibling() makes (left behind by a
// write that a crash cut short).
bool isTemporarySibling(const std::filesystem::path& fileName);

} // namespace qh::sync

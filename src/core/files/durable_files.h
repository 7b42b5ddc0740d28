#pragma once
// Flushes that make a write or a rename survive a power cut: a file's bytes
// reach the disk, or a folder's entries (a name renamed into it) do.

#include <filesystem>
#include <string>

class QSaveFile;

namespace qh::core {

// The file's bytes and its size reach the disk before the call returns.
// Blocking; throws FileSystemError.
void flushFile(const std::filesystem::path& file);

// The folder's entries reach the disk before the call returns (on Windows a
// move written through needs nothing more). Blocking; throws FileSystemError.
void flushFolder(const std::filesystem::path& folder);

// Commits the save file (its bytes are flushed and it is renamed over the old
// file) and then flushes its folder, so the rename survives a power cut too.
// Answers the error text, empty when the new content is on the disk.
// Blocking.
std::string commitDurably(QSaveFile& file);

} // namespace qh::core

#pragma once
// The file operations of storage accounting and clean-up, behind one
// interface so that tests can make any of them fail (permissions cannot,
// when the tests run as root). Every call blocks: callers run them on a
// worker. Implementations must be safe to call from any thread.

#include "core/files/checksums.h"
#include "core/provider.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qh::app {

class StorageFileSystem {
public:
    virtual ~StorageFileSystem() = default;

    virtual bool exists(const std::filesystem::path& path) const;
    virtual bool isDirectory(const std::filesystem::path& path) const;
    // The direct entries, sorted by name. Throws core::FileSystemError.
    virtual std::vector<std::filesystem::path> list(const std::filesystem::path& folder) const;
    // The bytes of every file below the folder. Throws core::FileSystemError.
    virtual std::uint64_t folderBytes(const std::filesystem::path& folder) const;
    virtual std::filesystem::file_time_type lastWriteTime(const std::filesystem::path& path) const;
    // Removes a file, or a folder with everything in it. Throws core::FileSystemError.
    virtual void remove(const std::filesystem::path& path);
    // Reads the file as a stream. Throws core::FileSystemError.
    virtual core::Md5Digest md5(const std::filesystem::path& file) const;
};

extern const core::Provider<StorageFileSystem> storageFileSystemProvider;

} // namespace qh::app

#pragma once
// The file operations of storage accounting and clean-up, behind one
// interface so that tests can make any of them fail (permissions cannot,
// when the tests run as root). Every call blocks: callers run them on a
// worker. Implementations must be safe to call from any thread.

#include "core/files/checksums.h"
#include "core/files/file_system_error.h"
#include "core/provider.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qh::app {

// Other programs hold files of an entry open (Windows refuses to delete
// them): the entry is whole at its name, or its held files wait under a
// temporary name that the next start's check removes.
struct HeldFilesError : core::FileSystemError {
    HeldFilesError(const std::string& text, std::vector<std::filesystem::path> held)
        : core::FileSystemError(text), held(std::move(held))
    {}
    std::vector<std::filesystem::path> held;
};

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
    // Removes a file, or a folder with everything in it. A folder is moved
    // aside first (unless its name is a temporary one already), so it is
    // never left half removed at its name. Throws HeldFilesError when other
    // programs hold files of it, core::FileSystemError for other failures.
    virtual void remove(const std::filesystem::path& path);
    // Reads the file as a stream. Throws core::FileSystemError.
    virtual core::Md5Digest md5(const std::filesystem::path& file) const;
};

extern const core::Provider<StorageFileSystem> storageFileSystemProvider;

} // namespace qh::app

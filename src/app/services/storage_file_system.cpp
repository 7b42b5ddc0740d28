/*
 * Carries out the blocking file operations of storage accounting and clean-up on top of
 * std::filesystem and the core file helpers. Listing, measuring and reading times turn an error
 * code into core::FileSystemError with the path in its text, while the two yes-or-no queries drop
 * the code. The class has no fields, so calls share no state through it.
 */
#include "app/services/storage_file_system.h"

#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "sync/downloads/file_moves.h"

#include <algorithm>
#include <system_error>

namespace qh::app {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(const char* what, const fs::path& path, const std::error_code& ec)
{
    throw core::FileSystemError(std::string("Cannot ") + what + " " + core::toUtf8(path) + ": " + ec.message());
}
} // namespace

bool StorageFileSystem::exists(const fs::path& path) const
{
    std::error_code ec;
    // The status of the link itself is asked for, so a link whose target is gone still exists here
    // and can be removed.
    return fs::exists(fs::symlink_status(path, ec));
}

bool StorageFileSystem::isDirectory(const fs::path& path) const
{
    std::error_code ec;
    // A link to a folder is not a folder of the store: it is never followed.
    return fs::is_directory(fs::symlink_status(path, ec));
}

std::vector<fs::path> StorageFileSystem::list(const fs::path& folder) const
{
    std::error_code ec;
    std::vector<fs::path> out;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path());
    }
    // An error also ends the iteration, so this check is what tells a complete listing from one
    // that broke off.
    if (ec) {
        fail("list", folder, ec);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::uint64_t StorageFileSystem::folderBytes(const fs::path& folder) const
{
    std::error_code ec;
    std::uint64_t total = 0;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
        // is_regular_file() looks through links. Without the second test, a link to a 5 MB file
        // would add 5 MB for content stored elsewhere.
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            const auto size = it->file_size(ec);
            // Leaves the loop before the increment, which would overwrite the error code and hide
            // the failure from the check below.
            if (ec) {
                break;
            }
            total += size;
        }
    }
    if (ec) {
        fail("measure", folder, ec);
    }
    return total;
}

fs::file_time_type StorageFileSystem::lastWriteTime(const fs::path& path) const
{
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) {
        fail("read the time of", path, ec);
    }
    return t;
}

void StorageFileSystem::remove(const fs::path& path)
{
    // A temporary name is what a move aside would give it: removed in place.
    const core::TreeRemoval removal = sync::isTemporarySibling(path.filename())
                                          ? core::removeTree(path)
                                          : core::removeTreeAside(path, sync::temporarySibling(path));
    if (!removal.error) {
        return;
    }
    const std::string text = "Cannot delete " + core::toUtf8(path) + ": " + core::removalFailureText(removal);
    // Held files get their own type so that a caller can tell them from other failures; the
    // dependency store's clear gathers their paths and goes on.
    if (!removal.held.empty()) {
        throw HeldFilesError(text, removal.held);
    }
    throw core::FileSystemError(text);
}

core::Md5Digest StorageFileSystem::md5(const fs::path& file) const
{
    return core::md5OfFile(file);
}

const core::Provider<StorageFileSystem> storageFileSystemProvider{
    "storageFileSystemProvider", core::Lifetime::keepAlive,
    [](core::Ref&) { return std::make_unique<StorageFileSystem>(); }};

} // namespace qh::app

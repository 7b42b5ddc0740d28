#include "sync/scenes/scene_backup.h"

#include "core/files/durable_files.h"
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/shared_input_file.h"
#include "core/logger.h"
#include "sync/downloads/file_moves.h"

#include <algorithm>
#include <vector>

QH_LOGGER("scene_backup");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

std::string text(const fs::path& p)
{
    return core::toUtf8(p);
}

[[noreturn]] void fail(const std::string& what, const std::error_code& ec)
{
    throw core::FileSystemError(what + ": " + ec.message());
}

// Copies the tree below `from` into the new folder `to`: folders, regular
// files and links (as links, never followed). Anything else cannot be
// carried over faithfully and stops the copy.
void copyTree(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::create_directory(to, ec);
    if (ec) {
        fail("cannot create " + text(to), ec);
    }
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec) {
        fail("cannot list " + text(from), ec);
    }
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            fail("cannot list " + text(from), ec);
        }
        const fs::path source = it->path();
        const fs::path target = to / source.lexically_relative(from);
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            fail("cannot read " + text(source), ec);
        }
        if (fs::is_symlink(status)) {
            fs::copy_symlink(source, target, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directory(target, ec);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(source, target, fs::copy_options::none, ec);
        } else {
            throw core::FileSystemError("cannot copy " + text(source) + ": not a file, folder or link");
        }
        if (ec) {
            fail("cannot copy " + text(source) + " to " + text(target), ec);
        }
    }
    if (ec) {
        fail("cannot list " + text(from), ec);
    }
}

// The copy's files and folders reach the disk before it takes the backup's name.
void flushTree(const fs::path& root)
{
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (fs::is_regular_file(status)) {
            core::flushFile(it->path());
        } else if (fs::is_directory(status)) {
            core::flushFolder(it->path());
        }
    }
    if (ec) {
        fail("cannot flush " + text(root), ec);
    }
    core::flushFolder(root);
}

bool sameBytes(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    const auto sizeA = fs::file_size(a, ec);
    if (ec) {
        return false;
    }
    const auto sizeB = fs::file_size(b, ec);
    if (ec || sizeA != sizeB) {
        return false;
    }
    core::SharedInputFile inA(a);
    core::SharedInputFile inB(b);
    if (!inA || !inB) {
        return false;
    }
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<char> bufA(kChunk);
    std::vector<char> bufB(kChunk);
    for (std::uintmax_t left = sizeA; left > 0;) {
        const auto n = static_cast<std::streamsize>(std::min<std::uintmax_t>(left, kChunk));
        inA.read(bufA.data(), n);
        inB.read(bufB.data(), n);
        if (inA.gcount() != n || inB.gcount() != n || !std::equal(bufA.begin(), bufA.begin() + n, bufB.begin())) {
            return false;
        }
        left -= static_cast<std::uintmax_t>(n);
    }
    return true;
}

// Every entry below `from` has its twin below `to`, of the same kind and, for
// files, with the same bytes; and `to` holds nothing else.
void compareTrees(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    std::size_t entries = 0;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        ++entries;
        const fs::path source = it->path();
        const fs::path copy = to / source.lexically_relative(from);
        std::error_code entryError;
        const fs::file_status a = fs::symlink_status(source, entryError);
        const fs::file_status b = fs::symlink_status(copy, entryError);
        bool same = a.type() == b.type() && a.type() != fs::file_type::not_found;
        if (same && fs::is_symlink(a)) {
            std::error_code linkA;
            std::error_code linkB;
            same = fs::read_symlink(source, linkA) == fs::read_symlink(copy, linkB) && !linkA && !linkB;
        } else if (same && fs::is_regular_file(a)) {
            same = sameBytes(source, copy);
        }
        if (!same) {
            throw core::FileSystemError("the copy of " + text(source) + " at " + text(copy) + " differs from it");
        }
    }
    if (ec) {
        fail("cannot compare " + text(from) + " with its copy", ec);
    }
    std::size_t copied = 0;
    for (fs::recursive_directory_iterator it(to, ec), end; !ec && it != end; it.increment(ec)) {
        ++copied;
    }
    if (ec || copied != entries) {
        throw core::FileSystemError("the copy of " + text(from) + " at " + text(to) + " differs from it");
    }
}

} // namespace

fs::path SceneBackup::backupPath(const fs::path& backupsFolder, const fs::path& sceneFolder, std::int64_t msSinceEpoch)
{
    // A folder given with a trailing separator still has its own name.
    const fs::path folder = sceneFolder.has_filename() ? sceneFolder : sceneFolder.parent_path();
    return backupsFolder / core::pathFromUtf8(text(folder.filename()) + "_backup_" + std::to_string(msSinceEpoch));
}

std::error_code SceneBackup::renameFolder(const fs::path& from, const fs::path& to) const
{
    // Tried again while an indexer or a scanner holds a file of it for a
    // moment; another drive answers cross_device_link.
    return core::renameRetrying(from, to, false);
}

void SceneBackup::moveFolder(const fs::path& from, const fs::path& to) const
{
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(from, ec))) {
        throw core::FileSystemError("cannot move " + text(from) + ": not a folder");
    }
    // A rename onto an empty folder would replace it silently.
    if (fs::exists(fs::symlink_status(to, ec))) {
        throw core::FileSystemError("cannot move " + text(from) + " to " + text(to) + ": the target exists");
    }
    ec = renameFolder(from, to);
    if (!ec) {
        // Both names' folders: a power cut must not bring the scene folder back or lose its backup.
        core::flushFolder(to.parent_path());
        core::flushFolder(from.parent_path());
        return;
    }
    if (ec != std::errc::cross_device_link) {
        fail("cannot move " + text(from) + " to " + text(to), ec);
    }
    logger.info("copying " + text(from) + " to " + text(to) + " (another file system)");
    const fs::path part = temporarySibling(to);
    try {
        copyTree(from, part);
        compareTrees(from, part);
        flushTree(part);
        ec = renameFolder(part, to);
        if (ec) {
            fail("cannot move " + text(part) + " to " + text(to), ec);
        }
        core::flushFolder(to.parent_path());
    } catch (...) {
        core::removeTree(part);
        throw;
    }
    // Moved aside first, so that a file Blender holds keeps the original
    // whole rather than half removed.
    const core::TreeRemoval removal = core::removeTreeAside(from, temporarySibling(from));
    if (!removal.nameFree()) {
        // The backup is whole, and so is the original.
        throw core::FileSystemError("backed up " + text(from) + " to " + text(to)
                                    + " but could not remove it: " + core::removalFailureText(removal));
    }
    if (!removal.leftAside.empty()) {
        logger.warning("the backed-up " + text(from) + " waits in " + text(removal.leftAside)
                       + " for a later clean-up: " + core::removalFailureText(removal));
    }
    core::flushFolder(from.parent_path());
}

const core::Provider<SceneBackup> sceneBackupProvider{
    "sceneBackupProvider", core::Lifetime::keepAlive, [](core::Ref&) { return std::make_unique<SceneBackup>(); }};

} // namespace qh::sync

/*
 * Turns a few platform roots into the app's folders, creating each derived one on demand. A getter
 * hands its slot and a small function to Impl::once(), which runs the function under that slot's
 * lock and keeps the path or the exception. Nested folders call their parent's getter inside that
 * function, so reading a child first still prepares the parent first. Base folders and the image
 * cache path are only checked and joined at each read, without a slot.
 */
#include "core/files/folders.h"

#include "core/files/file_name_sanitizer.h"
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"

#include <QCryptographicHash>
#include <QStandardPaths>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <array>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

namespace qh::core {

namespace fs = std::filesystem;

namespace {

// Indexes into Impl::slots. `count` must stay last, as it gives the array its size.
enum class Slot {
    deps,
    blendFiles,
    persistedLogs,
    cacheDatabase,
    graphqlCache,
    scenes,
    backupScenes,
    tmp,
    tmpDownloads,
    tmpLogs,
    ownImageCache,
    count
};

// The outcome of one slot: once `done` is set, either `error` holds the failure or `value` holds
// the path, and neither changes again.
struct Resolved {
    // One lock per folder: the start-up emptying of a full temporary folder
    // holds only its own, so a look-up of the store never waits behind it. A
    // folder resolves its parent under the parent's lock, taken after its own;
    // no folder needs itself, so the order never turns back.
    std::mutex mutex;
    bool done = false;
    fs::path value;
    std::exception_ptr error;
};

fs::path standardLocation(QStandardPaths::StandardLocation which)
{
    return toPath(QStandardPaths::writableLocation(which));
}

// An empty root must stop here: joined with "deps" it would give a relative path, and folders
// would appear in the working directory.
fs::path requireBase(const fs::path& p, const char* what)
{
    if (p.empty()) {
        throw FileSystemError(std::string("The ") + what + " folder could not be resolved");
    }
    return p;
}

fs::path createFolder(const fs::path& p)
{
    std::error_code ec;
    fs::create_directories(p, ec);
    // create_directories reports no error for an existing folder, but an
    // existing plain file under that name would pass silently without this.
    if (ec || !fs::is_directory(p)) {
        throw FileSystemError("Cannot create the folder " + toUtf8(p) +
                              (ec ? ": " + ec.message() : std::string()));
    }
    return p;
}

fs::path emptyFolder(const fs::path& p)
{
    // Links are removed, never what they point to. A file another program
    // still holds (Windows refuses to delete it) stays, and the folder is
    // used with it: every name the app writes here is new.
    const TreeRemoval removal = removeTree(p);
    // Held entries let the run go on with what is left in the folder. A failure with nothing held
    // throws.
    if (removal.error && removal.held.empty()) {
        throw FileSystemError("Cannot empty the folder " + toUtf8(p) + ": " + removal.error.message());
    }
    return createFolder(p);
}

// A folder that only its owner may read, on a path where other users may
// have created things first.
fs::path createOwnerOnlyFolder(const fs::path& p)
{
#ifdef _WIN32
    // The temporary folder is per user on Windows.
    return createFolder(p);
#else
    // Only the parents are made with the default permissions. The last part is left to mkdir, so
    // that it is private from the moment it exists.
    createFolder(p.parent_path());
    // An existing entry is not yet an error: the checks below decide whether it can be used.
    if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileSystemError("Cannot create the folder " + toUtf8(p) + ": " + std::strerror(errno));
    }
    struct stat st {};
    // lstat describes a link itself, so a link to a folder fails the folder test below instead of
    // being followed.
    if (::lstat(p.c_str(), &st) != 0) {
        throw FileSystemError("Cannot read the folder " + toUtf8(p) + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) {
        throw FileSystemError("Not a folder of its own: " + toUtf8(p));
    }
    // Tested before the permissions, because the mode of a folder says nothing about privacy while
    // another user owns it and can change it back.
    if (st.st_uid != ::geteuid()) {
        throw FileSystemError("The folder " + toUtf8(p) + " belongs to another user");
    }
    // The mask 077 picks the group and other bits: 0755 leaves 055 and is tightened to 0700, while
    // 0700 leaves 0 and needs no change.
    if ((st.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) {
        throw FileSystemError("Cannot make the folder " + toUtf8(p) + " private: " + std::strerror(errno));
    }
    return p;
#endif
}

} // namespace

struct Folders::Impl {
    FolderRoots roots;
    // Mutable because the getters are const, yet their first read fills a slot.
    mutable std::array<Resolved, static_cast<std::size_t>(Slot::count)> slots;

    template<typename Compute>
    fs::path once(Slot slot, Compute compute) const
    {
        Resolved& r = slots[static_cast<std::size_t>(slot)];
        // Held while compute() runs, so a second reader of the same folder waits for the result
        // instead of doing the work twice. The lock is not recursive: a compute function must
        // never read its own slot.
        std::lock_guard lock(r.mutex);
        if (!r.done) {
            try {
                r.value = compute();
            } catch (...) {
                r.error = std::current_exception();
            }
            // Set after a failure as well, which is what keeps a later read from trying again.
            r.done = true;
        }
        if (r.error) {
            std::rethrow_exception(r.error);
        }
        return r.value;
    }
};

Folders::Folders(FolderRoots roots) : d(std::make_unique<Impl>())
{
    d->roots = std::move(roots);
}

// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
Folders::~Folders() = default;

FolderRoots Folders::standardRoots()
{
    FolderRoots r;
    r.applicationSupport = standardLocation(QStandardPaths::AppDataLocation);
    r.cache = standardLocation(QStandardPaths::CacheLocation);
    r.documents = standardLocation(QStandardPaths::DocumentsLocation);
    r.systemTemp = standardLocation(QStandardPaths::TempLocation);
    r.config = standardLocation(QStandardPaths::AppConfigLocation);
    return r;
}

fs::path Folders::applicationSupportPath() const
{
    // Base paths are checked at each read. When the check throws inside a once() function, the
    // failure is stored in the slot of the folder being resolved.
    return requireBase(d->roots.applicationSupport, "application support");
}

fs::path Folders::cachePath() const
{
    return requireBase(d->roots.cache, "application cache");
}

fs::path Folders::documentsPath() const
{
    return requireBase(d->roots.documents, "documents");
}

fs::path Folders::configPath() const
{
    return requireBase(d->roots.config, "application configuration");
}

fs::path Folders::depsPath() const
{
    return d->once(Slot::deps, [&] { return createFolder(applicationSupportPath() / "deps"); });
}

fs::path Folders::blenderFilePath() const
{
    return d->once(Slot::blendFiles, [&] { return createFolder(applicationSupportPath() / "blend_files"); });
}

fs::path Folders::persistedLogDirectory() const
{
    return d->once(Slot::persistedLogs, [&] { return createFolder(applicationSupportPath() / "logs"); });
}

fs::path Folders::cacheDatabaseDirectory() const
{
    return d->once(Slot::cacheDatabase, [&] { return createFolder(applicationSupportPath() / "local_cache"); });
}

fs::path Folders::graphqlCachePath() const
{
    return d->once(Slot::graphqlCache, [&] { return createFolder(cachePath() / "graphql_cache"); });
}

fs::path Folders::scenesFolder() const
{
    return d->once(Slot::scenes, [&] { return createFolder(documentsPath() / "Quorvel" / "Scenes"); });
}

fs::path Folders::backupScenesFolder() const
{
    return d->once(Slot::backupScenes,
                   [&] { return createFolder(documentsPath() / "Quorvel" / "Scene Backups"); });
}

fs::path Folders::tmpDirectory() const
{
    // The emptying belongs to the slot's single computation. Run on every read, it would delete
    // the downloads and logs of the current run.
    return d->once(Slot::tmp, [&] { return emptyFolder(cachePath() / "tmp"); });
}

fs::path Folders::tmpDownloadDirectory() const
{
    // Going through tmpDirectory() puts the emptying before this folder is created. Joining
    // cachePath() directly would let a later first read of tmp delete it.
    return d->once(Slot::tmpDownloads, [&] { return createFolder(tmpDirectory() / "downloads"); });
}

fs::path Folders::tmpLogDirectory() const
{
    return d->once(Slot::tmpLogs, [&] { return createFolder(tmpDirectory() / "logs"); });
}

fs::path Folders::imageCachePath() const
{
    return requireBase(d->roots.systemTemp, "system temporary") / "cacheimage";
}

fs::path Folders::ownImageCachePath() const
{
    // The slot keeps a refusal too, while imageCachePath() goes on giving the plain path without
    // any check of the folder.
    return d->once(Slot::ownImageCache, [&] { return createOwnerOnlyFolder(imageCachePath()); });
}

fs::path Folders::getCachedImagePath(std::string_view cacheKey) const
{
    // The view reads the key's bytes without copying them. The digest becomes 64 hexadecimal
    // characters, so a key of any length, even an empty one, gives a short plain file name.
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(cacheKey.data(), static_cast<qsizetype>(cacheKey.size())),
                                                       QCryptographicHash::Sha256)
                                  .toHex();
    return imageCachePath() / toPath(QString::fromLatin1(digest));
}

fs::path Folders::pluginConnectionLogPath(std::string_view name) const
{
    // Reading the directory creates it, so the parent exists when the path is returned. The file
    // itself is not created here.
    return persistedLogDirectory() / pathFromUtf8(sanitizeFileName(name, "log") + ".txt");
}

fs::path Folders::tempPluginConnectionLogPath(std::string_view name) const
{
    return tmpLogDirectory() / pathFromUtf8(sanitizeFileName(name, "log") + ".txt");
}

QCoro::Task<fs::path> tmpDirectoryAsync(std::shared_ptr<const Folders> folders)
{
    // The function holds its own shared pointer, so the Folders object lives as long as the work
    // does, even if the caller lets go of its own.
    auto work = [folders] { return folders->tmpDirectory(); };
    co_return co_await runOnWorker(std::move(work));
}

} // namespace qh::core

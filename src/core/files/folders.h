#pragma once
// Every folder the app reads or writes, resolved once per run.
//
// A Folders object is built from four platform roots (standardRoots() asks
// QStandardPaths; tests pass temporary folders). Each derived folder is worked
// out at its first read, created (or, for the temporary folder, emptied and
// recreated) then, and the result is kept for the object's lifetime. A folder
// that cannot be resolved or created keeps its failure too: every later read
// throws the same FileSystemError, with no retry in the run.
//
// All getters are thread-safe, so download and unpack workers may read them.

#include <QCoroTask>

#include <filesystem>
#include <memory>
#include <string_view>

namespace qh::core {

struct FolderRoots {
    // An empty path means the platform could not give that folder.
    std::filesystem::path applicationSupport; // per-user app data of the app
    std::filesystem::path cache;              // per-user app cache of the app
    std::filesystem::path documents;          // the user's documents
    std::filesystem::path systemTemp;         // the system temporary folder
    std::filesystem::path config;             // per-user app configuration (preferences)
};

class Folders {
public:
    explicit Folders(FolderRoots roots);
    ~Folders();
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;

    // The platform's folders for the running application's organisation and name.
    static FolderRoots standardRoots();

    // Base folders: never created here.
    std::filesystem::path applicationSupportPath() const;
    std::filesystem::path cachePath() const;
    std::filesystem::path documentsPath() const;
    std::filesystem::path configPath() const;

    // Created with their parents at first read.
    std::filesystem::path depsPath() const;               // <support>/deps: the dependency store
    std::filesystem::path blenderFilePath() const;        // <support>/blend_files: the compositing .blend
    std::filesystem::path persistedLogDirectory() const;  // <support>/logs: Blender run logs kept
    std::filesystem::path cacheDatabaseDirectory() const; // <support>/local_cache
    std::filesystem::path graphqlCachePath() const;       // <cache>/graphql_cache
    std::filesystem::path scenesFolder() const;           // <documents>/Quorvel/Scenes
    std::filesystem::path backupScenesFolder() const;     // <documents>/Quorvel/Scene Backups

    // <cache>/tmp: deleted with all its content and created anew at the first
    // read of the run, so it starts empty (but for files another program
    // still holds open, which Windows refuses to delete); later reads delete
    // nothing. Only one
    // instance of the app may run per user (SingleInstanceLock), or two runs
    // would empty each other's work. The first read can take long on a full
    // folder; the app makes it through tmpDirectoryAsync() at start-up.
    std::filesystem::path tmpDirectory() const;
    std::filesystem::path tmpDownloadDirectory() const; // <cache>/tmp/downloads
    std::filesystem::path tmpLogDirectory() const;      // <cache>/tmp/logs

    // <system temp>/cacheimage: the network image disk cache; not created here.
    std::filesystem::path imageCachePath() const;
    // The same folder, created readable by its owner only at the first read
    // (the system temporary folder is shared by every user). A folder there
    // that is a link, or belongs to another user, is refused with a
    // FileSystemError: the images are then loaded without a disk cache.
    std::filesystem::path ownImageCachePath() const;

    // The disk-cache file of an image cache key: named by the SHA-256 of the
    // key, so two keys never share a file and no key reaches outside.
    std::filesystem::path getCachedImagePath(std::string_view cacheKey) const;

    // Files inside those folders. The names go through sanitizeFileName, so a
    // name can never reach outside its folder.
    std::filesystem::path pluginConnectionLogPath(std::string_view name) const;
    std::filesystem::path tempPluginConnectionLogPath(std::string_view name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The first read of the temporary folder, off the UI thread.
QCoro::Task<std::filesystem::path> tmpDirectoryAsync(std::shared_ptr<const Folders> folders);

} // namespace qh::core

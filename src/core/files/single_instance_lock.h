#pragma once
// One instance of the app per user. The lock file lives in the
// application-support folder, so two runs of the same user can never empty
// each other's temporary folder or write the same store at once.

#include <filesystem>
#include <memory>

class QLockFile;

namespace qh::core {

class Folders;

class SingleInstanceLock {
public:
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Called once at start-up, before any folder is emptied. Null when another
    // live instance holds the lock (the app then tells the user and exits).
    // A lock left behind by a crashed run is taken over. Throws
    // FileSystemError when the folder cannot be created or the lock cannot
    // be written.
    static std::unique_ptr<SingleInstanceLock> tryAcquire(const Folders& folders);
    static std::unique_ptr<SingleInstanceLock> tryAcquire(const std::filesystem::path& lockFile);

    static constexpr const char* kFileName = "quorvel_hub.lock";

private:
    explicit SingleInstanceLock(std::unique_ptr<QLockFile> lock);
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace qh::core

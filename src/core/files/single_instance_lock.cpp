#include "core/files/single_instance_lock.h"

#include "core/files/file_system_error.h"
#include "core/files/folders.h"
#include "core/files/path_text.h"

#include <QLockFile>

#include <system_error>

namespace qh::core {

SingleInstanceLock::SingleInstanceLock(std::unique_ptr<QLockFile> lock) : m_lock(std::move(lock)) {}

SingleInstanceLock::~SingleInstanceLock() = default; // QLockFile unlocks in its destructor

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::tryAcquire(const Folders& folders)
{
    return tryAcquire(folders.applicationSupportPath() / kFileName);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::tryAcquire(const std::filesystem::path& lockFile)
{
    std::error_code ec;
    std::filesystem::create_directories(lockFile.parent_path(), ec);
    if (ec) {
        throw FileSystemError("Cannot create the folder " + toUtf8(lockFile.parent_path()) + ": " + ec.message());
    }
    auto lock = std::make_unique<QLockFile>(toQString(lockFile));
    // The app runs for hours: without this a lock older than the default 30 s
    // would count as stale and a second instance would take it over. A lock
    // whose process is gone (a crash) is still recognised and taken over.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(lock)));
    }
    switch (lock->error()) {
    case QLockFile::LockFailedError:
        return nullptr;
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
    case QLockFile::NoError:
        break;
    }
    throw FileSystemError("Cannot write the lock file " + toUtf8(lockFile));
}

} // namespace qh::core

/*
 * Calls that may meet a file in use run through one retry loop, which asks the installed
 * operations both for the call and for the wait, so a replacement controls the timing too. The
 * tree walk goes depth first on that loop and gathers the first error and the held paths in one
 * result. Moving a folder aside comes before that walk: once the rename has worked, the old name
 * is free whatever the walk then leaves. The pointer to the installed operations is the only state
 * shared between calls.
 */
#include "core/files/file_operations.h"

#include "core/files/path_text_utf8.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace qh::core {

namespace fs = std::filesystem;

namespace {

// Null means the system's own operations. It is atomic because workers read it through
// fileOperations() while they run.
std::atomic<FileOperations*> installed{nullptr};

FileOperations& systemOperations()
{
    static FileOperations system;
    return system;
}

// Calls `call` and, while it answers a sharing violation, again after each
// wait (once only when not `patient`).
template <typename Call>
std::error_code retrying(const Call& call, bool patient = true)
{
    // The first try comes before any wait, so six waits make seven tries. Success or an error of
    // another kind ends the loop without a further wait.
    std::error_code ec = call();
    if (!patient) {
        return ec;
    }
    for (const auto wait : kSharingRetryWaits) {
        if (!isSharingViolation(ec)) {
            break;
        }
        fileOperations().pause(wait);
        ec = call();
    }
    return ec;
}

#ifdef _WIN32

std::error_code lastError()
{
    // Call this straight after the failed call: another system call in between may overwrite the
    // thread's last error.
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool isMissing(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

#endif

// Whether the walk goes into `path`: a folder, and not a link or junction to
// one (std::filesystem of mingw's library reads a link's target there, and
// what a link names is never removed).
bool isFolderToEnter(const fs::path& path, const fs::file_status& status)
{
    if (!fs::is_directory(status)) {
        return false;
    }
#ifdef _WIN32
    // Junctions carry the reparse attribute as well as the directory one, so the status alone
    // cannot tell them from folders. When the attributes cannot be read the answer is no, and the
    // path is then removed as a single entry, not walked.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
#else
    (void)path;
    return true;
#endif
}

// The state of one removal, shared by all levels of the recursion: a refusal deep in the tree also
// ends the patience for its later siblings and parents.
struct Walk {
    TreeRemoval result;
    bool patient = true;

    void note(const fs::path& path, const std::error_code& ec)
    {
        if (isSharingViolation(ec)) {
            result.held.push_back(path);
            // The next refusals are answered at once: one second for the
            // first held file is the whole wait of the removal.
            patient = false;
        }
        // Only the first error is kept, since later ones often follow from it, such as a parent
        // that is not empty because a child stayed.
        if (!result.error) {
            result.error = ec;
        }
    }

    void remove(const fs::path& path)
    {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        // Tested before ec, because a missing path may set ec too, and here it counts as removed.
        if (status.type() == fs::file_type::not_found) {
            return;
        }
        if (ec) {
            note(path, ec);
            return;
        }
        if (isFolderToEnter(path, status)) {
            // The listing is finished before anything is removed, because a directory iterator
            // does not promise what it shows once entries vanish under it.
            std::vector<fs::path> entries;
            for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
                entries.push_back(it->path());
            }
            if (ec) {
                note(path, ec);
                return;
            }
            // In name order, so that a removal goes alike on every system.
            std::sort(entries.begin(), entries.end());
            // The list spans the whole walk, so only its growth tells about this folder: 2 before
            // and 3 after means one entry below it is held, while 2 and 2 lets the folder itself
            // be tried.
            const std::size_t heldBefore = result.held.size();
            for (const auto& entry : entries) {
                remove(entry);
            }
            if (result.held.size() != heldBefore) {
                return; // not empty: its held files are named already
            }
        }
        ec = retrying([&] { return fileOperations().remove(path); }, patient);
        if (ec) {
            note(path, ec);
        }
    }
};

} // namespace

bool isSharingViolation(const std::error_code& ec)
{
    if (!ec) {
        return false;
    }
#ifdef _WIN32
    if (ec.category() == std::system_category()) {
        const auto code = static_cast<DWORD>(ec.value());
        // The codes are compared directly, as the header's three Windows errors have no single
        // portable condition.
        return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
    }
    return false;
#else
    return ec == std::errc::device_or_resource_busy || ec == std::errc::text_file_busy;
#endif
}

std::error_code sharingViolation()
{
#ifdef _WIN32
    return {ERROR_SHARING_VIOLATION, std::system_category()};
#else
    return std::make_error_code(std::errc::device_or_resource_busy);
#endif
}

#ifdef _WIN32

std::error_code FileOperations::rename(const fs::path& from, const fs::path& to, bool replace)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy.
    // That failure is mapped below to the portable cross_device_link, which callers can test alike
    // on every system.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(from.c_str(), to.c_str(), flags)) {
        return {};
    }
    if (::GetLastError() == ERROR_NOT_SAME_DEVICE) {
        return std::make_error_code(std::errc::cross_device_link);
    }
    return lastError();
}

std::error_code FileOperations::remove(const fs::path& path)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return isMissing(::GetLastError()) ? std::error_code{} : lastError();
    }
    // DeleteFileW refuses a read-only file; the removal is the user's own.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        attributes &= ~DWORD{FILE_ATTRIBUTE_READONLY};
        ::SetFileAttributesW(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes);
    }
    // A link or junction to a folder is removed as a folder: the link goes,
    // what it names stays.
    const BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(path.c_str())
                                                                      : ::DeleteFileW(path.c_str());
    // An entry that vanished between the attribute read and this call counts as removed.
    if (removed || isMissing(::GetLastError())) {
        return {};
    }
    return lastError();
}

#else

std::error_code FileOperations::rename(const fs::path& from, const fs::path& to, bool /*replace*/)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

std::error_code FileOperations::remove(const fs::path& path)
{
    std::error_code ec;
    // The standard call returns false without an error for a missing path, which gives the same
    // answer as the Windows branch.
    fs::remove(path, ec);
    return ec;
}

#endif

void FileOperations::pause(std::chrono::milliseconds wait)
{
    std::this_thread::sleep_for(wait);
}

FileOperations& fileOperations()
{
    FileOperations* ops = installed.load();
    return ops ? *ops : systemOperations();
}

// The earlier pointer is kept and put back at the end, so nested scopes must end in reverse order.
ScopedFileOperations::ScopedFileOperations(FileOperations& operations) : m_previous(installed.exchange(&operations)) {}

ScopedFileOperations::~ScopedFileOperations()
{
    installed.store(m_previous);
}

std::error_code renameRetrying(const fs::path& from, const fs::path& to, bool replace)
{
    return retrying([&] { return fileOperations().rename(from, to, replace); });
}

std::error_code removeRetrying(const fs::path& path)
{
    return retrying([&] { return fileOperations().remove(path); });
}

TreeRemoval removeTree(const fs::path& path)
{
    Walk walk;
    walk.remove(path);
    return std::move(walk.result);
}

TreeRemoval removeTreeAside(const fs::path& path, const fs::path& aside)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        return {};
    }
    if (ec) {
        // Nothing was touched, and with leftAside empty nameFree() answers false.
        return {ec, {}, {}};
    }
    // A single file or link cannot be left half removed, so it needs no move aside.
    if (!isFolderToEnter(path, status)) {
        return removeTree(path);
    }
    ec = renameRetrying(path, aside, false);
    if (ec) {
        TreeRemoval refused{ec, {}, {}};
        // The folder is named as a whole, since the refused rename does not tell which file below
        // it is in use.
        if (isSharingViolation(ec)) {
            refused.held.push_back(path);
        }
        return refused;
    }
    TreeRemoval result = removeTree(aside);
    // Any error here means something may remain under `aside`, even when no entry is listed as
    // held.
    if (result.error) {
        result.leftAside = aside;
    }
    return result;
}

std::string removalFailureText(const TreeRemoval& removal)
{
    if (!removal.error) {
        return {};
    }
    if (removal.held.empty()) {
        return removal.error.message();
    }
    // With five held entries the text names the first three and ends "and 2 more open".
    constexpr std::size_t kNamed = 3;
    std::string text = "another program holds ";
    for (std::size_t i = 0; i < removal.held.size() && i < kNamed; ++i) {
        text += (i == 0 ? "" : ", ") + toUtf8(removal.held[i]);
    }
    if (removal.held.size() > kNamed) {
        text += " and " + std::to_string(removal.held.size() - kNamed) + " more";
    }
    return text + " open";
}

} // namespace qh::core

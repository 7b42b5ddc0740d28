#pragma once
// Renames and removals that another program's open handle may refuse.
//
// Windows refuses to rename or delete a file that another handle holds
// without delete sharing (a video player, Blender, an editor), and antivirus
// scanners and indexers open a file for a moment right after it was written,
// so a rename just after a write is refused now and then. Every rename and
// removal of the app that may meet such a file goes through here: a refusal
// of that kind is tried again a few times over about a second
// (kSharingRetryWaits) before it counts. A folder tree is removed so that it
// is never left half removed under its name (removeTreeAside).
//
// The system calls sit behind FileOperations, a seam that tests replace
// (ScopedFileOperations) to refuse chosen calls. Part without Qt: built into
// the Windows programs too. Everything here blocks: call it on a worker.

#include <array>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qh::core {

// Whether the system refused the call because another handle holds the file
// or something below the folder (Windows: ERROR_SHARING_VIOLATION,
// ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION; POSIX: EBUSY, ETXTBSY). Access
// denied is also what a read-only file or a missing permission gives: those
// cost the retries and are then reported as they are.
bool isSharingViolation(const std::error_code& ec);

// The error the system gives for a file another handle holds: what a test's
// refusal returns.
std::error_code sharingViolation();

// The waits between the tries of a refused call: seven tries over 1,020 ms.
inline constexpr std::array<std::chrono::milliseconds, 6> kSharingRetryWaits{std::chrono::milliseconds(20),
                                                                             std::chrono::milliseconds(50),
                                                                             std::chrono::milliseconds(100),
                                                                             std::chrono::milliseconds(200),
                                                                             std::chrono::milliseconds(300),
                                                                             std::chrono::milliseconds(350)};

// The system calls the retries are made of. Safe to call from any thread.
class FileOperations {
public:
    virtual ~FileOperations() = default;

    // Renames a file or folder. With `replace` a file at `to` is replaced
    // (POSIX replaces files in any case, and an empty folder too; callers
    // that must not replace check first). On Windows the move is written
    // through, so it is on the disk when the call returns.
    virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
    // Removes one file, link or empty folder (a link itself, never what it
    // names). A missing one is no error.
    virtual std::error_code remove(const std::filesystem::path& path);
    // The wait between two tries.
    virtual void pause(std::chrono::milliseconds wait);
};

// The operations in use: the system's, unless a test installed its own.
FileOperations& fileOperations();

// Installs `operations` for the scope's lifetime (tests). Not nested across
// threads: install before the work starts, let go after it ended.
class ScopedFileOperations {
public:
    explicit ScopedFileOperations(FileOperations& operations);
    ~ScopedFileOperations();
    ScopedFileOperations(const ScopedFileOperations&) = delete;
    ScopedFileOperations& operator=(const ScopedFileOperations&) = delete;

private:
    FileOperations* m_previous;
};

// fileOperations().rename() and remove(), tried again after each of
// kSharingRetryWaits while the system answers a sharing violation. The
// answer is the last try's.
std::error_code renameRetrying(const std::filesystem::path& from, const std::filesystem::path& to, bool replace);
std::error_code removeRetrying(const std::filesystem::path& path);

// What a tree removal did.
struct TreeRemoval {
    // The first failure; empty when the name is free.
    std::error_code error;
    // Entries other programs still hold (sharing violations after the
    // retries): the tree itself when its move aside was refused (it is then
    // whole), else files below it.
    std::vector<std::filesystem::path> held;
    // Where what could not be removed waits, under a name the store's and the
    // scene location's start-up clean-ups remove; empty when nothing is left.
    std::filesystem::path leftAside;

    // Whether the tree's own name is free (nothing, or only `leftAside`, is left).
    bool nameFree() const { return !error || !leftAside.empty(); }
};

// Removes a file, or a folder with everything in it, in place: the entries
// below a folder first, going on past the ones that stay refused, so that
// every other entry goes. A link is removed, never followed. Once one entry
// has used up its retries the later ones are tried once each, so a folder of
// many held files does not take a second per file.
TreeRemoval removeTree(const std::filesystem::path& path);

// Removes a folder so that it is never left half removed under its name: it
// is renamed to `aside` (a fresh name beside it, which must not exist) first
// and removed there. When the rename is refused the folder stays whole, and
// the answer says it is held; when files below it stay held after the move,
// they wait in `aside` (leftAside). A file or link is removed as removeTree()
// removes it. A missing path is removed already.
TreeRemoval removeTreeAside(const std::filesystem::path& path, const std::filesystem::path& aside);

// What kept a removal from ending, for a message: "another program holds
// <path> open" (the held entries, "and n more" past three), else the
// system's text. Empty for a removal that ended.
std::string removalFailureText(const TreeRemoval& removal);

} // namespace qh::core

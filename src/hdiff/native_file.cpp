/*
 * Implements the engine's file calls twice, once on Win32 and once on POSIX, with _WIN32 choosing
 * the half that is built. Transfers take explicit offsets, so no caller depends on a current file
 * position, and one call may move less than asked, which leaves looping to the caller. The
 * in-kernel copy calls answer -1 or false where they cannot work, and the caller then copies
 * through memory. The reason for a failure lives only in the system's last-error value, so
 * lastErrorText must be called before another system call replaces it.
 */
#include "hdiff/native_file.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace qh::hdiff::native {

namespace {

// One call moves at most this much, so every count fits the platform's types.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

} // namespace

#ifdef _WIN32

namespace {

HANDLE handleOf(Handle h)
{
    return reinterpret_cast<HANDLE>(h);
}

Handle fromHandle(HANDLE h)
{
    // Maps the Win32 failure value to kInvalid, so callers test for one value on both platforms.
    return h == INVALID_HANDLE_VALUE ? kInvalid : reinterpret_cast<Handle>(h);
}

// Splits a 64-bit offset into the two halves Win32 wants: 0x100000005 gives Offset 5 and
// OffsetHigh 1. On a handle opened without FILE_FLAG_OVERLAPPED the call still blocks and merely
// starts at that offset.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

} // namespace

OpenResult openRead(const std::filesystem::path& path, Handle& out, std::uint64_t& size)
{
    // Others may read, rename or delete the file while it is open, but not open it for writing, so
    // the size reported below stays true.
    HANDLE h = ::CreateFileW(path.c_str(),
                             GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr,
                             OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return OpenResult::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER len{};
    // Pipes and consoles are refused because they have no fixed size and cannot be read by offset.
    // A failed query gives the same answer, and out and size are set only on success.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)
        || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !::GetFileSizeEx(h, &len)) {
        ::CloseHandle(h);
        return OpenResult::NotRegular;
    }
    out = fromHandle(h);
    size = static_cast<std::uint64_t>(len.QuadPart);
    return OpenResult::Ok;
}

CreateResult createExclusive(const std::filesystem::path& path, Handle& out)
{
    // CREATE_NEW tests for the name and creates the file in one step, so two processes cannot both
    // get Ok for the same path.
    HANDLE h = ::CreateFileW(path.c_str(),
                             GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr,
                             CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = ::GetLastError();
        return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? CreateResult::Exists : CreateResult::Failed;
    }
    out = fromHandle(h);
    return CreateResult::Ok;
}

Handle createScratch()
{
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, folder);
    // A length above MAX_PATH means the folder did not fit the buffer. Given 0 as its number,
    // GetTempFileNameW picks a free name and creates an empty file under it.
    if (n == 0 || n > MAX_PATH || ::GetTempFileNameW(folder, L"qhd", 0, name) == 0) {
        return kInvalid;
    }
    // Reopens that empty file, hence CREATE_ALWAYS, with no sharing and with deletion tied to the
    // close. If this open fails, deletion on close never took hold and the file is removed by
    // name.
    HANDLE h = ::CreateFileW(name,
                             GENERIC_READ | GENERIC_WRITE,
                             0,
                             nullptr,
                             CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ::DeleteFileW(name);
    }
    return fromHandle(h);
}

bool close(Handle h)
{
    return ::CloseHandle(handleOf(h)) != 0;
}

std::int64_t readAt(Handle h, std::uint64_t offset, void* dst, std::size_t n)
{
    OVERLAPPED o = at(offset);
    DWORD got = 0;
    // The clamp keeps the count within a DWORD: a request for 3 GiB moves at most 1 GiB, and the
    // caller asks again for the rest.
    if (!::ReadFile(handleOf(h), dst, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got, &o)) {
        // A read by offset at or past the end fails with this code instead of returning zero
        // bytes, so it is turned into the 0 that callers take as the end.
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

std::int64_t writeAt(Handle h, std::uint64_t offset, const void* data, std::size_t n)
{
    OVERLAPPED o = at(offset);
    DWORD put = 0;
    if (!::WriteFile(handleOf(h), data, static_cast<DWORD>(std::min(n, kMaxTransfer)), &put, &o)) {
        return -1;
    }
    return put;
}

void startWriteback(Handle, std::uint64_t, std::uint64_t)
{
    // Windows writes back on its own schedule; a later flush waits for it.
}

bool truncate(Handle h, std::uint64_t size)
{
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    // Sets the length by value, without moving the handle's file position first.
    return ::SetFileInformationByHandle(handleOf(h), FileEndOfFileInfo, &info, sizeof info) != 0;
}

std::int64_t copyRange(Handle, std::uint64_t, Handle, std::uint64_t, std::uint64_t)
{
    return -1; // no ranged file-to-file copy: the caller copies through memory
}

bool openKernelPipe(KernelPipe&)
{
    return false; // the caller copies through memory
}

void closeKernelPipe(KernelPipe&) {}

std::int64_t spliceRange(KernelPipe&, Handle, std::uint64_t, Handle, std::uint64_t, std::size_t)
{
    return -1;
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both paths must be on one
    // volume. Write-through holds the return until the move has reached the disk.
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool removeFile(const std::filesystem::path& path)
{
    return ::DeleteFileW(path.c_str()) != 0;
}

std::uint64_t freeSpace(const std::filesystem::path& folder)
{
    ULARGE_INTEGER avail{};
    const std::filesystem::path f = folder.empty() ? std::filesystem::path(L".") : folder;
    if (!::GetDiskFreeSpaceExW(f.c_str(), &avail, nullptr, nullptr)) {
        // As the largest value, unknown space passes a check of the form needed > free, so a
        // failed query does not block the work.
        return UINT64_MAX;
    }
    return avail.QuadPart;
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    auto identify = [](const std::filesystem::path& p, BY_HANDLE_FILE_INFORMATION& info) {
        // Asks only for attributes and shares everything, so a file already open elsewhere can
        // still be identified. Backup semantics are what lets a directory be opened too.
        HANDLE h = ::CreateFileW(p.c_str(),
                                 FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr,
                                 OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        const bool ok = ::GetFileInformationByHandle(h, &info) != 0;
        ::CloseHandle(h);
        return ok;
    };
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    // A file index is unique only within its volume, so the serial number must match as well. Two
    // hard links to one file compare equal; a path that cannot be opened equals nothing.
    return identify(a, ia) && identify(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber
           && ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

std::string lastErrorText()
{
    // Read first, since the calls below may overwrite it.
    const DWORD code = ::GetLastError();
    char* text = nullptr;
    const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr,
                                     code,
                                     0,
                                     reinterpret_cast<LPSTR>(&text),
                                     0,
                                     nullptr);
    std::string out = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
    ::LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied." with its line break
    // becomes "Access is denied", which fits inside a longer message.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) {
        out.pop_back();
    }
    return out;
}

#else

namespace {

// Loses nothing, because the handles in this half come from int descriptors, and kInvalid stays
// -1.
int fdOf(Handle h)
{
    return static_cast<int>(h);
}

} // namespace

OpenResult openRead(const std::filesystem::path& path, Handle& out, std::uint64_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return OpenResult::Failed;
    }
    struct stat st {};
    // A directory can be opened for reading on POSIX, so the type is checked on the descriptor.
    // Checking the descriptor rather than the path also ties the answer to the file that was
    // opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return OpenResult::NotRegular;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    out = fd;
    size = static_cast<std::uint64_t>(st.st_size);
    return OpenResult::Ok;
}

CreateResult createExclusive(const std::filesystem::path& path, Handle& out)
{
    // O_EXCL together with O_CREAT makes the test and the creation one step. The process umask may
    // take further permission bits off 0644.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    }
    out = fd;
    return CreateResult::Ok;
}

Handle createScratch()
{
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        folder = "/tmp";
    }
    // mkstemp writes the chosen letters over the six X in place, so the name must be a writable
    // string. The name is unlinked right after, and the open descriptor alone keeps the file
    // alive; even a crash leaves nothing behind.
    std::string name = (folder / "quorvel-diff-XXXXXX").native();
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return kInvalid;
    }
    ::unlink(name.c_str());
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

bool close(Handle h)
{
    // The leading :: matters: a plain close would find this namespace's own function.
    return ::close(fdOf(h)) == 0;
}

std::int64_t readAt(Handle h, std::uint64_t offset, void* dst, std::size_t n)
{
    for (;;) {
        // pread leaves the descriptor's position alone, so one thread can read back a file while
        // another writes it through the same descriptor.
        const ssize_t got = ::pread(fdOf(h), dst, std::min(n, kMaxTransfer), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
}

std::int64_t writeAt(Handle h, std::uint64_t offset, const void* data, std::size_t n)
{
    for (;;) {
        // May write fewer bytes than asked; the retry covers only a call interrupted before it
        // moved anything.
        const ssize_t put = ::pwrite(fdOf(h), data, std::min(n, kMaxTransfer), static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        return put;
    }
}

bool truncate(Handle h, std::uint64_t size)
{
    return ::ftruncate(fdOf(h), static_cast<off_t>(size)) == 0;
}

// The result is ignored, as this is only a hint. On Linux an n of 0 does not mean nothing: the
// system takes it as everything from offset to the end of the file.
void startWriteback(Handle h, std::uint64_t offset, std::uint64_t n)
{
#ifdef __linux__
    ::sync_file_range(fdOf(h), static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
#else
    (void)h;
    (void)offset;
    (void)n;
#endif
}

std::int64_t copyRange(Handle from, std::uint64_t fromOffset, Handle to, std::uint64_t toOffset, std::uint64_t n)
{
#ifdef __linux__
    // The kernel advances these local copies, leaving both descriptors' positions and the caller's
    // offsets as they were. The caller moves on by the returned count.
    auto in = static_cast<off_t>(fromOffset);
    auto out = static_cast<off_t>(toOffset);
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxTransfer));
    for (;;) {
        const ssize_t got = ::copy_file_range(fdOf(from), &in, fdOf(to), &out, chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return got;
    }
#else
    (void)from;
    (void)fromOffset;
    (void)to;
    (void)toOffset;
    (void)n;
    return -1;
#endif
}

bool openKernelPipe(KernelPipe& pipe)
{
#ifdef __linux__
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    // As large as an unprivileged process may make it by default; the pipe's
    // own size (64 KiB) holds where the system allows no more.
    constexpr int kWanted = 1024 * 1024;
    // Setting the size returns what was really granted, which may be rounded up. If it is refused,
    // the present size is asked for, so capacity describes the real pipe.
    const int set = ::fcntl(fds[1], F_SETPIPE_SZ, kWanted);
    const int size = set > 0 ? set : ::fcntl(fds[1], F_GETPIPE_SZ);
    if (size <= 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    pipe = KernelPipe{fds[0], fds[1], static_cast<std::size_t>(size)};
    return true;
#else
    (void)pipe;
    return false;
#endif
}

void closeKernelPipe(KernelPipe& pipe)
{
    // Both ends are opened together, so testing one is enough. The reset below makes a second call
    // do nothing, where closing again could hit a reused descriptor number.
    if (pipe.readEnd != kInvalid) {
        ::close(fdOf(pipe.readEnd));
        ::close(fdOf(pipe.writeEnd));
    }
    pipe = KernelPipe{};
}

// Works in two steps on one thread: fill the pipe from the source, then drain it into the target.
// The pipe must be empty on entry, or older bytes would be written first.
std::int64_t spliceRange(KernelPipe& pipe, Handle from, std::uint64_t fromOffset, Handle to, std::uint64_t toOffset,
                         std::size_t n)
{
#ifdef __linux__
    auto in = static_cast<loff_t>(fromOffset);
    auto out = static_cast<loff_t>(toOffset);
    ssize_t got = 0;
    do {
        // Asks for no more than the pipe can hold, since nothing drains it during this step. A
        // failure here leaves the pipe empty, so -1 is a true answer.
        got = ::splice(fdOf(from), &in, fdOf(pipe.writeEnd), nullptr, std::min(n, pipe.capacity), SPLICE_F_MOVE);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return got < 0 ? -1 : 0;
    }
    auto left = static_cast<std::size_t>(got);
    while (left > 0) {
        const ssize_t put = ::splice(fdOf(pipe.readEnd), nullptr, fdOf(to), &out, left, SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // Falling back is possible only while nothing has been written. With 65536 bytes taken and
        // 40000 written, left is 25536, so an error then ends in -2: the target already holds part
        // of the range.
        if (put < 0 && left == static_cast<std::size_t>(got) && (errno == EINVAL || errno == EOPNOTSUPP)) {
            // The output's file system takes no bytes from a pipe: empty the
            // pipe again and leave these bytes to the caller's own copy.
            char scrap[4096];
            while (left > 0) {
                const ssize_t r = ::read(fdOf(pipe.readEnd), scrap, std::min(left, sizeof scrap));
                if (r < 0 && errno == EINTR) {
                    continue;
                }
                // Bytes that cannot be drained would come out ahead of the next range, so this is
                // reported as -2, not as a mere refusal.
                if (r <= 0) {
                    return -2;
                }
                left -= static_cast<std::size_t>(r);
            }
            return -1;
        }
        // A count of zero is a failure too; otherwise the loop would never end.
        if (put <= 0) {
            return -2;
        }
        left -= static_cast<std::size_t>(put);
    }
    return got;
#else
    (void)pipe;
    (void)from;
    (void)fromOffset;
    (void)to;
    (void)toOffset;
    (void)n;
    return -1;
#endif
}

bool replaceFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // rename swaps the name in one step, so a reader sees the old file or the new one. It fails
    // between file systems, so both paths must be on the same one.
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::filesystem::path& path)
{
    return ::unlink(path.c_str()) == 0;
}

std::uint64_t freeSpace(const std::filesystem::path& folder)
{
    struct statvfs vfs {};
    const std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
    if (::statvfs(f.c_str(), &vfs) != 0) {
        return UINT64_MAX;
    }
    // f_bavail counts blocks open to ordinary users, in units of f_frsize: 1000000 blocks of 4096
    // bytes give 4096000000. Widening first keeps the product from overflowing where these fields
    // are 32 bits wide.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa {};
    struct stat sb {};
    // stat follows symbolic links, so a link and its target count as the same file. Inode numbers
    // repeat across devices, hence the device comparison below.
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string lastErrorText()
{
    return std::strerror(errno);
}

#endif

} // namespace qh::hdiff::native

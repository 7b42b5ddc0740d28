/*
 * Puts finished files under their final names so that the bytes reach the disk before the name
 * does. A single file, a list or a whole folder is flushed, renamed, and then the folder that
 * gained the name is flushed; list moves that cross file systems go through a temporary copy
 * beside the target. New files can instead be written through an owned handle and gathered in a
 * batch, which flushes them together, renames them one by one and removes its temporary files on
 * failure. Flushes run on several threads at once, while renames stay on the calling thread, in
 * order. Most failures of the system surface as core::FileSystemError, whereas write-back hints
 * and removals drop theirs.
 */
#include "sync/downloads/file_moves.h"

#include "core/files/durable_files.h"
#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"

#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace qh::sync {

namespace fs = std::filesystem;
using core::flushFile;
using core::flushFolder;

namespace {

// `what` is a bare verb: "write" gives "cannot write <path>: <reason>".
[[noreturn]] void fail(const std::string& what, const fs::path& path, std::error_code ec)
{
    throw core::FileSystemError("cannot " + what + " " + core::toUtf8(path) + ": " + ec.message());
}

// Flushes wait on the disk, not on a processor: this many at once let the
// file system gather them into a few commits (measured on ext4: 5,000 small
// files flush in a tenth of the time they take one after another).
constexpr std::size_t kFlushLanes = 64;

// Runs work(0) .. work(count - 1) on up to kFlushLanes threads, this one
// included, and rethrows the first failure once all have ended.
template <typename Work>
void onLanes(std::size_t count, const Work& work)
{
    // Needed before the subtraction below: with a count of 0, min(0, 64) - 1 would wrap around to
    // a huge number of threads.
    if (count == 0) {
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex failed;
    std::exception_ptr first;
    // Each lane claims the next free index with an atomic increment, so an index runs exactly once
    // and a slow flush holds up only its own lane. A throwing work(i) is recorded and the lane
    // goes on, so one failure does not keep the other indexes from running.
    auto lane = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failed);
                if (!first) {
                    first = std::current_exception();
                }
            }
        }
    };
    std::vector<std::thread> lanes;
    // The calling thread is a lane too, hence the minus one: 5 items start 4 threads, 5,000 items
    // start 63.
    const std::size_t wanted = std::min(count, kFlushLanes) - 1;
    // Reserved up front so that emplace_back never has to grow the vector while threads run in it;
    // an allocation failure there would destroy joinable threads, which ends the program.
    lanes.reserve(wanted);
    try {
        while (lanes.size() < wanted) {
            lanes.emplace_back(lane);
        }
    } catch (const std::system_error&) {
        // No thread to spare: the lanes there are share the work.
    }
    lane();
    for (auto& t : lanes) {
        t.join();
    }
    // Every thread has been joined, so `first` can be read without the lock.
    if (first) {
        std::rethrow_exception(first);
    }
}

// Written through on Windows; tried again while antivirus or an indexer
// holds a file just written.
std::error_code renameDurably(const fs::path& from, const fs::path& to, bool replace)
{
    return core::renameRetrying(from, to, replace);
}

std::string moveFailure(const char* verb, const FileMove& m, const std::error_code& ec)
{
    return std::string("cannot ") + verb + " " + core::toUtf8(m.from) + " to " + core::toUtf8(m.to) + ": "
           + ec.message();
}

// The result is dropped, so a file that cannot be removed neither turns a finished move into a
// failure nor hides the error being thrown.
void removeFile(const fs::path& file) noexcept
{
    (void)core::removeRetrying(file);
}

// The folders that gained the names, once each.
std::vector<fs::path> foldersOf(const std::vector<FileMove>& placed)
{
    std::vector<fs::path> folders;
    for (const auto& m : placed) {
        folders.push_back(m.to.parent_path());
    }
    // unique() drops only neighbouring duplicates, so the sort has to come first: /a, /b, /a
    // becomes /a, /a, /b and then /a, /b.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

// Copies each file to a temporary name beside its target, flushes the copies
// together and renames them into place, replacing files there; the folders
// are left to the caller. Appends what it placed to `placed`. On a failure
// the copies not yet placed are removed and the error is thrown.
void copyBeside(const std::vector<FileMove>& copies, std::vector<FileMove>& placed)
{
    std::vector<FileMove> parts;
    auto removeParts = [&parts](std::size_t from) noexcept {
        for (std::size_t i = from; i < parts.size(); ++i) {
            removeFile(parts[i].from);
        }
    };
    std::vector<fs::path> written;
    try {
        for (const auto& c : copies) {
            // The copy goes into the target's own folder, so the later rename stays within one
            // directory and needs no copying.
            FileMove part{temporarySibling(c.to), c.to};
            std::error_code ec;
            fs::copy_file(c.from, part.from, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                // A failed copy can leave part of a file, and this one is not in `parts` yet, so
                // removeParts() would miss it.
                removeFile(part.from);
                throw core::FileSystemError(moveFailure("copy", c, ec));
            }
            written.push_back(part.from);
            parts.push_back(std::move(part));
        }
        // All copies are flushed before the first rename; until then no target has been touched,
        // and a failure can still undo everything.
        flushTogether(written);
    } catch (...) {
        removeParts(0);
        throw;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::error_code ec = renameDurably(parts[i].from, parts[i].to, true);
        if (ec) {
            // Parts before i already carry their final names and stay. With three copies and a
            // failure at i = 1, the first is in place and the temporary files of the second and
            // third are removed.
            removeParts(i);
            throw core::FileSystemError(moveFailure("copy", copies[i], ec));
        }
        // Records the original source rather than the temporary name, because moveFilesInto()
        // removes the sources through these entries.
        placed.push_back(copies[i]);
    }
}

} // namespace

void startWriteback(int descriptor, std::int64_t offset, std::int64_t length) noexcept
{
#ifdef __linux__
    // A length of 0 would mean "up to the end of the file" to sync_file_range, so it is kept out
    // here.
    if (descriptor >= 0 && length > 0) {
        ::sync_file_range(descriptor, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
    }
#else
    // Windows and the other systems write back on their own schedule; the
    // flush before the rename waits for the rest.
    (void)descriptor;
    (void)offset;
    (void)length;
#endif
}

void startWriteback(const fs::path& file, std::int64_t offset, std::int64_t length) noexcept
{
#ifdef __linux__
    // Reading rights are enough: the unwritten pages belong to the file, not to the descriptor
    // that wrote them. If the open fails, the hint is simply skipped.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        startWriteback(fd, offset, length);
        ::close(fd);
    }
#else
    (void)file;
    (void)offset;
    (void)length;
#endif
}

void flushTogether(const std::vector<fs::path>& files, const std::vector<fs::path>& folders)
{
    // The files are finished before any folder is started. A failed file flush throws here, and
    // the folders are then not flushed at all.
    onLanes(files.size(), [&files](std::size_t i) { flushFile(files[i]); });
    onLanes(folders.size(), [&folders](std::size_t i) { flushFolder(folders[i]); });
}

fs::path temporarySibling(const fs::path& target)
{
    const std::string tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // For a.txt this gives .a.txt.<uuid>.part. isTemporarySibling() takes the name apart again, so
    // the two must change together, along with kTemporarySiblingExtraUnits.
    return target.parent_path() / core::pathFromUtf8("." + core::toUtf8(target.filename()) + "." + tag + ".part");
}

bool isTemporarySibling(const fs::path& fileName)
{
    const QString name = QString::fromStdString(core::toUtf8(fileName.filename()));
    const QString suffix = QStringLiteral(".part");
    // ".", a name of at least one character, ".", the uuid, ".part".
    constexpr qsizetype kUuid = 36;
    // The shortest name that passes has 1 + 1 + 1 + 36 + 5 = 44 characters. The length check also
    // keeps the index arithmetic below from going negative.
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(suffix)
        || name.size() < 1 + 1 + 1 + kUuid + suffix.size()) {
        return false;
    }
    // Counted from the end, since the target's name may itself contain dots. For
    // .a.txt.<uuid>.part, 48 characters long, tagStart is 48 - 5 - 36 = 7 and the dot before it is
    // at 6. Text that does not parse as a uuid yields a null one and is refused.
    const qsizetype tagStart = name.size() - suffix.size() - kUuid;
    return name.at(tagStart - 1) == QLatin1Char('.') && !QUuid::fromString(name.mid(tagStart, kUuid)).isNull();
}

void copyFileInto(const fs::path& from, const fs::path& to)
{
    std::vector<FileMove> placed;
    copyBeside({{from, to}}, placed);
    // copyBeside() leaves the folders to its caller, so the new name is made durable here.
    flushFolder(to.parent_path());
}

void moveFileInto(const fs::path& from, const fs::path& to)
{
    moveFilesInto({{from, to}});
}

void moveFilesInto(const std::vector<FileMove>& moves)
{
    std::vector<fs::path> sources;
    for (const auto& m : moves) {
        sources.push_back(m.from);
    }
    // Flushed under the old names first: a rename that reached the disk before the bytes could
    // leave an incomplete file at its final name after a power cut.
    flushTogether(sources);
    std::vector<FileMove> placed;
    std::vector<FileMove> across;
    std::optional<core::FileSystemError> failure;
    for (const auto& m : moves) {
        const std::error_code ec = renameDurably(m.from, m.to, true);
        if (!ec) {
            placed.push_back(m);
        } else if (ec == std::errc::cross_device_link) {
            // Cross-device moves are set aside and copied together after the loop, so they share
            // one round of flushes. Files may therefore land in a different order than in `moves`.
            across.push_back(m);
        } else {
            failure.emplace(moveFailure("move", m, ec));
            // Later moves are not tried, but cross-device ones collected before this point are
            // still copied below.
            break;
        }
    }
    try {
        if (!across.empty()) {
            const std::size_t copied = placed.size();
            copyBeside(across, placed);
            // Entries from `copied` on arrived by copying and still have a source to delete; the
            // renamed ones before them do not. If copyBeside() throws, this loop is skipped and
            // the sources stay.
            for (std::size_t i = copied; i < placed.size(); ++i) {
                removeFile(placed[i].from);
            }
        }
    } catch (const core::FileSystemError& e) {
        // An earlier rename failure wins over a later copy failure, so the caller sees the first
        // one.
        if (!failure) {
            failure.emplace(e);
        }
    }
    // What did move is on the disk, also when a later move failed.
    flushTogether({}, foldersOf(placed));
    if (failure) {
        throw *failure;
    }
}

void moveFolderInto(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // A rename onto an empty folder would replace it silently.
    if (fs::exists(fs::symlink_status(to, ec))) {
        throw core::FileSystemError("cannot move " + core::toUtf8(from) + " to " + core::toUtf8(to)
                                    + ": the target exists");
    }
    // The walk looks at each entry itself and does not follow links, so nothing outside the folder
    // is flushed through a symbolic link. An error in starting or advancing the walk ends the loop
    // and is reported after it.
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) {
            break;
        }
        if (fs::is_regular_file(st)) {
            files.push_back(it->path());
        } else if (fs::is_directory(st)) {
            folders.push_back(it->path());
        }
    }
    if (ec) {
        fail("read", from, ec);
    }
    // The iterator yields only what is inside `from`, so the folder itself has to be added by
    // hand.
    folders.push_back(from);
    flushTogether(files, folders);
    ec = renameDurably(from, to, false);
    if (ec) {
        throw core::FileSystemError("cannot move " + core::toUtf8(from) + " to " + core::toUtf8(to) + ": "
                                    + ec.message());
    }
    flushFolder(to.parent_path());
}

// --- NewFile

NewFile NewFile::create(fs::path path)
{
    // CREATE_NEW and O_EXCL make the existence check and the creation one step, so two writers
    // cannot both create the same path. On Windows the delete sharing lets the file be renamed or
    // removed while this handle is open.
    NewFile file;
#ifdef _WIN32
    HANDLE h = ::CreateFileW(path.c_str(),
                             GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr,
                             CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("write", path, {static_cast<int>(::GetLastError()), std::system_category()});
    }
    file.m_handle = h;
#else
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("write", path, {errno, std::generic_category()});
    }
    file.m_fd = fd;
#endif
    // Moved only after the open succeeded, because the error message above still needs the path.
    file.m_path = std::move(path);
    return file;
}

NewFile NewFile::written(fs::path path)
{
    // No handle is set, so open() is false and flush() goes by name.
    NewFile file;
    file.m_path = std::move(path);
    return file;
}

NewFile::NewFile(NewFile&& other) noexcept : m_path(std::move(other.m_path))
{
#ifdef _WIN32
    // The source is left without a handle; otherwise both destructors would close the same one.
    m_handle = std::exchange(other.m_handle, nullptr);
#else
    m_fd = std::exchange(other.m_fd, -1);
#endif
}

NewFile& NewFile::operator=(NewFile&& other) noexcept
{
    // Without this test a self-move would close its own handle in release().
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
#ifdef _WIN32
        m_handle = std::exchange(other.m_handle, nullptr);
#else
        m_fd = std::exchange(other.m_fd, -1);
#endif
    }
    return *this;
}

NewFile::~NewFile()
{
    release();
}

// Close errors are ignored here because the destructor and move assignment cannot throw. A writer
// that needs to know about them calls close() first.
void NewFile::release() noexcept
{
#ifdef _WIN32
    if (m_handle) {
        ::CloseHandle(m_handle);
        m_handle = nullptr;
    }
#else
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
#endif
}

bool NewFile::open() const
{
#ifdef _WIN32
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

void NewFile::write(const void* data, std::size_t size)
{
    const char* next = static_cast<const char*>(data);
    // The system may take fewer bytes than offered, so the loop goes on from where it stopped. On
    // Windows a call is capped at 1 GiB because the size is a 32-bit DWORD: 3 GiB take at least
    // three calls.
    while (size > 0) {
#ifdef _WIN32
        const DWORD want = DWORD(std::min<std::size_t>(size, std::size_t(1) << 30));
        DWORD wrote = 0;
        if (!::WriteFile(m_handle, next, want, &wrote, nullptr)) {
            fail("write", m_path, {static_cast<int>(::GetLastError()), std::system_category()});
        }
        const std::size_t done = wrote;
#else
        const ssize_t wrote = ::write(m_fd, next, size);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write", m_path, {errno, std::generic_category()});
        }
        const auto done = std::size_t(wrote);
#endif
        // A call that succeeds without taking a byte is reported as a full disk, as the loop would
        // otherwise never end.
        if (done == 0) {
            fail("write", m_path, std::make_error_code(std::errc::no_space_on_device));
        }
        next += done;
        size -= done;
    }
}

void NewFile::seek(std::int64_t offset)
{
#ifdef _WIN32
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!::SetFilePointerEx(m_handle, to, nullptr, FILE_BEGIN)) {
        fail("write", m_path, {static_cast<int>(::GetLastError()), std::system_category()});
    }
#else
    if (::lseek(m_fd, off_t(offset), SEEK_SET) < 0) {
        fail("write", m_path, {errno, std::generic_category()});
    }
#endif
}

void NewFile::startWriteback(std::int64_t offset, std::int64_t length) noexcept
{
#ifdef _WIN32
    (void)offset;
    (void)length;
#else
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    sync::startWriteback(m_fd, offset, length);
#endif
}

void NewFile::flush()
{
    if (!open()) {
        flushFile(m_path);
        return;
    }
#ifdef _WIN32
    if (!::FlushFileBuffers(m_handle)) {
        fail("flush", m_path, {static_cast<int>(::GetLastError()), std::system_category()});
    }
#else
    int r = 0;
    do {
        r = ::fsync(m_fd);
    } while (r != 0 && errno == EINTR);
    // A file system that cannot flush (EINVAL) keeps nothing back to flush.
    if (r != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
        fail("flush", m_path, {errno, std::generic_category()});
    }
#endif
}

void NewFile::close()
{
#ifdef _WIN32
    if (m_handle) {
        // The member is cleared before the result is looked at, so after a failed close the
        // destructor does not close the handle a second time.
        const BOOL closed = ::CloseHandle(std::exchange(m_handle, nullptr));
        if (!closed) {
            fail("write", m_path, {static_cast<int>(::GetLastError()), std::system_category()});
        }
    }
#else
    if (m_fd >= 0) {
        // The descriptor is gone whatever close() answers; an error is a
        // write the system could not finish.
        if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR) {
            fail("write", m_path, {errno, std::generic_category()});
        }
    }
#endif
}

// --- NewFileBatch

namespace {

// How many files a batch keeps open: a share of what the process may open,
// so the rest of the app never runs out.
std::size_t openFileBudget()
{
#ifdef _WIN32
    return NewFileBatch::kMaxFiles;
#else
    // Worked out once, at the first call; later changes of the limit are not seen. A soft limit of
    // 1,024 gives 256 open files, 8,192 or more gives the cap of 2,048, and below 4 gives 0, so
    // each added file is closed at once.
    static const std::size_t budget = [] {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
            return std::size_t(64);
        }
        if (limit.rlim_cur == RLIM_INFINITY) {
            return NewFileBatch::kMaxFiles;
        }
        return std::min<std::size_t>(NewFileBatch::kMaxFiles, std::size_t(limit.rlim_cur / 4));
    }();
    return budget;
#endif
}

} // namespace

NewFileBatch::~NewFileBatch()
{
    discard();
}

void NewFileBatch::add(fs::path part, fs::path target, std::uint64_t bytes)
{
    add(NewFile::written(std::move(part)), std::move(target), bytes);
}

void NewFileBatch::add(NewFile part, fs::path target, std::uint64_t bytes)
{
    if (part.open()) {
        if (m_openCount < openFileBudget()) {
            ++m_openCount;
        } else {
            try {
                part.close();
            } catch (...) {
                // The part is not in m_files yet, so discard() would not find it and it has to be
                // removed here.
                removeFile(part.path());
                throw;
            }
        }
    }
    // The set takes its copy before `target` is moved away on the next line. m_files and m_parts
    // grow in step, entry i of each describing the same file.
    m_targets.insert(target);
    m_files.push_back({part.path(), std::move(target)});
    m_parts.push_back(std::move(part));
    m_bytes += bytes;
}

bool NewFileBatch::holds(const fs::path& target) const
{
    // Paths are compared as written, without asking the disk: a/./b and a/b count as two targets.
    return m_targets.contains(target);
}

bool NewFileBatch::full() const
{
    // Only a report: add() does not refuse files beyond it, so the writer has to ask and call
    // place(). A single 300 MiB file already fills the batch.
    return m_files.size() >= kMaxFiles || m_bytes >= kMaxBytes;
}

void NewFileBatch::discard() noexcept
{
    m_parts.clear(); // closed before they are removed, as Windows needs
    m_openCount = 0;
    for (const auto& f : m_files) {
        removeFile(f.from);
    }
    m_files.clear();
    m_targets.clear();
    m_bytes = 0;
}

std::size_t NewFileBatch::place()
{
    try {
        // Each lane touches only its own m_parts[i], so no lock is needed. Nothing has been
        // renamed yet, which is why a failure here can discard the whole batch.
        onLanes(m_parts.size(), [this](std::size_t i) {
            m_parts[i].flush();
            m_parts[i].close();
        });
    } catch (...) {
        discard();
        throw;
    }
    m_parts.clear();
    m_openCount = 0;
    std::vector<FileMove> placed;
    std::optional<core::FileSystemError> failure;
    std::size_t next = 0;
    for (; next < m_files.size(); ++next) {
        const FileMove& f = m_files[next];
        std::error_code ec;
        // The target must still be missing: an existing file is never replaced.
        if (fs::exists(fs::symlink_status(f.to, ec))) {
            removeFile(f.from);
            // A skipped file is left out of `placed`, so the returned count can be lower than
            // size() was.
            continue;
        }
        ec = renameDurably(f.from, f.to, false);
        if (ec) {
            failure.emplace(moveFailure("move", f, ec));
            // `next` stays on the failed file, so that the cleanup below includes it.
            break;
        }
        placed.push_back(f);
    }
    // Drops the entries already dealt with, leaving the rest to discard(). With five files and a
    // failure at index 2, entries 0 and 1 go and the temporary files of 2, 3 and 4 are removed.
    // Without a failure nothing is left, and discard() only resets the batch for reuse.
    m_files.erase(m_files.begin(), m_files.begin() + std::ptrdiff_t(next));
    discard(); // what a failure left behind
    // Runs before the failure is thrown, so that the names already given are flushed either way.
    flushTogether({}, foldersOf(placed));
    if (failure) {
        throw *failure;
    }
    return placed.size();
}

} // namespace qh::sync

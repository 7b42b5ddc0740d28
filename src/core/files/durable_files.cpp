/*
 * Forces written bytes and renamed folder entries out to the disk, with one implementation for
 * Windows and one for POSIX systems. On POSIX both flushes open the path, call fsync and close it
 * again; on Windows only the file flush does work. commitDurably commits first and flushes the
 * parent folder second, because the rename must have happened before its entry can be flushed.
 */
#include "core/files/durable_files.h"

#include "core/files/file_system_error.h"
#include "core/files/path_text.h"

#include <QSaveFile>

#include <cerrno>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qh::core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, std::error_code ec)
{
    throw FileSystemError("cannot " + what + " " + toUtf8(path) + ": " + ec.message());
}

#ifndef _WIN32

// Call it straight after the failed call, since a later library call may overwrite errno.
std::error_code errnoCode()
{
    return {errno, std::generic_category()};
}

// A file system that cannot flush (EINVAL: a pipe, some network and virtual
// file systems) keeps nothing back to flush.
bool nothingToFlush(int error)
{
    return error == EINVAL || error == ENOTSUP || error == EROFS;
}

void flushDescriptorOf(const fs::path& path, int flags, const char* what)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail("open", path, errnoCode());
    }
    int r = 0;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    // Taken before close, which may set errno itself.
    const std::error_code ec = r == 0 ? std::error_code{} : errnoCode();
    ::close(fd);
    if (r != 0 && !nothingToFlush(ec.value())) {
        fail(what, path, ec);
    }
}

#endif

} // namespace

#ifdef _WIN32

void flushFile(const fs::path& file)
{
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    // OPEN_EXISTING makes a missing file an error instead of creating it.
    HANDLE h = ::CreateFileW(file.c_str(),
                             GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr,
                             OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fail("open", file, {static_cast<int>(::GetLastError()), std::system_category()});
    }
    const BOOL flushed = ::FlushFileBuffers(h);
    const std::error_code ec = flushed ? std::error_code{}
                                       : std::error_code{static_cast<int>(::GetLastError()), std::system_category()};
    ::CloseHandle(h);
    if (!flushed) {
        fail("flush", file, ec);
    }
}

// A move written through is on the disk when the call returns: the folder
// entries need no flush of their own.
void flushFolder(const fs::path&) {}

#else

void flushFile(const fs::path& file)
{
    flushDescriptorOf(file, O_RDONLY, "flush");
}

void flushFolder(const fs::path& folder)
{
    // A bare file name has an empty parent path, which open would refuse, so "." names the current
    // folder.
    flushDescriptorOf(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY, "flush the folder");
}

#endif

std::string commitDurably(QSaveFile& file)
{
    if (!file.commit()) {
        return file.errorString().toStdString();
    }
    try {
        // The new file already stands under its name here, so an error text from this step does
        // not mean that the old content was kept.
        flushFolder(toPath(file.fileName()).parent_path());
    } catch (const FileSystemError& e) {
        return e.what();
    }
    return {};
}

} // namespace qh::core

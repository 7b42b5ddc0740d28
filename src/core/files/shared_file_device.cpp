/*
 * Opens a path with the system's own call, turns the result into a C descriptor and hands that to
 * the caller's QFile. Each platform has its own openDescriptor and closeDescriptor, and
 * openSharedForReading works on either pair. Ownership moves along the way, from handle to
 * descriptor on Windows and then from descriptor to QFile, and a step that fails closes what it
 * was given.
 */
#include "core/files/shared_file_device.h"

#include <QFile>

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qh::core {

namespace {

#ifdef _WIN32

// A descriptor of the C library over a handle with every sharing.
int openDescriptor(const std::filesystem::path& path, std::error_code& ec)
{
    HANDLE h = ::CreateFileW(path.c_str(),
                             GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr,
                             OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ec = {static_cast<int>(::GetLastError()), std::system_category()};
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        // errno is saved before CloseHandle can disturb it. The handle is closed here because only
        // a successful _open_osfhandle passes it on to the descriptor.
        ec = {errno, std::generic_category()};
        ::CloseHandle(h);
    }
    return fd;
}

void closeDescriptor(int fd)
{
    ::_close(fd);
}

#else

int openDescriptor(const std::filesystem::path& path, std::error_code& ec)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        ec = {errno, std::generic_category()};
        return -1;
    }
    struct stat st {};
    // O_RDONLY opens a folder as well, so the type is checked on the open descriptor. st starts
    // zeroed, so a failed fstat does not pass for a folder and errno is reported.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ec = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                 : std::error_code{errno, std::generic_category()};
        ::close(fd);
        return -1;
    }
    return fd;
}

void closeDescriptor(int fd)
{
    ::close(fd);
}

#endif

} // namespace

std::error_code openSharedForReading(QFile& file, const std::filesystem::path& path, QIODevice::OpenMode extra)
{
    std::error_code ec;
    const int fd = openDescriptor(path, ec);
    if (fd < 0) {
        return ec;
    }
    // AutoCloseHandle gives the descriptor to the QFile on success; after a failure it is still
    // ours to close.
    if (!file.open(fd, QIODevice::ReadOnly | extra, QFileDevice::AutoCloseHandle)) {
        closeDescriptor(fd);
        return std::make_error_code(std::errc::io_error);
    }
    return {};
}

} // namespace qh::core

#include "hdiff/byte_io.h"

#include "hdiff/errors.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace qh::hdiff {

namespace {

std::string errnoText()
{
    return std::strerror(errno);
}

void preadExactly(int fd, std::uint64_t offset, std::uint8_t* dst, std::size_t n,
                  const std::string& name)
{
    while (n > 0) {
        const ssize_t got = ::pread(fd, dst, n, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ioError("cannot read " + name + ": " + errnoText());
        }
        if (got == 0) {
            ioError("cannot read " + name + ": the file is shorter than expected");
        }
        dst += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void pwriteExactly(int fd, std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                   const std::string& name)
{
    while (n > 0) {
        const ssize_t put = ::pwrite(fd, data, n, static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            ioError("cannot write " + name + ": " + errnoText());
        }
        data += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
}

} // namespace

void MemorySource::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    if (offset > m_size || n > m_size - offset) {
        ioError("read past the end of the data");
    }
    if (n > 0) {
        std::memcpy(dst, m_data + offset, n);
    }
}

void VectorSink::write(const std::uint8_t* data, std::size_t n)
{
    bytes.insert(bytes.end(), data, data + n);
}

void MemoryOutput::write(const std::uint8_t* data, std::size_t n)
{
    bytes.insert(bytes.end(), data, data + n);
}

void MemoryOutput::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    if (offset + n > bytes.size()) {
        bytes.resize(static_cast<std::size_t>(offset + n));
    }
    std::memcpy(bytes.data() + offset, data, n);
}

FileSource::FileSource(const std::filesystem::path& path)
    : m_name(path.string())
{
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        ioError("cannot open " + m_name + ": " + errnoText());
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        ioError("cannot open " + m_name + ": not a regular file");
    }
    m_size = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

FileSource::~FileSource()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void FileSource::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    if (offset > m_size || n > m_size - offset) {
        ioError("cannot read " + m_name + ": read past the end of the file");
    }
    preadExactly(m_fd, offset, dst, n, m_name);
}

void FdSource::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    if (offset > m_size || n > m_size - offset) {
        ioError("cannot read " + m_name + ": read past the end of the file");
    }
    preadExactly(m_fd, offset, dst, n, m_name);
}

TempOutputFile::TempOutputFile(const std::filesystem::path& target)
    : m_target(target)
{
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.part",
                      static_cast<unsigned long long>(rng()));
        m_tempPath = folder / ("." + target.filename().string() + suffix);
        m_fd = ::open(m_tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (m_fd < 0 && errno != EEXIST) {
            ioError("cannot create a file beside " + target.string() + ": " + errnoText());
        }
    }
    if (m_fd < 0) {
        ioError("cannot create a file beside " + target.string());
    }
}

TempOutputFile::~TempOutputFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_committed) {
        ::unlink(m_tempPath.c_str());
    }
}

void TempOutputFile::write(const std::uint8_t* data, std::size_t n)
{
    pwriteExactly(m_fd, m_pos, data, n, m_tempPath.string());
    m_pos += n;
}

void TempOutputFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    pwriteExactly(m_fd, offset, data, n, m_tempPath.string());
}

void TempOutputFile::truncate(std::uint64_t offset)
{
    if (::ftruncate(m_fd, static_cast<off_t>(offset)) != 0) {
        ioError("cannot truncate " + m_tempPath.string() + ": " + errnoText());
    }
    m_pos = offset;
}

void TempOutputFile::commit()
{
    if (::close(m_fd) != 0) {
        m_fd = -1;
        ioError("cannot write " + m_target.string() + ": " + errnoText());
    }
    m_fd = -1;
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0) {
        ioError("cannot rename the output to " + m_target.string() + ": " + errnoText());
    }
    m_committed = true;
}

std::uint64_t freeDiskSpace(const std::filesystem::path& folder)
{
    struct statvfs vfs {};
    const std::filesystem::path f = folder.empty() ? std::filesystem::path(".") : folder;
    if (::statvfs(f.c_str(), &vfs) != 0) {
        return UINT64_MAX;
    }
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) {
        return false;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace qh::hdiff

/*
 * Feeds a std::istream from a system handle or descriptor through a 64 KiB buffer. Each platform
 * supplies open, close and readSome, and the buffering in underflow and xsgetn is built on
 * readSome alone. Small reads come from the get area, which underflow refills; large ones bypass
 * it once it is drained. A failed read reaches the stream as an end of file, so m_error is what
 * tells the two apart.
 */
#include "core/files/shared_input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qh::core {

namespace {

// Both the size of the buffer and the smallest remainder that xsgetn reads directly.
constexpr std::size_t kBufferBytes = std::size_t{64} << 10;
// One system read moves at most this much, so every count fits its types.
constexpr std::size_t kMaxRead = std::size_t{1} << 30;

} // namespace

SharedFileBuffer::~SharedFileBuffer()
{
    close();
}

#ifdef _WIN32

std::error_code SharedFileBuffer::open(const std::filesystem::path& file)
{
    // The old handle and get area go first, so bytes of the former file cannot be read as the new
    // one's. If the open then fails, the buffer stays closed.
    close();
    HANDLE h = ::CreateFileW(file.c_str(),
                             GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr,
                             OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        m_error = {static_cast<int>(::GetLastError()), std::system_category()};
        return m_error;
    }
    m_handle = reinterpret_cast<std::intptr_t>(h);
    m_error.clear();
    return {};
}

void SharedFileBuffer::close() noexcept
{
    if (m_handle != kClosed) {
        ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
        m_handle = kClosed;
    }
    // With an empty get area the next read has to ask underflow, which answers end of file while
    // the buffer is closed.
    setg(nullptr, nullptr, nullptr);
}

std::streamsize SharedFileBuffer::readSome(char* dst, std::size_t n)
{
    DWORD got = 0;
    if (!::ReadFile(
            reinterpret_cast<HANDLE>(m_handle), dst, static_cast<DWORD>(std::min(n, kMaxRead)), &got, nullptr)) {
        const DWORD code = ::GetLastError();
        // An end reported as an error becomes a count of 0, so m_error is kept for real failures.
        if (code == ERROR_HANDLE_EOF) {
            return 0;
        }
        m_error = {static_cast<int>(code), std::system_category()};
        return -1;
    }
    return static_cast<std::streamsize>(got);
}

#else

std::error_code SharedFileBuffer::open(const std::filesystem::path& file)
{
    close();
    int fd = -1;
    do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_error = {errno, std::generic_category()};
        return m_error;
    }
    // A folder opens for reading on POSIX; it is no file to read.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        m_error = S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory)
                                      : std::error_code{errno, std::generic_category()};
        ::close(fd);
        return m_error;
    }
    m_handle = fd;
    m_error.clear();
    return {};
}

void SharedFileBuffer::close() noexcept
{
    if (m_handle != kClosed) {
        ::close(static_cast<int>(m_handle));
        m_handle = kClosed;
    }
    setg(nullptr, nullptr, nullptr);
}

std::streamsize SharedFileBuffer::readSome(char* dst, std::size_t n)
{
    ssize_t got = -1;
    // A signal that arrives before any byte was read gives EINTR; the read is repeated instead of
    // being reported as an error.
    do {
        got = ::read(static_cast<int>(m_handle), dst, std::min(n, kMaxRead));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        m_error = {errno, std::generic_category()};
        return -1;
    }
    return static_cast<std::streamsize>(got);
}

#endif

SharedFileBuffer::int_type SharedFileBuffer::underflow()
{
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (!isOpen()) {
        return traits_type::eof();
    }
    // Allocated at the first refill, so a stream served by direct reads alone goes without it.
    if (m_buffer.empty()) {
        m_buffer.resize(kBufferBytes);
    }
    const std::streamsize got = readSome(m_buffer.data(), m_buffer.size());
    if (got <= 0) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize SharedFileBuffer::xsgetn(char_type* s, std::streamsize n)
{
    std::streamsize done = 0;
    // What the buffer holds first, then large reads straight into `s`.
    const std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
    if (buffered > 0) {
        std::memcpy(s, gptr(), static_cast<std::size_t>(buffered));
        gbump(static_cast<int>(buffered));
        done = buffered;
    }
    // The get area is empty each time this loop starts a round, so a direct read continues where
    // the buffered bytes ended. Say 150000 bytes are left and readSome gives 100000: the other
    // 50000 are under 65536, so underflow fills the buffer and 50000 are copied from it. If it was
    // filled whole, 15536 bytes stay for the next call.
    while (done < n) {
        const auto left = static_cast<std::size_t>(n - done);
        if (left < kBufferBytes) {
            if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
                break;
            }
            const std::streamsize step = std::min<std::streamsize>(n - done, egptr() - gptr());
            std::memcpy(s + done, gptr(), static_cast<std::size_t>(step));
            gbump(static_cast<int>(step));
            done += step;
            continue;
        }
        if (!isOpen()) {
            break;
        }
        const std::streamsize got = readSome(s + done, left);
        // The bytes copied so far still count: the caller gets a short count, after an error as
        // well as at the end.
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

SharedInputFile::SharedInputFile(const std::filesystem::path& file) : std::istream(nullptr)
{
    // The base is built before m_buffer, so it starts on a null buffer, which sets badbit.
    // Attaching the finished member clears the state, so a failed open can set failbit only after
    // this.
    rdbuf(&m_buffer);
    if (m_buffer.open(file)) {
        setstate(std::ios::failbit);
    }
}

} // namespace qh::core

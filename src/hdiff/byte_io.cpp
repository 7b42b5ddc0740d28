/*
 * Implements byte sources and sinks over memory and over files. Sources check the requested range
 * before touching data, and the file forms go through two loops that turn partial system reads and
 * writes into all-or-error calls. The temporary output keeps its own append position and passes it
 * to each positioned write, so appends, patches at earlier offsets and kernel-side copies can be
 * mixed on one handle. Appends report to a common bookkeeping step, and commit() ends the output's
 * life: the handle is gone afterwards, so nothing may be written after it.
 */
#include "hdiff/byte_io.h"

#include "core/files/path_text_utf8.h"
#include "hdiff/errors.h"

#include <cstdio>
#include <cstring>
#include <random>

namespace qh::hdiff {

namespace {

// The unit the kernel keeps files in, at least (pages are 4 KiB or a multiple).
constexpr std::uint64_t kPage = 4096;

// A single read may return fewer bytes than asked, so the loop advances all three cursors by what
// arrived. Zero means the file ended early, for instance because it shrank after its size was
// taken.
void readExactly(native::Handle h, std::uint64_t offset, std::uint8_t* dst, std::size_t n, const std::string& name)
{
    while (n > 0) {
        const std::int64_t got = native::readAt(h, offset, dst, n);
        if (got < 0) {
            ioError("cannot read " + name + ": " + native::lastErrorText());
        }
        if (got == 0) {
            ioError("cannot read " + name + ": the file is shorter than expected");
        }
        dst += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
}

void writeExactly(native::Handle h, std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                  const std::string& name)
{
    while (n > 0) {
        const std::int64_t put = native::writeAt(h, offset, data, n);
        // Zero counts as a failure here, since retrying a write that makes no progress could loop
        // forever.
        if (put <= 0) {
            ioError("cannot write " + name + ": " + native::lastErrorText());
        }
        data += put;
        n -= static_cast<std::size_t>(put);
        offset += static_cast<std::uint64_t>(put);
    }
}

} // namespace

void MemorySource::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    // Compares by subtraction because offset + n could wrap around. With size 10 and offset 8, n =
    // 3 fails since 3 > 2; the first test keeps the subtraction from going below zero.
    if (offset > m_size || n > m_size - offset) {
        ioError("read past the end of the data");
    }
    // An empty source may hold a null pointer, which memcpy does not accept even for zero bytes.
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

// Writing past the end grows the buffer and fills the gap with zeros: 2 bytes at offset 6 of a
// 4-byte buffer make it 8 long. That also moves position(), which is the buffer's size.
void MemoryOutput::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    if (offset + n > bytes.size()) {
        bytes.resize(static_cast<std::size_t>(offset + n));
    }
    std::memcpy(bytes.data() + offset, data, n);
}

FileSource::FileSource(const std::filesystem::path& path) : m_name(core::toUtf8(path))
{
    switch (native::openRead(path, m_handle, m_size)) {
    case native::OpenResult::Ok:
        return;
    case native::OpenResult::NotRegular:
        ioError("cannot open " + m_name + ": not a regular file");
    case native::OpenResult::Failed:
        break;
    }
    ioError("cannot open " + m_name + ": " + native::lastErrorText());
}

FileSource::~FileSource()
{
    if (m_handle != native::kInvalid) {
        native::close(m_handle);
    }
}

void FileSource::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    if (offset > m_size || n > m_size - offset) {
        ioError("cannot read " + m_name + ": read past the end of the file");
    }
    readExactly(m_handle, offset, dst, n, m_name);
}

void HandleSource::readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n)
{
    // The limit is the size the caller gave, not one asked of the file; if the file is really
    // shorter, readExactly reports it.
    if (offset > m_size || n > m_size - offset) {
        ioError("cannot read " + m_name + ": read past the end of the file");
    }
    readExactly(m_handle, offset, dst, n, m_name);
}

TempOutputFile::TempOutputFile(const std::filesystem::path& target) : m_target(target)
{
    // A bare file name has an empty parent path, so the current folder stands in. Staying in the
    // target's folder lets commit() rename within one folder.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::random_device rd;
    std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
    // A name already taken leaves the handle invalid and the loop draws another; a real failure
    // stops at once. For target out.bin a name looks like .out.bin.0123456789abcdef.part.
    for (int attempt = 0; attempt < 100 && m_handle == native::kInvalid; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(rng()));
        // Built from the target's own name: its text form would not name
        // it on Windows for letters outside the ANSI code page.
        std::filesystem::path name(".");
        name += target.filename().native();
        name += suffix;
        m_tempPath = folder / name;
        if (native::createExclusive(m_tempPath, m_handle) == native::CreateResult::Failed) {
            ioError("cannot create a file beside " + core::toUtf8(target) + ": " + native::lastErrorText());
        }
    }
    if (m_handle == native::kInvalid) {
        ioError("cannot create a file beside " + core::toUtf8(target));
    }
}

// Closes before removing, since Windows can refuse to delete an open file. This also cleans up
// when commit() threw, because m_committed is set only after the rename.
TempOutputFile::~TempOutputFile()
{
    native::closeKernelPipe(m_pipe);
    if (m_handle != native::kInvalid) {
        native::close(m_handle);
    }
    if (!m_committed) {
        native::removeFile(m_tempPath);
    }
}

// Call after m_pos has advanced. Each check measures from the last position it acted on, not from
// multiples of the step: with a growth step of 100 and writes ending at 60, 130, 200 and 240, the
// observer hears 130 and 240.
void TempOutputFile::wrote()
{
    if (m_writeBackStep > 0 && m_pos - m_writtenBack >= m_writeBackStep) {
        native::startWriteback(m_handle, m_writtenBack, m_pos - m_writtenBack);
        m_writtenBack = m_pos;
    }
    if (m_onGrown && m_pos - m_reportedGrowth >= m_growthStep) {
        m_reportedGrowth = m_pos;
        m_onGrown(m_pos);
    }
}

void TempOutputFile::write(const std::uint8_t* data, std::size_t n)
{
    writeExactly(m_handle, m_pos, data, n, core::toUtf8(m_tempPath));
    m_pos += n;
    wrote();
}

// Tries a pipe first, then a direct file copy, and returns what was moved, possibly less than n or
// 0. Refusals are remembered in m_noSplice and m_noFileCopy so later calls skip that attempt.
std::uint64_t TempOutputFile::appendFrom(ByteSource& from, std::uint64_t offset, std::uint64_t n)
{
    auto* file = dynamic_cast<FileSource*>(&from);
    if (file == nullptr || offset > file->size() || n > file->size() - offset) {
        return 0;
    }
    std::uint64_t done = 0;
    // Through a pipe, in rounds that end on whole pages of the output: the
    // kernel then fills each page of the output in one go, whatever the
    // offset in the source (a direct file-to-file copy between offsets that
    // differ within a page costs about half as much again).
    if (!m_noSplice && m_pipe.readEnd == native::kInvalid
        && (!native::openKernelPipe(m_pipe) || m_pipe.capacity < 2 * kPage)) {
        m_noSplice = true;
    }
    // Whole pages less one: a 65536-byte pipe gives 61440. The two-page minimum above keeps this
    // at least one page, so the remainder taken below never divides by zero.
    const std::uint64_t round = m_noSplice ? 0 : m_pipe.capacity / kPage * kPage - kPage;
    while (!m_noSplice && done < n) {
        // The first round is cut short to reach a boundary: at m_pos 1000 with rounds of 61440 it
        // moves at most 60440 bytes, and later rounds start aligned.
        const auto k = static_cast<std::size_t>(std::min(n - done, round - m_pos % round));
        const std::int64_t got = native::spliceRange(m_pipe, file->handle(), offset + done, m_handle, m_pos, k);
        // -2 is fatal, whereas the other results without progress only end the pipe loop and leave
        // the rest to another way of copying.
        if (got == -2) {
            ioError("cannot write " + core::toUtf8(m_tempPath) + ": " + native::lastErrorText());
        }
        if (got <= 0) {
            // Only a refusal before the first byte rules the pipe out for good; a stop after some
            // progress does not.
            m_noSplice = got < 0 && done == 0;
            break;
        }
        done += static_cast<std::uint64_t>(got);
        m_pos += static_cast<std::uint64_t>(got);
    }
    if (done > 0 || m_noFileCopy) {
        wrote();
        return done;
    }
    while (done < n) {
        const std::int64_t got = native::copyRange(file->handle(), offset + done, m_handle, m_pos, n - done);
        if (got <= 0) {
            // Not possible between these two files (or the source ended): the
            // caller copies what is left through memory.
            m_noFileCopy = done == 0;
            break;
        }
        done += static_cast<std::uint64_t>(got);
        m_pos += static_cast<std::uint64_t>(got);
    }
    wrote();
    return done;
}

// Leaves m_pos alone, so the next write() still appends where it would have, and skips the growth
// bookkeeping.
void TempOutputFile::writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n)
{
    writeExactly(m_handle, offset, data, n, core::toUtf8(m_tempPath));
}

void TempOutputFile::truncate(std::uint64_t offset)
{
    if (!native::truncate(m_handle, offset)) {
        ioError("cannot truncate " + core::toUtf8(m_tempPath) + ": " + native::lastErrorText());
    }
    m_pos = offset;
}

void TempOutputFile::commit()
{
    native::closeKernelPipe(m_pipe);
    const bool closed = native::close(m_handle);
    // Cleared before the result is checked, so the destructor does not close the handle a second
    // time when the error is thrown. The rename waits for a successful close, which can still
    // report a failed write.
    m_handle = native::kInvalid;
    if (!closed) {
        ioError("cannot write " + core::toUtf8(m_target) + ": " + native::lastErrorText());
    }
    if (!native::replaceFile(m_tempPath, m_target)) {
        ioError("cannot rename the output to " + core::toUtf8(m_target) + ": " + native::lastErrorText());
    }
    m_committed = true;
}

std::uint64_t freeDiskSpace(const std::filesystem::path& folder)
{
    return native::freeSpace(folder);
}

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return native::sameFile(a, b);
}

} // namespace qh::hdiff

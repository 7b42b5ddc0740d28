#pragma once
// The engine's view of files: random-access sources and sequential sinks.
// Files are read with positioned reads and never mapped, so memory stays
// bounded whatever their size; the memory forms serve tests and fuzzing.
// The system calls behind the file forms live in native_file.

#include "hdiff/native_file.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qh::hdiff {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly n bytes at offset; throws when the source holds fewer.
    virtual void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const std::uint8_t* data, std::size_t n) = 0;
    // Appends up to n bytes of `from` starting at `offset` without passing
    // them through the caller's memory, where the platform can copy between
    // the two files itself. Returns how many bytes it appended; the caller
    // writes the rest.
    virtual std::uint64_t appendFrom(ByteSource& /*from*/, std::uint64_t /*offset*/, std::uint64_t /*n*/) { return 0; }
};

// A sink that can also go back: the diff writer fills in size fields after the
// sections behind them are written, and drops a section it decides to store raw.
class SeekableSink : public ByteSink {
public:
    virtual void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) = 0;
    virtual std::uint64_t position() const = 0;
    // Drops everything from `offset` on and continues writing there.
    virtual void truncate(std::uint64_t offset) = 0;
};

class MemoryOutput final : public SeekableSink {
public:
    void write(const std::uint8_t* data, std::size_t n) override;
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
    std::uint64_t position() const override { return bytes.size(); }
    void truncate(std::uint64_t offset) override { bytes.resize(static_cast<std::size_t>(offset)); }
    std::vector<std::uint8_t> bytes;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit MemorySource(const std::vector<std::uint8_t>& v) : MemorySource(v.data(), v.size()) {}
    std::uint64_t size() const override { return m_size; }
    void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

class VectorSink final : public ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t n) override;
    std::vector<std::uint8_t> bytes;
};

// A read-only file. The size is taken once at open: a file that changes
// underneath fails the read that notices it.
class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::filesystem::path& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t size() const override { return m_size; }
    void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;
    native::Handle handle() const { return m_handle; }

private:
    std::string m_name;
    native::Handle m_handle = native::kInvalid;
    std::uint64_t m_size = 0;
};

// A file written under a temporary name in the target's folder and renamed
// over the target by commit(). Until then the target is untouched; an output
// dropped without commit() is removed, so a failure leaves nothing behind.
class TempOutputFile final : public SeekableSink {
public:
    explicit TempOutputFile(const std::filesystem::path& target);
    ~TempOutputFile() override;
    TempOutputFile(const TempOutputFile&) = delete;
    TempOutputFile& operator=(const TempOutputFile&) = delete;

    void write(const std::uint8_t* data, std::size_t n) override;
    std::uint64_t appendFrom(ByteSource& from, std::uint64_t offset, std::uint64_t n) override;
    void writeAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n) override;
    std::uint64_t position() const override { return m_pos; }
    void truncate(std::uint64_t offset) override;
    // The temporary file read back (used to check a diff before it is kept).
    native::Handle handle() const { return m_handle; }
    const std::filesystem::path& tempPath() const { return m_tempPath; }
    // For an output that is kept and flushed later: every `step` bytes
    // written, the system is asked to start writing them to the disk.
    void writeBackEvery(std::uint64_t step) { m_writeBackStep = step; }
    // Told how many bytes the file holds as it grows through write() and
    // appendFrom(), once at least every `step` bytes rather than for each
    // small write; the last stretch is the caller's to report.
    void onGrown(std::uint64_t step, std::function<void(std::uint64_t)> observer)
    {
        m_growthStep = step;
        m_onGrown = std::move(observer);
    }
    void commit();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_tempPath;
    native::Handle m_handle = native::kInvalid;
    std::uint64_t m_pos = 0;
    std::uint64_t m_writeBackStep = 0; // 0: the system's own schedule
    std::uint64_t m_writtenBack = 0;
    std::uint64_t m_growthStep = 0;
    std::uint64_t m_reportedGrowth = 0;
    std::function<void(std::uint64_t)> m_onGrown;
    bool m_committed = false;
    bool m_noSplice = false;   // the two files refused a move through a pipe once
    bool m_noFileCopy = false; // the platform refused a file-to-file copy once
    native::KernelPipe m_pipe; // opened by the first appendFrom

    void wrote();
};

// A source over an already open file (not owned).
class HandleSource final : public ByteSource {
public:
    HandleSource(native::Handle handle, std::uint64_t size, std::string name)
        : m_handle(handle), m_size(size), m_name(std::move(name))
    {}
    std::uint64_t size() const override { return m_size; }
    void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

private:
    native::Handle m_handle;
    std::uint64_t m_size;
    std::string m_name;
};

// Free bytes on the file system that holds `folder`, or UINT64_MAX when unknown.
std::uint64_t freeDiskSpace(const std::filesystem::path& folder);

// True when both paths name the same existing file.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace qh::hdiff

#pragma once
// Moving finished files into place, so that a file at its final name is
// always complete, also after a power cut: the bytes are flushed to the disk
// before the rename, and the folder that holds the new name after it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <vector>

namespace qh::sync {

// A finished file and the name it is to have.
struct FileMove {
    std::filesystem::path from;
    std::filesystem::path to;
};

// Starts writing `length` bytes of an open file from `offset` to the disk and
// returns without waiting for them, so that the flush of the finished file
// finds little left to write. A hint only: nothing happens where the system
// has no such call, and a failure is not reported.
void startWriteback(int descriptor, std::int64_t offset, std::int64_t length) noexcept;
// The same for a file written through a stream without a descriptor of its
// own (flushed to the system first).
void startWriteback(const std::filesystem::path& file, std::int64_t offset, std::int64_t length) noexcept;
// The written bytes that make a call of startWriteback() worth its while.
constexpr std::int64_t kWritebackStep = std::int64_t(8) << 20;

// Flushes the files, then the folders, each kind side by side on threads of
// its own: the file system then commits them together, at about the cost of
// one flush instead of one wait on the disk each. Blocking; throws
// core::FileSystemError (the first failure, once every flush has ended).
void flushTogether(const std::vector<std::filesystem::path>& files,
                   const std::vector<std::filesystem::path>& folders = {});

// Renames `from` to `to`, replacing a file there. Across file systems the
// bytes are copied to a temporary name beside `to` first and renamed, so `to`
// never exists half-written. Blocking; throws core::FileSystemError.
void moveFileInto(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves many finished files into place as moveFileInto() does, with two waits
// on the disk for all of them: every file is flushed, then each is renamed,
// then every folder that gained a name is flushed once. Stops at the first
// move that fails (the files moved before it are in place and on the disk).
// Blocking; throws core::FileSystemError.
void moveFilesInto(const std::vector<FileMove>& moves);

// Copies `from` to `to` through a temporary name beside `to`. Blocking;
// throws core::FileSystemError.
void copyFileInto(const std::filesystem::path& from, const std::filesystem::path& to);

// A new file written through a handle of its own. The handle can stay open
// until the file is flushed (NewFileBatch), so the flush needs no second
// opening by name. Not copyable; closed when let go of.
class NewFile {
public:
    // Creates `path`, which must not exist. Throws core::FileSystemError.
    static NewFile create(std::filesystem::path path);
    // A file already written and closed, flushed by name.
    static NewFile written(std::filesystem::path path);

    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&& other) noexcept;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    const std::filesystem::path& path() const { return m_path; }
    bool open() const;
    // Throws core::FileSystemError.
    void write(const void* data, std::size_t size);
    // Moves the write position (a sparse gap reads as zeros). Throws.
    void seek(std::int64_t offset);
    // startWriteback() on the open file.
    void startWriteback(std::int64_t offset, std::int64_t length) noexcept;
    // The bytes reach the disk (through the open handle, or by name once it
    // is closed). Throws core::FileSystemError.
    void flush();
    // Closes the handle; a write the system reports only now throws.
    void close();

private:
    NewFile() = default;
    void release() noexcept;

    std::filesystem::path m_path;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// New files written under temporary names (temporarySibling()) and placed
// together, as moveFilesInto() places them, when the batch is full or its
// writer is done. A target that a file took in the meantime is left alone:
// a batch never replaces a file. A batch let go of before place() removes
// the temporary files it still holds.
class NewFileBatch {
public:
    // At most this many files or bytes wait for their flush, so a cut-short
    // run leaves little behind and memory stays flat.
    static constexpr std::size_t kMaxFiles = 2048;
    static constexpr std::uint64_t kMaxBytes = 256ull << 20;

    NewFileBatch() = default;
    ~NewFileBatch();
    NewFileBatch(const NewFileBatch&) = delete;
    NewFileBatch& operator=(const NewFileBatch&) = delete;

    // `part`, complete, is to become `target`.
    void add(std::filesystem::path part, std::filesystem::path target, std::uint64_t bytes);
    // The same for a file still open: the batch flushes it through its
    // handle, or closes it at once when it holds as many open files as the
    // process may spare. Throws core::FileSystemError (a failed close; the
    // file is removed).
    void add(NewFile part, std::filesystem::path target, std::uint64_t bytes);
    // Whether a file of the batch is to become `target`.
    bool holds(const std::filesystem::path& target) const;
    bool full() const;
    std::size_t size() const { return m_files.size(); }
    // Flushes, renames and flushes the folders; returns how many files took
    // their names. Throws core::FileSystemError (the batch's temporary files
    // are removed).
    std::size_t place();

private:
    void discard() noexcept;

    std::vector<FileMove> m_files;
    std::vector<NewFile> m_parts; // one for each file, open or flushed by name
    std::size_t m_openCount = 0;
    std::set<std::filesystem::path> m_targets;
    std::uint64_t m_bytes = 0;
};

// Renames the folder `from` (on the same file system) to `to`, which must not
// exist; every file and folder inside is flushed first. Blocking; throws
// core::FileSystemError.
void moveFolderInto(const std::filesystem::path& from, const std::filesystem::path& to);

// A fresh name in the folder of `target` for a file on its way to `target`:
// ".<name>.<uuid>.part".
std::filesystem::path temporarySibling(const std::filesystem::path& target);
// The units that name has beyond `target`'s own: ".", ".<uuid>" and ".part".
inline constexpr int kTemporarySiblingExtraUnits = 1 + 1 + 36 + 5;

// Whether a file name is one temporarySibling() makes (left behind by a
// write that a crash cut short).
bool isTemporarySibling(const std::filesystem::path& fileName);

} // namespace qh::sync

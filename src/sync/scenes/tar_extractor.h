#pragma once
// Unpacks a scene archive (POSIX tar with ustar and PAX headers) or a ZIP
// archive (a take's depth frames) into a folder, as a stream.
//
// Only regular files are written. Folders come into being only through the
// files inside them; links, devices, folders and every other kind of entry
// are skipped, never followed or created. An entry whose name is absolute,
// starts with a drive letter or has a ".." step is skipped with a warning,
// and so is one that would pass through a link already in the folder, and one
// that Windows could not keep as it is named (ArchiveEntryNames: on every OS,
// so an archive unpacks alike everywhere; of two entries that differ only in
// case the first is written, the second skipped with a warning). A file
// that already exists is never replaced, so changes the user made stay.
// Each file is written under a temporary name and renamed when complete (in
// batches: a batch's files are flushed together, renamed, then their folders
// flushed), and writing stops with an error, before the disk is full, when
// the space left would drop under a reserve.

#include <QCoroTask>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

namespace qh::sync {

// The archive cannot be read (not a tar, truncated, unreadable).
struct ArchiveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TarExtraction {
    int written = 0;
    int existing = 0; // files that were already there
    int unsafe = 0;   // names that would leave the folder or that Windows cannot keep
    int ignored = 0;  // entries that are no regular files
    friend bool operator==(const TarExtraction&, const TarExtraction&) = default;
};

// An archive read while it is being made: its maker pushes the bytes in
// order, the extraction reads them. At most kMaxQueuedBytes wait, so the
// maker waits for a reader that lags; once the reader has stopped, pushes
// are dropped. Thread-safe between one maker and one reader.
class ArchiveStream {
public:
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(16) << 20;

    // The maker's side.
    void push(const std::uint8_t* data, std::size_t n);
    // No more bytes come; `complete` false when the making failed, so the
    // reader fails too. Only the first call counts.
    void end(bool complete);

    // The reader's side: the next bytes, valid until the next call; empty at
    // the end. Throws ArchiveError when the making failed.
    std::span<const std::uint8_t> next();
    // The reader takes nothing more.
    void stopReading();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<std::uint8_t>> m_queue;
    std::size_t m_queued = 0;
    bool m_ended = false;
    bool m_complete = false;
    bool m_readerGone = false;
    std::vector<std::uint8_t> m_current; // the reader's
};

class TarExtractor {
public:
    static constexpr std::uint64_t kDefaultReserveBytes = 64ull << 20;

    enum class Placement {
        // The folder is in use: each file appears at its name only complete
        // and on the disk.
        batched,
        // The folder is a fresh one that no one reads before it is moved to
        // its own name (moveFolderInto(), which flushes it whole): files are
        // written at their names straight away, with no flush.
        direct,
    };

    // Blocking: call it on a worker. Throws ArchiveError, or
    // core::FileSystemError for a file that cannot be written or a disk too
    // full for the next file.
    static TarExtraction extract(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                 std::uint64_t reserveBytes = kDefaultReserveBytes,
                                 Placement placement = Placement::batched);

    // The same on a worker thread, with the log lines of an extraction.
    static QCoro::Task<TarExtraction> extractTar(std::filesystem::path archive, std::filesystem::path folder,
                                                 Placement placement = Placement::batched);

    // A tar read from `stream` while it is made, under the same rules, on a
    // thread of its own (the stream's maker may need every worker of the
    // pool); the reading stops at the archive's end or at a failure, which
    // the async form leaves to its caller to log.
    static TarExtraction extractStream(ArchiveStream& stream, const std::filesystem::path& folder,
                                       std::uint64_t reserveBytes = kDefaultReserveBytes,
                                       Placement placement = Placement::batched);
    static QCoro::Task<TarExtraction> extractStreamAsync(std::shared_ptr<ArchiveStream> stream,
                                                         std::filesystem::path folder,
                                                         Placement placement = Placement::batched);

    // A ZIP archive under the same rules, read entry by entry (never whole
    // into memory). Blocking.
    static TarExtraction extractZip(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                    std::uint64_t reserveBytes = kDefaultReserveBytes,
                                    Placement placement = Placement::batched);
    // Unpacks a ZIP into a fresh folder beside `folder` and renames it to
    // `folder` once complete, replacing a folder there: a cut-short unpack
    // leaves no `folder` behind. Blocking.
    static TarExtraction extractZipInto(const std::filesystem::path& archive, const std::filesystem::path& folder,
                                        std::uint64_t reserveBytes = kDefaultReserveBytes);
};

} // namespace qh::sync

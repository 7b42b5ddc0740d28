#include "sync/scenes/tar_extractor.h"

#include "core/files/file_operations.h"
#include "core/files/file_system_error.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "sync/downloads/file_moves.h"
#include "sync/scenes/archive_entry_names.h"

#include <archive.h>
#include <archive_entry.h>

#include <QFuture>
#include <QPromise>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace fs = std::filesystem;

// --- ArchiveStream

void ArchiveStream::push(const std::uint8_t* data, std::size_t n)
{
    if (n == 0) {
        return;
    }
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_readerGone || m_queue.empty() || m_queued + n <= kMaxQueuedBytes; });
    if (m_readerGone || m_ended) {
        return;
    }
    m_queue.emplace_back(data, data + n);
    m_queued += n;
    lock.unlock();
    m_changed.notify_all();
}

void ArchiveStream::end(bool complete)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_ended) {
            return;
        }
        m_ended = true;
        m_complete = complete;
    }
    m_changed.notify_all();
}

std::span<const std::uint8_t> ArchiveStream::next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_queue.empty() || m_ended; });
    if (!m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        m_queued -= m_current.size();
        lock.unlock();
        m_changed.notify_all();
        return m_current;
    }
    if (!m_complete) {
        throw ArchiveError("the archive broke off while it was made");
    }
    return {};
}

void ArchiveStream::stopReading()
{
    {
        std::lock_guard lock(m_mutex);
        m_readerGone = true;
        m_queue.clear();
        m_queued = 0;
    }
    m_changed.notify_all();
}

namespace {

struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive leaves the error text unset for some damaged entries.
std::string errorText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

bool isDriveLetter(const std::string& part)
{
    return part.size() >= 2 && part[1] == ':'
           && ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// The entry's name as steps below the folder, or none when it would leave it.
// Backslashes count as separators: on Windows they are ones.
std::optional<std::vector<std::string>> safeSteps(const std::string& name)
{
    if (name.empty() || name.front() == '/' || name.front() == '\\') {
        return std::nullopt;
    }
    std::vector<std::string> steps;
    std::string part;
    auto flush = [&]() -> bool {
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            if (steps.empty() && isDriveLetter(part)) {
                return false;
            }
            steps.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : name) {
        if (c == '/' || c == '\\') {
            if (!flush()) {
                return std::nullopt;
            }
        } else if (c == '\0') {
            return std::nullopt;
        } else {
            part += c;
        }
    }
    if (!flush() || steps.empty()) {
        return std::nullopt;
    }
    return steps;
}

// True when every folder between `folder` and the file is a real folder or
// missing (to be created); a link or a file on the way ends the entry. A
// folder in `ready` was checked and made for an earlier entry.
bool plainFoldersOnTheWay(const fs::path& folder, const std::vector<std::string>& steps,
                          const std::set<fs::path>& ready)
{
    fs::path p = folder;
    if (!ready.empty()) {
        for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
            p /= core::pathFromUtf8(steps[i]);
        }
        if (ready.contains(p)) {
            return true;
        }
        p = folder;
    }
    for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
        p /= core::pathFromUtf8(steps[i]);
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (ec || st.type() == fs::file_type::not_found) {
            return true; // the rest is created below, as plain folders
        }
        if (st.type() != fs::file_type::directory) {
            return false;
        }
    }
    return true;
}

// Streams the entry's bytes into a new file at `path` and answers it, still
// open; on a failure the file is removed.
NewFile writeEntry(archive* a, const fs::path& path, const std::string& name)
{
    NewFile out = NewFile::create(path);
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    la_int64_t writtenBack = 0;
    try {
        for (;;) {
            const int r = archive_read_data_block(a, &buffer, &size, &offset);
            if (r == ARCHIVE_EOF) {
                break;
            }
            if (r < ARCHIVE_WARN) {
                throw ArchiveError("error reading " + name + ": " + errorText(a));
            }
            if (offset > written) {
                // A sparse region: the gap reads as zeros.
                out.seek(offset);
                written = offset;
            }
            out.write(buffer, size);
            written += la_int64_t(size);
            // A large file is flushed before it gets its name: the disk writes
            // it while the rest of the archive is read.
            if (written - writtenBack >= kWritebackStep) {
                out.startWriteback(writtenBack, written - writtenBack);
                writtenBack = written;
            }
        }
    } catch (...) {
        out = NewFile::written(path); // closed before it is removed
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
    return out;
}

enum class Format { tar, zip };

std::unique_ptr<archive, ArchiveCloser> newReader(Format format)
{
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    if (format == Format::zip) {
        // Seekable: the central directory is read, the entries' data is streamed.
        archive_read_support_format_zip(a.get());
    } else {
        archive_read_support_format_tar(a.get());
    }
    archive_read_support_filter_none(a.get());
    return a;
}

TarExtraction extractOpened(archive* opened, const fs::path& folder, std::uint64_t reserveBytes,
                            TarExtractor::Placement placement);

TarExtraction extractArchive(const fs::path& archivePath, const fs::path& folder, std::uint64_t reserveBytes,
                             Format format, TarExtractor::Placement placement)
{
    auto a = newReader(format);
#ifdef _WIN32
    const int opened = archive_read_open_filename_w(a.get(), archivePath.c_str(), 1 << 20);
#else
    const int opened = archive_read_open_filename(a.get(), archivePath.c_str(), 1 << 20);
#endif
    if (opened != ARCHIVE_OK) {
        throw ArchiveError("cannot open " + core::toUtf8(archivePath) + ": " + errorText(a.get()));
    }
    return extractOpened(a.get(), folder, reserveBytes, placement);
}

la_ssize_t readStream(archive* a, void* client, const void** buffer)
{
    try {
        const std::span<const std::uint8_t> bytes = static_cast<ArchiveStream*>(client)->next();
        *buffer = bytes.data();
        return la_ssize_t(bytes.size());
    } catch (const std::exception& e) {
        archive_set_error(a, EIO, "%s", e.what());
        return -1;
    }
}

TarExtraction extractOpened(archive* opened, const fs::path& folder, std::uint64_t reserveBytes,
                            TarExtractor::Placement placement)
{
    archive* const a = opened;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw core::FileSystemError("cannot create " + core::toUtf8(folder) + ": " + ec.message());
    }

    TarExtraction report;
    // Files of a folder in use reach their names in batches: written under
    // temporary names, flushed together, renamed, then their folders flushed.
    NewFileBatch batch;
    ArchiveEntryNames names;
    // Folders of this extraction already checked and made: the entries that
    // follow in them skip both.
    std::set<fs::path> readyFolders;
    auto placeBatch = [&batch, &report] {
        const int waiting = int(batch.size());
        const int placed = int(batch.place());
        report.written += placed;
        report.existing += waiting - placed;
    };
    archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(a, &entry);
        if (r == ARCHIVE_EOF) {
            break;
        }
        if (r < ARCHIVE_WARN) {
            throw ArchiveError("cannot read the archive: " + errorText(a));
        }
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const char* raw = archive_entry_pathname(entry);
        const std::string name = utf8 ? utf8 : raw ? raw : "";
        // A hard link reports itself as a regular file; it is a link all the same.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
            ++report.ignored;
            continue;
        }
        const auto steps = safeSteps(name);
        if (!steps || !plainFoldersOnTheWay(folder, *steps, readyFolders)) {
            logger.warning("skipping archive entry outside the scene folder: " + name);
            ++report.unsafe;
            continue;
        }
        if (const auto refused = names.refusal(*steps)) {
            logger.warning("skipping archive entry that Windows cannot keep (" + *refused + "): " + name);
            ++report.unsafe;
            continue;
        }
        fs::path target = folder;
        for (const auto& s : *steps) {
            target /= core::pathFromUtf8(s);
        }
        if (batch.holds(target) || fs::exists(fs::symlink_status(target, ec))) {
            ++report.existing;
            continue;
        }
        const auto size = archive_entry_size_is_set(entry)
                              ? std::uint64_t(std::max<la_int64_t>(0, archive_entry_size(entry)))
                              : 0;
        const fs::space_info space = fs::space(folder, ec);
        if (!ec && space.available < size + reserveBytes) {
            throw core::FileSystemError("not enough disk space to extract " + name + " into " + core::toUtf8(folder));
        }
        if (!readyFolders.contains(target.parent_path())) {
            fs::create_directories(target.parent_path(), ec);
            if (ec) {
                throw core::FileSystemError("cannot create " + core::toUtf8(target.parent_path()) + ": "
                                            + ec.message());
            }
            readyFolders.insert(target.parent_path());
        }
        if (placement == TarExtractor::Placement::direct) {
            NewFile file = writeEntry(a, target, name);
            try {
                file.close();
            } catch (...) {
                fs::remove(target, ec);
                throw;
            }
            ++report.written;
            continue;
        }
        batch.add(writeEntry(a, temporarySibling(target), name), target, size);
        if (batch.full()) {
            placeBatch();
        }
    }
    placeBatch();
    return report;
}

} // namespace

TarExtraction TarExtractor::extract(const fs::path& archivePath, const fs::path& folder, std::uint64_t reserveBytes,
                                    Placement placement)
{
    return extractArchive(archivePath, folder, reserveBytes, Format::tar, placement);
}

TarExtraction TarExtractor::extractStream(ArchiveStream& stream, const fs::path& folder, std::uint64_t reserveBytes,
                                          Placement placement)
{
    struct StopReading {
        ArchiveStream& stream;
        ~StopReading() { stream.stopReading(); }
    } stop{stream};
    auto a = newReader(Format::tar);
    if (archive_read_open(a.get(), &stream, nullptr, readStream, nullptr) != ARCHIVE_OK) {
        throw ArchiveError("cannot read the archive: " + errorText(a.get()));
    }
    return extractOpened(a.get(), folder, reserveBytes, placement);
}

QCoro::Task<TarExtraction> TarExtractor::extractStreamAsync(std::shared_ptr<ArchiveStream> stream, fs::path folder,
                                                            Placement placement)
{
    logger.info("untaring the archive as it is made -> " + core::toUtf8(folder) + "...");
    struct Outcome {
        std::optional<TarExtraction> report;
        std::exception_ptr error;
    };
    auto promise = std::make_shared<QPromise<Outcome>>();
    promise->start();
    QFuture<Outcome> future = promise->future();
    try {
        std::thread([promise, stream, folder, placement] {
            Outcome out;
            try {
                out.report = extractStream(*stream, folder, kDefaultReserveBytes, placement);
            } catch (...) {
                out.error = std::current_exception();
            }
            promise->addResult(std::move(out));
            promise->finish();
        }).detach();
    } catch (...) {
        // No reader: the maker must not wait for one.
        stream->stopReading();
        throw;
    }
    const Outcome out = co_await future;
    if (out.error) {
        // Not logged here: a stream broken off by its maker's failure is the
        // maker's to report.
        std::rethrow_exception(out.error);
    }
    logger.info("done untaring the archive as it was made -> " + core::toUtf8(folder));
    co_return *out.report;
}

TarExtraction TarExtractor::extractZip(const fs::path& archivePath, const fs::path& folder, std::uint64_t reserveBytes,
                                       Placement placement)
{
    return extractArchive(archivePath, folder, reserveBytes, Format::zip, placement);
}

TarExtraction TarExtractor::extractZipInto(const fs::path& archivePath, const fs::path& folder,
                                           std::uint64_t reserveBytes)
{
    const fs::path part = temporarySibling(folder);
    TarExtraction report;
    try {
        // The folder has no name of its own yet: its move flushes it whole.
        report = extractZip(archivePath, part, reserveBytes, Placement::direct);
    } catch (...) {
        core::removeTree(part);
        throw;
    }
    try {
        // Unpacks of one archive (takes sharing a depth file) replace the
        // folder one at a time, so none finds it half removed.
        static std::mutex replacing;
        std::lock_guard lock(replacing);
        // A player may hold a file of the old folder open: the folder moves
        // aside whole first, so it is never left half removed at its name;
        // when even the move is refused it stays as it is.
        const core::TreeRemoval old = core::removeTreeAside(folder, temporarySibling(folder));
        if (!old.nameFree()) {
            throw core::FileSystemError("cannot replace " + core::toUtf8(folder) + ": "
                                        + core::removalFailureText(old));
        }
        if (!old.leftAside.empty()) {
            logger.warning("the replaced " + core::toUtf8(folder) + " waits in " + core::toUtf8(old.leftAside)
                           + " for a later clean-up: " + core::removalFailureText(old));
        }
        moveFolderInto(part, folder);
    } catch (const core::FileSystemError& e) {
        core::removeTree(part);
        throw core::FileSystemError(std::string("cannot move the unpacked folder into place: ") + e.what());
    }
    return report;
}

QCoro::Task<TarExtraction> TarExtractor::extractTar(fs::path archivePath, fs::path folder, Placement placement)
{
    logger.info("untaring " + core::toUtf8(archivePath) + " -> " + core::toUtf8(folder) + "...");
    auto work = [archivePath, folder, placement] {
        return extract(archivePath, folder, kDefaultReserveBytes, placement);
    };
    try {
        const TarExtraction report = co_await core::runOnWorker(std::move(work));
        logger.info("done untaring " + core::toUtf8(archivePath) + " -> " + core::toUtf8(folder));
        co_return report;
    } catch (const std::exception& e) {
        logger.severe(std::string("error extracting ") + e.what());
        throw;
    }
}

} // namespace qh::sync

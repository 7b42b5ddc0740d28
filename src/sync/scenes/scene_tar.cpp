#include "sync/scenes/scene_tar.h"

#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/files/shared_input_file.h"
#include "core/logger.h"
#include "sync/downloads/file_moves.h"

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>
#include <QString>

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace fs = std::filesystem;

namespace {

// "scene.blend1", "textures/old.blend12": Blender's numbered backup copies.
bool isNumberedBackup(const std::string& name)
{
    std::size_t end = name.size();
    while (end > 0 && name[end - 1] >= '0' && name[end - 1] <= '9') {
        --end;
    }
    if (end == name.size()) {
        return false;
    }
    constexpr std::string_view suffix = ".blend";
    return end >= suffix.size() && std::string_view(name).substr(end - suffix.size(), suffix.size()) == suffix;
}

std::string errorText(archive* a)
{
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// An MD5 of blocks handed over one after another, hashed on a thread of its
// own: the hash then costs the writer a copy of each block instead of the
// hashing itself, which takes as long as reading and writing the archive
// together. Without a thread to spare the blocks are hashed where they come.
class BesideMd5 {
public:
    BesideMd5()
    {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Hashed in add().
        }
    }
    ~BesideMd5() { stop(); }
    BesideMd5(const BesideMd5&) = delete;
    BesideMd5& operator=(const BesideMd5&) = delete;

    void add(const char* data, std::size_t size)
    {
        if (!m_thread.joinable()) {
            m_md5.addData(QByteArrayView(data, qsizetype(size)));
            return;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_queued.size() < kBlocksAhead; });
        std::vector<char> block;
        if (!m_spare.empty()) {
            block = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        block.assign(data, data + size);
        lock.lock();
        m_queued.push_back(std::move(block));
        m_changed.notify_all();
    }

    // The digest of every block added; add() is not called again.
    QByteArray result()
    {
        stop();
        return m_md5.result();
    }

private:
    static constexpr std::size_t kBlocksAhead = 4;

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_queued.empty() || m_stopping; });
            if (m_queued.empty()) {
                return;
            }
            std::vector<char> block = std::move(m_queued.front());
            m_queued.pop_front();
            lock.unlock();
            m_md5.addData(QByteArrayView(block.data(), qsizetype(block.size())));
            lock.lock();
            m_spare.push_back(std::move(block));
            m_changed.notify_all();
        }
    }

    void stop()
    {
        if (!m_thread.joinable()) {
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    QCryptographicHash m_md5{QCryptographicHash::Md5}; // the thread's alone until it ends
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<char>> m_queued;
    std::vector<std::vector<char>> m_spare;
    bool m_stopping = false;
    std::thread m_thread;
};

// Where libarchive's blocks go: the output file, hashed on the way.
struct HashedSink {
    std::ofstream out;
    BesideMd5 md5;
    bool failed = false;

    static la_ssize_t write(archive*, void* self, const void* buffer, size_t length)
    {
        auto* sink = static_cast<HashedSink*>(self);
        sink->out.write(static_cast<const char*>(buffer), std::streamsize(length));
        if (!sink->out) {
            sink->failed = true;
            return -1;
        }
        sink->md5.add(static_cast<const char*>(buffer), length);
        return la_ssize_t(length);
    }
};

struct FileStatus {
    std::uint32_t mode = 0644;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    long mtimeNanoseconds = 0;
};

FileStatus statusOf(const fs::path& path)
{
    FileStatus status;
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(path.c_str(), &st) != 0) {
        throw SceneTarError("cannot read " + core::toUtf8(path) + ": "
                            + std::error_code(errno, std::generic_category()).message());
    }
    status.mode = std::uint32_t(st.st_mode) & 0777;
    status.size = st.st_size;
    status.mtimeSeconds = st.st_mtime;
#else
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        throw SceneTarError("cannot read " + core::toUtf8(path) + ": "
                            + std::error_code(errno, std::generic_category()).message());
    }
    status.mode = std::uint32_t(st.st_mode) & 07777;
    status.size = st.st_size;
    status.mtimeSeconds = st.st_mtim.tv_sec;
    status.mtimeNanoseconds = st.st_mtim.tv_nsec;
#endif
    return status;
}

void writeEntry(archive* a, const SceneTarEntry& item, std::vector<char>& buffer)
{
    const FileStatus status = statusOf(item.path);
    // Blender may save again while the folder is packed: its rename of the
    // new copy over this file must not be refused.
    core::SharedInputFile in(item.path);
    if (!in) {
        throw SceneTarError("cannot read " + core::toUtf8(item.path) + ": " + in.error().message());
    }
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), item.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), status.mode);
    archive_entry_set_size(entry.get(), status.size);
    archive_entry_set_mtime(entry.get(), status.mtimeSeconds, status.mtimeNanoseconds);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (archive_write_header(a, entry.get()) < ARCHIVE_WARN) {
        throw SceneTarError("cannot write the entry " + item.name + ": " + errorText(a));
    }
    std::int64_t left = status.size;
    while (left > 0) {
        const std::streamsize want = std::streamsize(std::min<std::int64_t>(left, std::int64_t(buffer.size())));
        in.read(buffer.data(), want);
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            throw SceneTarError("cannot read " + core::toUtf8(item.path) + ": it changed while it was packed");
        }
        if (archive_write_data(a, buffer.data(), size_t(got)) != la_ssize_t(got)) {
            throw SceneTarError("cannot write the entry " + item.name + ": " + errorText(a));
        }
        left -= got;
    }
    if (archive_write_finish_entry(a) < ARCHIVE_WARN) {
        throw SceneTarError("cannot write the entry " + item.name + ": " + errorText(a));
    }
}

} // namespace

std::vector<SceneTarEntry> SceneTar::findEntries(const fs::path& folder)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    if (ec) {
        throw SceneTarError("cannot list " + core::toUtf8(folder) + ": " + ec.message());
    }
    std::vector<SceneTarEntry> entries;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(folder);
        const std::string name = QString::fromStdU16String(rel.generic_u16string()).toStdString();
        if (name.starts_with('.')) {
            // Nothing below a top-level dot folder is packed either.
            if (it.depth() == 0 && it->is_directory(ec) && !it->is_symlink(ec)) {
                it.disable_recursion_pending();
            }
            continue;
        }
        // The link's own status: a link to a file is a link, not a file. The
        // app's own temporary files (a cut-short extraction leaves them at
        // any depth) are no part of the scene.
        if (!fs::is_regular_file(it->symlink_status(ec)) || isNumberedBackup(name)
            || isTemporarySibling(it->path().filename())) {
            continue;
        }
        entries.push_back(SceneTarEntry{it->path(), name});
    }
    if (ec) {
        throw SceneTarError("cannot list " + core::toUtf8(folder) + ": " + ec.message());
    }
    return entries;
}

std::string SceneTar::write(const fs::path& folder, const fs::path& output)
{
    const std::vector<SceneTarEntry> entries = findEntries(folder);
    HashedSink sink;
    sink.out.open(output, std::ios::binary | std::ios::trunc);
    if (!sink.out) {
        throw SceneTarError("cannot write " + core::toUtf8(output));
    }
    auto removeOutput = [&] {
        sink.out.close();
        std::error_code ignored;
        fs::remove(output, ignored);
    };
    try {
        std::unique_ptr<archive, ArchiveFree> a(archive_write_new());
        archive_write_set_format_pax(a.get());
        archive_write_add_filter_none(a.get());
        // The file and the hash get the archive in pieces of 1 MiB, not of a
        // tape block (a 200 MB scene was 20,000 writes); the end is padded
        // to a whole tape block as before, so the bytes are the same.
        archive_write_set_bytes_per_block(a.get(), 1 << 20);
        archive_write_set_bytes_in_last_block(a.get(), 10240);
        if (archive_write_open2(a.get(), &sink, nullptr, &HashedSink::write, nullptr, nullptr) != ARCHIVE_OK) {
            throw SceneTarError("cannot write " + core::toUtf8(output) + ": " + errorText(a.get()));
        }
        std::vector<char> buffer(std::size_t(1) << 20);
        for (const SceneTarEntry& entry : entries) {
            writeEntry(a.get(), entry, buffer);
        }
        if (archive_write_close(a.get()) != ARCHIVE_OK || sink.failed) {
            throw SceneTarError("cannot write " + core::toUtf8(output) + ": " + errorText(a.get()));
        }
        sink.out.close();
        if (!sink.out) {
            throw SceneTarError("cannot write " + core::toUtf8(output));
        }
    } catch (...) {
        removeOutput();
        throw;
    }
    return sink.md5.result().toBase64().toStdString();
}

QCoro::Task<std::string> SceneTar::createTar(fs::path folder, fs::path output)
{
    logger.info("taring " + core::toUtf8(folder) + " -> " + core::toUtf8(output) + "...");
    auto work = [folder, output] { return write(folder, output); };
    std::string md5 = co_await core::runOnWorker(std::move(work));
    logger.info("done taring " + core::toUtf8(folder) + " -> " + core::toUtf8(output));
    co_return md5;
}

} // namespace qh::sync

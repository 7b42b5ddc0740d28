/*
 * Builds three successive revisions of a demo scene as tar files, plus one base file and two
 * deltas made from them, and returns their paths with the tars' checksums. makeSceneArchives
 * drives the work: writeTar streams generated bytes through addEntry into each tar, md5Of hashes
 * the result, and writeDiff then runs on the finished tars. Scene bytes depend only on offset and
 * revision, so they can be produced piece by piece without holding the scene in memory. An empty
 * marker file, created last, tells later calls that the folder can be reused. Failures surface as
 * std::runtime_error.
 */
#include "scene_archives.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace qh::localservice {

namespace {

// Deterministic content, so the demo checksums are the same on every run.
class Prng {
public:
    explicit Prng(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next()
    {
        // Xorshift maps zero to zero, so a seed of 0 would yield nothing but zeros.
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    std::uint64_t m_state;
};

// A scene file of `size` bytes: blocks of noise and of repeated structure,
// like a real .blend, so that compression and matching have work to do.
// Version v changes every 16th block and appends a little.
QByteArray sceneChunk(qint64 offset, qint64 length, int v)
{
    // The result must not depend on how the caller slices the file: position, block and word are
    // all derived from offset + i, never from i alone.
    QByteArray out(length, '\0');
    constexpr qint64 kBlock = 4096;
    for (qint64 i = 0; i < length;) {
        const qint64 pos = offset + i;
        const qint64 block = pos / kBlock;
        // For v = 1 this picks blocks 5, 21, 37 and so on; revision 0 is the unmodified baseline.
        const bool changed = v > 0 && block % 16 == (v * 5) % 16;
        // Each block has its own seed, so it can be generated without the blocks before it. The +
        // 1 keeps block 0 from seeding with zero.
        Prng prng(std::uint64_t(block) * 2654435761u + (changed ? std::uint64_t(v) * 977 : 0) + 1);
        const qint64 inBlock = pos % kBlock;
        // Catches up when a chunk starts inside a block: at inBlock = 20 two words are skipped,
        // and the next one covers bytes 16 to 23.
        for (qint64 k = 0; k < inBlock / 8; ++k) {
            prng.next();
        }
        const qint64 end = std::min(length, i + (kBlock - inBlock));
        std::uint64_t word = prng.next();
        for (qint64 j = i; j < end; ++j) {
            const qint64 p = (offset + j) % kBlock;
            // The word for position i is already drawn, so j != i prevents a second draw when i
            // sits on a word boundary.
            if (p % 8 == 0 && j != i) {
                word = prng.next();
            }
            // Half of each block is structured text, half noise.
            out[j] = block % 2 == 0 ? char("DNA1SDNANAME"[(offset + j) % 12]) : char(word >> ((p % 8) * 8));
        }
        i = end;
    }
    return out;
}

// Also runs when an exception unwinds writeTar, so the handle is released on the error paths too.
struct ArchiveDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// The chunk callback gets an offset and a length and must return exactly that many bytes, since
// the header has already announced the full size.
void addEntry(archive* a, const char* name, qint64 size, const std::function<QByteArray(qint64, qint64)>& chunk)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name);
    archive_entry_set_size(entry.get(), size);
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // A fixed time keeps the tar bytes, and so the checksums, equal between runs.
    archive_entry_set_mtime(entry.get(), 1764000000, 0);
    if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("tar header: ") + archive_error_string(a));
    }
    constexpr qint64 kChunk = 1 << 20;
    for (qint64 off = 0; off < size; off += kChunk) {
        const QByteArray data = chunk(off, std::min(kChunk, size - off));
        // Returns the number of bytes written or a negative error code, so one comparison catches
        // both short writes and failures.
        if (archive_write_data(a, data.constData(), size_t(data.size())) != data.size()) {
            throw std::runtime_error(std::string("tar data: ") + archive_error_string(a));
        }
    }
}

// Here v counts from 0, while the README text and the file names count from 1. With the default
// size the scene grows from 98304 to 99304 to 100304 bytes.
void writeTar(const QString& path, int v, qint64 sceneSize)
{
    std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
    archive_write_set_format_pax_restricted(a.get());
    if (archive_write_open_filename(a.get(), QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
    const qint64 size = sceneSize + v * 1000;
    addEntry(a.get(), "scene.blend", size, [v](qint64 off, qint64 len) { return sceneChunk(off, len, v); });
    const QByteArray readme = "Demo scene, revision " + QByteArray::number(v + 1) + "\n";
    addEntry(a.get(), "README.txt", readme.size(), [&](qint64 off, qint64 len) { return readme.mid(off, len); });
    if (v >= 2) {
        const QByteArray notes = "Lighting notes added in revision 3.\n";
        addEntry(a.get(), "textures/notes.txt", notes.size(), [&](qint64 off, qint64 len) { return notes.mid(off, len); });
    }
    // Closed explicitly because the final blocks are written here and the deleter discards any
    // error.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("tar close: ") + archive_error_string(a.get()));
    }
}

// Returns the raw 16-byte digest as Base64, 24 characters long, not as hex.
std::string md5Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    QCryptographicHash h(QCryptographicHash::Md5);
    h.addData(&f);
    return h.result().toBase64().toStdString();
}

} // namespace

void writeDiff(const QString& oldPath, const QString& newPath, const QString& outPath);

SceneArchives makeSceneArchives(const QString& folder, qint64 sizeBytes)
{
    if (!QDir().mkpath(folder)) {
        throw std::runtime_error("cannot create " + folder.toStdString());
    }
    const qint64 sceneSize = sizeBytes > 0 ? sizeBytes : 96 * 1024;
    SceneArchives out;
    out.base = QDir(folder).filePath(QStringLiteral("base.tar_zst"));
    for (int v = 1; v < 3; ++v) {
        out.deltas.push_back(QDir(folder).filePath(QStringLiteral("delta-%1.tar_delta").arg(v)));
    }
    // The content is deterministic, so archives finished by an earlier run
    // or an earlier reset are reused; a big benchmark scene takes a while.
    const QString marker = QDir(folder).filePath(QStringLiteral("complete-%1").arg(sceneSize));
    if (QFile::exists(marker)) {
        for (int v = 0; v < 3; ++v) {
            const QString tar = QDir(folder).filePath(QStringLiteral("scene-v%1.tar").arg(v + 1));
            out.tars.push_back(tar);
            // Checksums are not stored, so they are recomputed from the tars on disk; a tar that
            // can't be opened throws.
            out.checksums.push_back(md5Of(tar));
        }
        return out;
    }
    // Old markers go before any tar is overwritten; otherwise an interrupted rebuild could leave a
    // marker vouching for mixed content.
    for (const QString& stale : QDir(folder).entryList({QStringLiteral("complete-*")}, QDir::Files)) {
        QFile::remove(QDir(folder).filePath(stale));
    }
    for (int v = 0; v < 3; ++v) {
        const QString tar = QDir(folder).filePath(QStringLiteral("scene-v%1.tar").arg(v + 1));
        writeTar(tar, v, sceneSize);
        out.tars.push_back(tar);
        out.checksums.push_back(md5Of(tar));
    }
    writeDiff(QString(), out.tars[0], out.base);
    for (int v = 1; v < 3; ++v) {
        // deltas[0] leads from tars[0] to tars[1], and deltas[1] from tars[1] to tars[2].
        writeDiff(out.tars[size_t(v - 1)], out.tars[size_t(v)], out.deltas[size_t(v - 1)]);
    }
    // Must stay the last step: an exception earlier leaves no marker, so the next call starts
    // over.
    QFile done(marker);
    if (!done.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write " + marker.toStdString());
    }
    return out;
}

} // namespace qh::localservice

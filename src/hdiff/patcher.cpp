#include "hdiff/patcher.h"

#include "core/files/path_text_utf8.h"
#include "hdiff/diff_format.h"
#include "hdiff/errors.h"
#include "hdiff/section_reader_p.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qh::hdiff {

namespace {

// Small enough to stay in the core's cache between the read into it and the
// write out of it; larger buffers only add page faults.
constexpr std::size_t kOutputBuffer = 256 * 1024;
// Copies of old at least this long go to the sink directly.
constexpr std::uint64_t kDirectCopy = 64 * 1024;

// The sub-diff byte sequence D, one byte per new position, decoded from its
// run control and code sections as the patch walks the new file.
class SubDiffDecoder {
public:
    SubDiffDecoder(SectionReader& ctrl, SectionReader& code) : m_ctrl(ctrl), m_code(code) {}

    // Adds the next n bytes of D to dst (mod 256).
    void apply(std::uint8_t* dst, std::size_t n)
    {
        while (n > 0) {
            if (m_left == 0) {
                nextRun();
            }
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_left));
            switch (m_type) {
            case 0:
                break;
            case 1:
            case 2:
                for (std::size_t i = 0; i < k; ++i) {
                    dst[i] = static_cast<std::uint8_t>(dst[i] + m_value);
                }
                break;
            default: {
                std::size_t done = 0;
                while (done < k) {
                    const std::size_t c = std::min(k - done, sizeof m_scratch);
                    m_code.read(m_scratch, c);
                    for (std::size_t i = 0; i < c; ++i) {
                        dst[done + i] = static_cast<std::uint8_t>(dst[done + i] + m_scratch[i]);
                    }
                    done += c;
                }
                break;
            }
            }
            dst += k;
            n -= k;
            m_left -= k;
        }
    }

    // How many of the next bytes of D are zero in a row (at least the rest of
    // the current run), so that many new bytes equal the old ones.
    std::uint64_t zerosAhead()
    {
        if (m_left == 0) {
            nextRun();
        }
        return m_type == 0 ? m_left : 0;
    }

    // Consumes the next n bytes of D (those at gap positions) without using them.
    void skip(std::uint64_t n)
    {
        while (n > 0) {
            if (m_left == 0) {
                nextRun();
            }
            const std::uint64_t k = std::min(n, m_left);
            if (m_type == 3) {
                m_code.skip(k);
            }
            n -= k;
            m_left -= k;
        }
    }

    void finish()
    {
        if (m_left != 0 || m_ctrl.remaining() != 0) {
            formatError("the sub-diff describes more bytes than the new file has");
        }
        m_ctrl.finish();
        m_code.finish();
    }

private:
    void nextRun()
    {
        if (m_ctrl.remaining() == 0) {
            formatError("the sub-diff describes fewer bytes than the new file has");
        }
        const Varint v = m_ctrl.readVarint(2);
        if (v.value == UINT64_MAX) {
            formatError("a sub-diff run is too long");
        }
        m_left = v.value + 1;
        m_type = v.tag;
        switch (m_type) {
        case 0:
            m_value = 0;
            break;
        case 1:
            m_value = 0xFF;
            break;
        case 2:
            if (m_code.remaining() == 0) {
                formatError("a sub-diff run needs a byte past the end of the sub-diff code section");
            }
            m_value = m_code.readByte();
            break;
        default:
            if (m_left > m_code.remaining()) {
                formatError("a sub-diff run needs bytes past the end of the sub-diff code section");
            }
            break;
        }
    }

    SectionReader& m_ctrl;
    SectionReader& m_code;
    std::uint64_t m_left = 0;
    unsigned m_type = 0;
    std::uint8_t m_value = 0;
    std::uint8_t m_scratch[4096];
};

class OutputBuffer {
public:
    explicit OutputBuffer(ByteSink& sink, std::uint64_t newSize)
        : m_sink(sink),
          m_size(static_cast<std::size_t>(std::min<std::uint64_t>(kOutputBuffer, std::max<std::uint64_t>(newSize, 1)))),
          m_buf(std::make_unique_for_overwrite<std::uint8_t[]>(m_size))
    {}
    // Room for at most n bytes at the write position.
    std::size_t reserve(std::uint64_t n, std::uint8_t*& at)
    {
        if (m_fill == m_size) {
            flush();
        }
        at = m_buf.get() + m_fill;
        return static_cast<std::size_t>(std::min<std::uint64_t>(n, m_size - m_fill));
    }
    void commit(std::size_t n)
    {
        m_fill += n;
        m_written += n;
    }
    void flush()
    {
        if (m_fill > 0) {
            m_sink.write(m_buf.get(), m_fill);
            m_fill = 0;
        }
    }
    std::uint64_t written() const { return m_written; }

    // Copies n bytes of `from` to the sink past the buffer where the sink can
    // do so itself; returns how many it took.
    std::uint64_t copyDirect(ByteSource& from, std::uint64_t offset, std::uint64_t n)
    {
        if (!m_direct) {
            return 0;
        }
        flush();
        const std::uint64_t k = m_sink.appendFrom(from, offset, n);
        m_written += k;
        m_direct = k > 0; // a sink that cannot is not asked again
        return k;
    }

private:
    ByteSink& m_sink;
    std::size_t m_size;
    // Left uninitialised: every byte is written before it is flushed, and
    // zero-filling it would only touch pages the patch may never need.
    std::unique_ptr<std::uint8_t[]> m_buf;
    std::size_t m_fill = 0;
    bool m_direct = true;
    std::uint64_t m_written = 0;
};

} // namespace

void applyPatch(ByteSource& old, ByteSource& diff, ByteSink& out, const PatchLimits& limits)
{
    const DiffHeader h = readDiffHeader(diff);
    if (h.oldSize != old.size()) {
        formatError("the diff is for an old file of " + std::to_string(h.oldSize) + " bytes, but the old file has "
                    + std::to_string(old.size()) + " bytes");
    }
    if (h.newSize > limits.maxNewSize) {
        formatError("the diff makes a file of " + std::to_string(h.newSize) + " bytes, more than the limit of "
                    + std::to_string(limits.maxNewSize));
    }
    auto reader = [&](Section s) {
        return std::make_unique<SectionReader>(
            diff, h.section(s), kSectionNames[static_cast<std::size_t>(s)], limits.zstdWindowLogMax);
    };
    const auto covers = reader(Section::Covers);
    const auto ctrl = reader(Section::RleCtrl);
    const auto code = reader(Section::RleCode);
    const auto literal = reader(Section::Literal);
    SubDiffDecoder subDiff(*ctrl, *code);
    OutputBuffer output(out, h.newSize);

    auto copyLiteral = [&](std::uint64_t n) {
        if (n > literal->remaining()) {
            formatError("the literal section ends early");
        }
        while (n > 0) {
            std::uint8_t* at = nullptr;
            const std::size_t k = output.reserve(n, at);
            literal->read(at, k);
            output.commit(k);
            n -= k;
        }
    };

    std::uint64_t lastOldEnd = 0;
    std::uint64_t lastNewEnd = 0;
    for (std::uint64_t i = 0; i < h.coverCount; ++i) {
        const Varint oldDelta = covers->readVarint(1);
        const std::uint64_t newDelta = covers->readVarint(0).value;
        const std::uint64_t length = covers->readVarint(0).value;
        std::uint64_t oldPos = 0;
        if (oldDelta.tag != 0) {
            if (oldDelta.value > lastOldEnd) {
                formatError("cover " + std::to_string(i) + " starts before the beginning of the old file");
            }
            oldPos = lastOldEnd - oldDelta.value;
        } else {
            if (oldDelta.value > h.oldSize - std::min(lastOldEnd, h.oldSize)) {
                formatError("cover " + std::to_string(i) + " starts past the end of the old file");
            }
            oldPos = lastOldEnd + oldDelta.value;
        }
        if (length > h.oldSize - oldPos) {
            formatError("cover " + std::to_string(i) + " runs past the end of the old file");
        }
        if (newDelta > h.newSize - lastNewEnd || length > h.newSize - lastNewEnd - newDelta) {
            formatError("cover " + std::to_string(i) + " runs past the end of the new file");
        }
        const std::uint64_t newPos = lastNewEnd + newDelta;

        copyLiteral(newDelta);
        subDiff.skip(newDelta);

        std::uint64_t done = 0;
        while (done < length) {
            // A long stretch without sub-diff bytes is a plain copy of old:
            // the sink may take it straight from the old file.
            const std::uint64_t same = std::min(subDiff.zerosAhead(), length - done);
            if (same >= kDirectCopy) {
                const std::uint64_t k = output.copyDirect(old, oldPos + done, same);
                if (k > 0) {
                    subDiff.skip(k);
                    done += k;
                    continue;
                }
            }
            std::uint8_t* at = nullptr;
            const std::size_t k = output.reserve(length - done, at);
            old.readAt(oldPos + done, at, k);
            subDiff.apply(at, k);
            output.commit(k);
            done += k;
        }
        lastOldEnd = oldPos + length;
        lastNewEnd = newPos + length;
    }
    const std::uint64_t tail = h.newSize - lastNewEnd;
    copyLiteral(tail);
    subDiff.skip(tail);

    covers->finish();
    literal->finish();
    subDiff.finish();
    output.flush();
    if (output.written() != h.newSize) {
        throw HdiffError(ErrorKind::Internal, "the patch wrote a file of the wrong size");
    }
}

namespace {

// Reads the output back behind the patch, on a thread of its own, and hands
// its bytes in order to the observer: hashing the new file then runs beside
// the patch instead of inside it, and the patch keeps its copies that never
// pass through memory. The bytes come from the file itself (the system's
// cache), exactly as they were written.
class OutputFollower {
public:
    // Bytes the patch writes between two wake-ups of the reader.
    static constexpr std::uint64_t kStep = std::uint64_t(1) << 20;

    OutputFollower(native::Handle file, std::string name,
                   const std::function<void(const std::uint8_t*, std::size_t)>& observer)
        : m_file(file), m_name(std::move(name)), m_observer(observer), m_thread([this] { run(); })
    {}
    ~OutputFollower()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    OutputFollower(const OutputFollower&) = delete;
    OutputFollower& operator=(const OutputFollower&) = delete;

    // The file now holds `size` bytes that are final.
    void grown(std::uint64_t size)
    {
        {
            std::lock_guard lock(m_mutex);
            m_size = size;
        }
        m_changed.notify_all();
    }

    // Waits until the observer has seen all `size` bytes; throws what the
    // reading or the observer threw.
    void finish(std::uint64_t size)
    {
        {
            std::lock_guard lock(m_mutex);
            m_size = size;
            m_complete = true;
        }
        m_changed.notify_all();
        m_thread.join();
        if (m_failure) {
            std::rethrow_exception(m_failure);
        }
    }

private:
    void run()
    {
        try {
            std::vector<std::uint8_t> buffer(kOutputBuffer);
            std::uint64_t pos = 0;
            for (;;) {
                std::uint64_t until = 0;
                {
                    std::unique_lock lock(m_mutex);
                    m_changed.wait(lock, [&] { return m_stopped || m_complete || m_size > pos; });
                    if (m_stopped) {
                        return;
                    }
                    if (m_complete && m_size == pos) {
                        return;
                    }
                    until = m_size;
                }
                while (pos < until) {
                    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), until - pos));
                    const std::int64_t got = native::readAt(m_file, pos, buffer.data(), n);
                    if (got <= 0) {
                        ioError("cannot read back " + m_name + ": "
                                + (got < 0 ? native::lastErrorText() : std::string("it is shorter than written")));
                    }
                    m_observer(buffer.data(), static_cast<std::size_t>(got));
                    pos += static_cast<std::uint64_t>(got);
                }
            }
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    native::Handle m_file;
    std::string m_name;
    const std::function<void(const std::uint8_t*, std::size_t)>& m_observer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint64_t m_size = 0;
    bool m_complete = false;
    bool m_stopped = false;
    std::exception_ptr m_failure; // set by the thread, read after it ended
    std::thread m_thread;         // last: it starts once the rest is made
};

} // namespace

void patchFile(const std::optional<std::filesystem::path>& oldPath, const std::filesystem::path& diffPath,
               const std::filesystem::path& outPath, const PatchFileOptions& options)
{
    std::error_code ec;
    if (!options.overwrite && std::filesystem::exists(outPath, ec)) {
        throw HdiffError(ErrorKind::Usage,
                         "the output file " + core::toUtf8(outPath) + " exists (use -f to overwrite it)");
    }
    if (sameFile(diffPath, outPath) || (oldPath && sameFile(*oldPath, outPath))) {
        throw HdiffError(ErrorKind::Usage, "the output file must not be one of the input files");
    }
    FileSource diff(diffPath);
    const DiffHeader h = readDiffHeader(diff);

    std::unique_ptr<ByteSource> old;
    if (oldPath) {
        old = std::make_unique<FileSource>(*oldPath);
    } else {
        old = std::make_unique<MemorySource>(nullptr, 0);
    }
    if (h.oldSize != old->size()) {
        formatError("the diff is for an old file of " + std::to_string(h.oldSize) + " bytes, but "
                    + (oldPath ? core::toUtf8(*oldPath) : std::string("the empty old file")) + " has "
                    + std::to_string(old->size()) + " bytes");
    }
    const std::filesystem::path folder = outPath.has_parent_path() ? outPath.parent_path() : std::filesystem::path(".");
    if (h.newSize > freeDiskSpace(folder)) {
        ioError("not enough free disk space for a file of " + std::to_string(h.newSize) + " bytes in "
                + core::toUtf8(folder));
    }
    TempOutputFile output(outPath);
    if (options.writeBack) {
        output.writeBackEvery(std::uint64_t(8) << 20);
    }
    if (options.onOutput) {
        OutputFollower follower(output.handle(), core::toUtf8(outPath), options.onOutput);
        output.onGrown(OutputFollower::kStep, [&follower](std::uint64_t size) { follower.grown(size); });
        applyPatch(*old, diff, output, options.limits);
        follower.finish(output.position());
        output.onGrown(0, {});
    } else {
        applyPatch(*old, diff, output, options.limits);
    }
    output.commit();
}

} // namespace qh::hdiff

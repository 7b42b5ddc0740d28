#include "hdiff/diff_writer.h"

#include "core/files/path_text_utf8.h"
#include "core/prefetch.h"
#include "hdiff/diff_format.h"
#include "hdiff/errors.h"
#include "hdiff/patcher.h"
#include "hdiff/varint.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace qh::hdiff {

namespace {

// ---------------------------------------------------------------------------
// Section bytes: kept in memory while small, moved to an unnamed temporary
// file when they grow, so a diff between unrelated files stays bounded too.

class SpillBuffer final : public ByteSource {
public:
    explicit SpillBuffer(std::size_t memoryLimit) : m_memoryLimit(memoryLimit) {}

    ~SpillBuffer() override
    {
        if (m_file != native::kInvalid) {
            native::close(m_file);
        }
    }

    void append(const std::uint8_t* data, std::size_t n)
    {
        if (m_file == native::kInvalid && m_mem.size() + n > m_memoryLimit) {
            m_file = native::createScratch();
            if (m_file == native::kInvalid) {
                ioError("cannot create a temporary file for the diff");
            }
            put(m_mem.data(), m_mem.size());
            m_mem.clear();
            m_mem.shrink_to_fit();
        }
        if (m_file != native::kInvalid) {
            put(data, n);
        } else {
            m_mem.insert(m_mem.end(), data, data + n);
        }
        m_size += n;
    }
    void append(std::uint8_t b) { append(&b, 1); }

    // Drops the bytes from `size` on.
    void truncate(std::uint64_t size)
    {
        if (size > m_size) {
            throw HdiffError(ErrorKind::Internal, "diff work buffer truncated past its end");
        }
        if (m_file == native::kInvalid) {
            m_mem.resize(static_cast<std::size_t>(size));
        } else {
            m_fileSize = size;
        }
        m_size = size;
    }

    std::uint64_t size() const override { return m_size; }

    void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override
    {
        if (m_file == native::kInvalid) {
            MemorySource(m_mem).readAt(offset, dst, n);
            return;
        }
        HandleSource(m_file, m_fileSize, "a temporary file").readAt(offset, dst, n);
    }

private:
    void put(const std::uint8_t* data, std::size_t n)
    {
        while (n > 0) {
            const std::int64_t k = native::writeAt(m_file, m_fileSize, data, n);
            if (k <= 0) {
                ioError("cannot write a temporary file for the diff: " + native::lastErrorText());
            }
            data += k;
            n -= static_cast<std::size_t>(k);
            m_fileSize += static_cast<std::uint64_t>(k);
        }
    }

    std::size_t m_memoryLimit;
    std::vector<std::uint8_t> m_mem;
    native::Handle m_file = native::kInvalid;
    std::uint64_t m_fileSize = 0; // bytes written to the file
    std::uint64_t m_size = 0;
};

void appendVarint(SpillBuffer& buf, std::uint64_t v, unsigned tagBits = 0, unsigned tag = 0)
{
    std::uint8_t bytes[kMaxVarintBytes];
    buf.append(bytes, encodeVarint(bytes, v, tagBits, tag));
}

// ---------------------------------------------------------------------------
// Run-length coder of the sub-diff sequence D: runs of 00 or FF of two or
// more, runs of any other byte of three or more, literal entries otherwise.

class SubDiffEncoder {
public:
    SubDiffEncoder(SpillBuffer& ctrl, SpillBuffer& code) : m_ctrl(ctrl), m_code(code) {}

    void zeros(std::uint64_t n)
    {
        if (n == 0) {
            return;
        }
        if (m_runLen != 0 && m_runVal == 0) {
            m_runLen += n;
            return;
        }
        closeRun();
        m_runVal = 0;
        m_runLen = n;
    }

    void byte(std::uint8_t b)
    {
        if (m_runLen != 0 && b == m_runVal) {
            ++m_runLen;
            return;
        }
        closeRun();
        m_runVal = b;
        m_runLen = 1;
    }

    void finish()
    {
        closeRun();
        flushLiteral();
    }

    // Length of the run of zeros still open at the end of D.
    std::uint64_t openZeros() const { return m_runVal == 0 ? m_runLen : 0; }

    // Takes back the last n bytes of D, which must lie in the open zero run.
    void retractZeros(std::uint64_t n)
    {
        if (n > openZeros()) {
            throw HdiffError(ErrorKind::Internal, "sub-diff retraction past its zero run");
        }
        m_runLen -= n;
    }

private:
    void closeRun()
    {
        if (m_runLen == 0) {
            return;
        }
        const bool edge = m_runVal == 0 || m_runVal == 0xFF;
        if (m_runLen >= (edge ? 2u : 3u)) {
            flushLiteral();
            const unsigned type = m_runVal == 0 ? 0 : m_runVal == 0xFF ? 1 : 2;
            appendVarint(m_ctrl, m_runLen - 1, 2, type);
            if (type == 2) {
                m_code.append(m_runVal);
            }
        } else {
            for (std::uint64_t i = 0; i < m_runLen; ++i) {
                m_code.append(m_runVal);
            }
            m_literal += m_runLen;
        }
        m_runLen = 0;
    }

    void flushLiteral()
    {
        if (m_literal != 0) {
            appendVarint(m_ctrl, m_literal - 1, 2, 3);
            m_literal = 0;
        }
    }

    SpillBuffer& m_ctrl;
    SpillBuffer& m_code;
    std::uint8_t m_runVal = 0;
    std::uint64_t m_runLen = 0;
    std::uint64_t m_literal = 0; // code bytes of the literal entry being built
};

// ---------------------------------------------------------------------------
// Block index of old: one slot per block, found by a hash of its bytes.

constexpr std::uint64_t kHashMul = 0x100000001B3ull;

std::uint64_t powMul(unsigned e)
{
    std::uint64_t r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r *= kHashMul;
    }
    return r;
}

// Sum of p[i] * M^(B-1-i): computed in four interleaved chains for speed, and
// equal to what the rolling form gives.
std::uint64_t hashBlock(const std::uint8_t* p, unsigned b, std::uint64_t m2, std::uint64_t m3, std::uint64_t m4)
{
    std::uint64_t l0 = 0, l1 = 0, l2 = 0, l3 = 0;
    for (unsigned i = 0; i < b; i += 4) {
        l0 = l0 * m4 + p[i];
        l1 = l1 * m4 + p[i + 1];
        l2 = l2 * m4 + p[i + 2];
        l3 = l3 * m4 + p[i + 3];
    }
    return l0 * m3 + l1 * m2 + l2 * kHashMul + l3;
}

inline std::uint64_t mixHash(std::uint64_t h)
{
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

class BlockIndex {
public:
    struct Slot {
        std::uint32_t fingerprint;
        std::uint32_t blockPlusOne; // 0: empty
    };
    static constexpr int kProbes = 16;

    explicit BlockIndex(std::uint64_t blocks)
    {
        const std::uint64_t want = std::max<std::uint64_t>(blocks + blocks / 2, 1024);
        m_bits = static_cast<unsigned>(std::bit_width(want - 1));
        m_slots.assign(std::size_t{1} << m_bits, Slot{0, 0});
        m_mask = m_slots.size() - 1;
    }

    // Brings the hash's first slot into the cache ahead of insert().
    void prefetch(std::uint64_t hash) const
    {
        core::prefetchForWrite(&m_slots[static_cast<std::size_t>(mixHash(hash) >> (64 - m_bits))]);
    }

    void insert(std::uint64_t hash, std::uint32_t block)
    {
        const std::uint64_t m = mixHash(hash);
        std::size_t i = static_cast<std::size_t>(m >> (64 - m_bits));
        const auto fp = static_cast<std::uint32_t>(m);
        for (int k = 0; k < kProbes; ++k, i = (i + 1) & m_mask) {
            Slot& s = m_slots[i];
            if (s.blockPlusOne == 0) {
                s = Slot{fp, block + 1};
                return;
            }
            if (s.fingerprint == fp) {
                return; // most likely the same bytes: keep the first block
            }
        }
    }

    // Calls f(block) for each candidate until it returns true.
    template <typename F>
    bool find(std::uint64_t hash, F f) const
    {
        const std::uint64_t m = mixHash(hash);
        std::size_t i = static_cast<std::size_t>(m >> (64 - m_bits));
        const auto fp = static_cast<std::uint32_t>(m);
        for (int k = 0; k < kProbes; ++k, i = (i + 1) & m_mask) {
            const Slot& s = m_slots[i];
            if (s.blockPlusOne == 0) {
                return false;
            }
            if (s.fingerprint == fp && f(s.blockPlusOne - 1)) {
                return true;
            }
        }
        return false;
    }

private:
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    unsigned m_bits = 10;
};

// A window over a source, re-read where a request falls outside it.
class ReadWindow {
public:
    ReadWindow(ByteSource& src, std::size_t capacity) : m_src(src), m_buf(capacity) {}
    // Pointer to src[pos, pos+n); n must not exceed the capacity.
    const std::uint8_t* get(std::uint64_t pos, std::size_t n)
    {
        if (pos < m_base || pos + n > m_base + m_len) {
            const std::uint64_t left = m_src.size() - pos;
            m_len = static_cast<std::size_t>(std::min<std::uint64_t>(m_buf.size(), left));
            m_base = pos;
            m_src.readAt(pos, m_buf.data(), m_len);
        }
        return m_buf.data() + (pos - m_base);
    }

private:
    ByteSource& m_src;
    std::vector<std::uint8_t> m_buf;
    std::uint64_t m_base = 0;
    std::size_t m_len = 0;
};

// A sliding window over new that keeps everything from a moving floor on.
class SlidingWindow {
public:
    // Bytes kept before the floor, for a match that extends back over them.
    static constexpr std::size_t kHistory = 4096;

    SlidingWindow(ByteSource& src, std::size_t capacity) : m_src(src), m_buf(capacity) {}
    std::size_t capacity() const { return m_buf.size(); }
    // Makes src[pos, pos+n) available, dropping what lies before `floor`.
    const std::uint8_t* get(std::uint64_t pos, std::size_t n, std::uint64_t floor)
    {
        if (pos < m_base) {
            throw HdiffError(ErrorKind::Internal, "diff window underrun");
        }
        if (pos + n > m_base + m_len) {
            std::uint64_t keep = std::min(floor, pos);
            keep -= std::min<std::uint64_t>(keep - m_base, kHistory);
            const std::size_t drop = static_cast<std::size_t>(keep - m_base);
            std::memmove(m_buf.data(), m_buf.data() + drop, m_len - drop);
            m_base = keep;
            m_len -= drop;
            const std::uint64_t want = std::min<std::uint64_t>(m_buf.size() - m_len, m_src.size() - (m_base + m_len));
            m_src.readAt(m_base + m_len, m_buf.data() + m_len, static_cast<std::size_t>(want));
            m_len += static_cast<std::size_t>(want);
            if (pos + n > m_base + m_len) {
                throw HdiffError(ErrorKind::Internal, "diff window overrun");
            }
        }
        return m_buf.data() + (pos - m_base);
    }

private:
    ByteSource& m_src;
    std::vector<std::uint8_t> m_buf;
    std::uint64_t m_base = 0;
    std::size_t m_len = 0;
};

std::size_t firstMismatch(const std::uint8_t* a, const std::uint8_t* b, std::size_t n)
{
    std::size_t i = 0;
    while (i + 8 <= n) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
            }
            break;
        }
        i += 8;
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// ---------------------------------------------------------------------------
// Old's block index, built once and shared by the matchers of all stripes.

struct OldIndex {
    unsigned block = 32;  // bytes hashed per block
    unsigned stride = 32; // distance between indexed blocks of old
    std::uint64_t mTop = 0;
    std::unique_ptr<BlockIndex> table;
};

// Blocks of old held in the index at most.
constexpr std::uint64_t kMaxIndexEntries = std::uint64_t{1} << 19;

OldIndex chooseIndex(std::uint64_t oldSize)
{
    OldIndex idx;
    idx.block = oldSize <= (std::uint64_t{1} << 20) ? 16 : oldSize <= (std::uint64_t{64} << 20) ? 32 : 64;
    while (oldSize / idx.block > (std::uint64_t{1} << 25)) {
        idx.block *= 2;
    }
    idx.mTop = powMul(idx.block - 1);
    // Every block of old is indexed while that keeps the index small; beyond
    // that only one block in each stride is, so the index never outgrows a few
    // MiB. A run common to both files is still found as soon as it holds one
    // indexed block, and the backward extension recovers its start.
    idx.stride = idx.block;
    if (oldSize / idx.block > kMaxIndexEntries) {
        const std::uint64_t per = (oldSize + kMaxIndexEntries - 1) / kMaxIndexEntries;
        idx.stride = static_cast<unsigned>((per + idx.block - 1) / idx.block * idx.block);
        // An odd number of blocks apart, so that edits repeating at a
        // power-of-two distance cannot hit every indexed block.
        if ((idx.stride / idx.block) % 2 == 0) {
            idx.stride += idx.block;
        }
    }
    return idx;
}

// Hashes old's indexed blocks chunk by chunk on `threads` threads and inserts
// them on this one in the order of old, so the table is the same whatever the
// number of threads.
void buildIndex(ByteSource& old, OldIndex& idx, unsigned threads)
{
    const std::uint64_t oldSize = old.size();
    const std::uint64_t entries = (oldSize - idx.block) / idx.stride + 1;
    if (entries >= UINT32_MAX) {
        throw HdiffError(ErrorKind::Internal, "the old file is too large to index");
    }
    idx.table = std::make_unique<BlockIndex>(entries);
    const std::uint64_t m2 = powMul(2), m3 = powMul(3), m4 = powMul(4);
    const std::size_t chunkEntries = std::max<std::size_t>(1, (1u << 20) / idx.stride);
    const std::uint64_t chunks = (entries + chunkEntries - 1) / chunkEntries;

    struct Chunk {
        std::vector<std::uint64_t> hashes;
        bool ready = false;
        std::exception_ptr error;
    };
    // A ring of chunks in flight: the hashers run at most this far ahead.
    const std::size_t ring = std::max<std::size_t>(2, 2 * std::size_t{threads});
    std::vector<Chunk> slots(ring);
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t nextChunk = 0; // next chunk a hasher takes
    std::uint64_t consumed = 0;  // chunks inserted so far
    bool stop = false;

    auto hashChunk = [&](std::uint64_t c, std::vector<std::uint8_t>& buf, std::vector<std::uint64_t>& out) {
        const std::uint64_t e = c * chunkEntries;
        const std::uint64_t n = std::min<std::uint64_t>(chunkEntries, entries - e);
        const auto bytes = static_cast<std::size_t>((n - 1) * idx.stride + idx.block);
        buf.resize(bytes);
        old.readAt(e * idx.stride, buf.data(), bytes);
        out.resize(static_cast<std::size_t>(n));
        for (std::uint64_t k = 0; k < n; ++k) {
            out[k] = hashBlock(buf.data() + k * idx.stride, idx.block, m2, m3, m4);
        }
    };
    auto hasher = [&] {
        std::vector<std::uint8_t> buf;
        std::vector<std::uint64_t> out;
        for (;;) {
            std::uint64_t c = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return stop || nextChunk >= chunks || nextChunk < consumed + ring; });
                if (stop || nextChunk >= chunks) {
                    return;
                }
                c = nextChunk++;
            }
            std::exception_ptr error;
            try {
                hashChunk(c, buf, out);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex);
            Chunk& slot = slots[c % ring];
            std::swap(slot.hashes, out);
            slot.error = error;
            slot.ready = true;
            changed.notify_all();
        }
    };

    // The table is larger than the cache: insert with the slots fetched a
    // few entries ahead.
    constexpr std::uint64_t kAhead = 16;
    auto insertChunk = [&](std::uint64_t c, const std::vector<std::uint64_t>& hashes) {
        const std::uint64_t e = c * chunkEntries;
        const std::size_t n = hashes.size();
        for (std::size_t k = 0; k < n; ++k) {
            if (k + kAhead < n) {
                idx.table->prefetch(hashes[k + kAhead]);
            }
            idx.table->insert(hashes[k], static_cast<std::uint32_t>(e + k));
        }
    };

    if (threads <= 1 || chunks <= 1) {
        std::vector<std::uint8_t> buf;
        std::vector<std::uint64_t> hashes;
        for (std::uint64_t c = 0; c < chunks; ++c) {
            hashChunk(c, buf, hashes);
            insertChunk(c, hashes);
        }
        return;
    }
    std::vector<std::thread> pool;
    auto finish = [&] {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        for (std::thread& t : pool) {
            t.join();
        }
    };
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(hasher);
    }
    std::vector<std::uint64_t> hashes;
    try {
        for (std::uint64_t c = 0; c < chunks; ++c) {
            {
                std::unique_lock lock(mutex);
                Chunk& slot = slots[c % ring];
                changed.wait(lock, [&] { return slot.ready; });
                if (slot.error) {
                    std::rethrow_exception(slot.error);
                }
                std::swap(hashes, slot.hashes);
                slot.ready = false;
            }
            insertChunk(c, hashes);
            {
                std::lock_guard lock(mutex);
                consumed = c + 1;
            }
            changed.notify_all();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

// The sub-diff bytes of one stripe, kept as the runs of zeros and the bytes
// between them, to be run-length coded once the stripes are joined. The
// bytes of the last stretch stay in memory, so that the matcher can take
// them back when a better cover claims their place.
class SubDiffRecord {
public:
    // How far back from the end bytes can be taken back.
    static constexpr std::uint64_t kRecent = 8192;

    explicit SubDiffRecord(std::size_t memoryLimit) : m_events(memoryLimit) {}

    // Length of D recorded so far.
    std::uint64_t end() const { return m_end; }
    void zeros(std::uint64_t n) { m_end += n; }
    void byte(std::uint8_t b)
    {
        if (b != 0) {
            m_recent.push_back(Event{m_end, b});
            // At most kRecent bytes lie in the last kRecent positions, so
            // each spill moves at least as many: the cost per byte stays flat.
            if (m_recent.size() >= 2 * kRecent) {
                spill(m_end - kRecent);
            }
        }
        ++m_end;
    }
    std::uint64_t openZeros() const { return m_end - (m_recent.empty() ? m_eventsEnd : m_recent.back().pos + 1); }
    // Non-zero bytes at positions [from, to), and the runs they form.
    void countBetween(std::uint64_t from, std::uint64_t to, std::uint64_t& bytes, std::uint64_t& runs) const
    {
        bytes = 0;
        runs = 0;
        std::uint64_t last = UINT64_MAX;
        for (const Event& e : m_recent) {
            if (e.pos >= from && e.pos < to) {
                ++bytes;
                runs += last + 1 == e.pos ? 0 : 1;
                last = e.pos;
            }
        }
    }
    // Takes back every byte from `pos` on.
    void retractTo(std::uint64_t pos)
    {
        if (pos > m_end || pos < m_spilledEnd) {
            throw HdiffError(ErrorKind::Internal, "sub-diff retraction past its recent bytes");
        }
        while (!m_recent.empty() && m_recent.back().pos >= pos) {
            m_recent.pop_back();
        }
        m_end = pos;
    }

    // Once the stripe is matched: nothing more is taken back.
    void seal()
    {
        spill(m_end);
        m_recent.clear();
        m_recent.shrink_to_fit();
    }

    // Feeds the recorded bytes to the coder, in order.
    void replay(SubDiffEncoder& coder);

private:
    struct Event {
        std::uint64_t pos;
        std::uint8_t value;
    };

    // Moves the bytes before `before` to the buffer.
    void spill(std::uint64_t before)
    {
        std::size_t k = 0;
        for (; k < m_recent.size() && m_recent[k].pos < before; ++k) {
            appendVarint(m_events, m_recent[k].pos - m_eventsEnd);
            m_events.append(m_recent[k].value);
            m_eventsEnd = m_recent[k].pos + 1;
        }
        m_recent.erase(m_recent.begin(), m_recent.begin() + static_cast<std::ptrdiff_t>(k));
        m_spilledEnd = std::max(m_spilledEnd, before);
    }

    SpillBuffer m_events;           // (zeros before, byte) pairs
    std::uint64_t m_eventsEnd = 0;  // just past the last byte in m_events
    std::uint64_t m_spilledEnd = 0; // D before this can no longer be taken back
    std::uint64_t m_end = 0;
    std::vector<Event> m_recent; // in order of position
};

// Reads a spill buffer front to back.
class SpillReader {
public:
    explicit SpillReader(ByteSource& src) : m_src(src) {}
    bool atEnd() const { return m_pos == m_src.size(); }
    std::uint8_t byte()
    {
        fill(1);
        ++m_pos;
        return m_buf[m_at++];
    }
    std::uint64_t varint()
    {
        fill(kMaxVarintBytes);
        Varint v;
        std::size_t used = 0;
        if (decodeVarint(m_buf.data() + m_at, m_buf.data() + m_len, 0, v, used) != VarintStatus::Ok) {
            throw HdiffError(ErrorKind::Internal, "a diff work buffer is damaged");
        }
        m_at += used;
        m_pos += used;
        return v.value;
    }

private:
    void fill(std::size_t want)
    {
        if (m_len - m_at >= want || m_pos + (m_len - m_at) == m_src.size()) {
            if (m_len == m_at && m_pos == m_src.size()) {
                throw HdiffError(ErrorKind::Internal, "a diff work buffer ends early");
            }
            return;
        }
        const std::uint64_t start = m_pos;
        m_len = static_cast<std::size_t>(std::min<std::uint64_t>(m_buf.size(), m_src.size() - start));
        m_src.readAt(start, m_buf.data(), m_len);
        m_at = 0;
    }

    ByteSource& m_src;
    std::vector<std::uint8_t> m_buf = std::vector<std::uint8_t>(64 * 1024);
    std::size_t m_at = 0;
    std::size_t m_len = 0;
    std::uint64_t m_pos = 0; // offset in the source of m_buf[m_at]
};

void SubDiffRecord::replay(SubDiffEncoder& coder)
{
    seal();
    SpillReader in(m_events);
    std::uint64_t at = 0;
    while (!in.atEnd()) {
        const std::uint64_t zeros = in.varint();
        coder.zeros(zeros);
        coder.byte(in.byte());
        at += zeros + 1;
    }
    coder.zeros(m_end - at);
}

// What the matcher of one stripe produces.
struct StripeOutput {
    explicit StripeOutput(std::size_t memoryLimit) : covers(memoryLimit), literal(memoryLimit), subDiff(memoryLimit) {}
    SpillBuffer covers;
    SpillBuffer literal;
    SubDiffRecord subDiff;
};

// Several sources read as one, one after the other.
class ChainSource final : public ByteSource {
public:
    void add(ByteSource& part)
    {
        m_parts.push_back(&part);
        m_starts.push_back(m_size);
        m_size += part.size();
    }
    std::uint64_t size() const override { return m_size; }
    void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override
    {
        if (offset > m_size || n > m_size - offset) {
            ioError("read past the end of the data");
        }
        auto i = static_cast<std::size_t>(std::upper_bound(m_starts.begin(), m_starts.end(), offset) - m_starts.begin()
                                          - 1);
        while (n > 0) {
            const std::uint64_t at = offset - m_starts[i];
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_parts[i]->size() - at));
            if (k > 0) {
                m_parts[i]->readAt(at, dst, k);
            }
            dst += k;
            offset += k;
            n -= k;
            ++i;
        }
    }

private:
    std::vector<ByteSource*> m_parts;
    std::vector<std::uint64_t> m_starts;
    std::uint64_t m_size = 0;
};

// A range of another source.
class SliceSource final : public ByteSource {
public:
    SliceSource(ByteSource& src, std::uint64_t start, std::uint64_t size) : m_src(src), m_start(start), m_size(size) {}
    std::uint64_t size() const override { return m_size; }
    void readAt(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override
    {
        if (offset > m_size || n > m_size - offset) {
            ioError("read past the end of the data");
        }
        m_src.readAt(m_start + offset, dst, n);
    }

private:
    ByteSource& m_src;
    std::uint64_t m_start;
    std::uint64_t m_size;
};

// ---------------------------------------------------------------------------
// The matcher: streams new once and emits covers, literal bytes and D in new
// order.

class Matcher {
public:
    // Scoring of the forward extension: a differing byte costs as much as six
    // equal ones, and the extension stops once it has fallen this far behind
    // its best point (or has gone this many bytes without a new best).
    static constexpr int kMismatchCost = 6;
    static constexpr int kDropLimit = 48;
    static constexpr std::size_t kMaxTentative = 4096;
    // Collinear covers closer than this are merged into one.
    static constexpr std::uint64_t kMergeGap = 64;
    static constexpr std::size_t kWindow = 1024 * 1024;
    static constexpr std::uint64_t kMaxPendingGap = 256 * 1024;
    static constexpr std::size_t kChunk = 64 * 1024;
    // Exact run a hit off the current diagonal needs to start a cover.
    static constexpr std::uint64_t kMinCover = 128;

    // Matches the stripe `nw` of the new file, which starts at `newBase`,
    // against all of old. Covers go to `covers` as absolute records (old
    // position, new position, length), the stripe's gap bytes to `literal`.
    Matcher(ByteSource& old, const OldIndex& index, ByteSource& nw, std::uint64_t newBase, StripeOutput& out)
        : m_index(index), m_block(index.block), m_oldSize(old.size()), m_newSize(nw.size()), m_newBase(newBase),
          m_covers(out.covers), m_literal(out.literal), m_subDiff(out.subDiff), m_newWin(nw, kWindow),
          m_oldWin(old, kOldWindow)
    {}

    void run()
    {
        if (m_newSize >= m_block) {
            scan();
        }
        flushGap(m_newSize);
        finalizePending();
        m_subDiff.seal();
    }

private:
    struct Cover {
        std::uint64_t oldPos = 0;
        std::uint64_t newPos = 0;
        std::uint64_t length = 0;
        std::uint64_t end() const { return newPos + length; }
    };

    void scan()
    {
        const std::uint64_t m2 = powMul(2), m3 = powMul(3), m4 = powMul(4);
        std::uint64_t pos = 0;
        std::uint64_t hash = 0;
        bool hashValid = false;
        while (pos + m_block <= m_newSize) {
            if (pos - m_flushPos > kMaxPendingGap) {
                flushGap(pos - 4096);
            }
            // One byte beyond the window, for the roll.
            const std::size_t need = pos + m_block < m_newSize ? m_block + 1 : m_block;
            const std::uint8_t* w = m_newWin.get(pos, need, m_flushPos);
            if (!hashValid) {
                hash = hashBlock(w, m_block, m2, m3, m4);
                hashValid = true;
            }
            std::uint64_t end = 0;
            const bool hit = m_index.table->find(hash, [&](std::uint32_t block) {
                const std::uint64_t oldPos = std::uint64_t{block} * m_index.stride;
                const std::uint8_t* o = m_oldWin.get(oldPos, m_block);
                const std::uint8_t* n = m_newWin.get(pos, m_block, m_flushPos);
                if (std::memcmp(o, n, m_block) != 0 || !worthACover(pos, oldPos)) {
                    return false;
                }
                end = takeMatch(pos, oldPos);
                return true;
            });
            if (hit) {
                pos = end;
                hashValid = false;
                continue;
            }
            if (need == m_block) {
                break;
            }
            // Looking at a candidate may have moved the window.
            w = m_newWin.get(pos, need, m_flushPos);
            hash = (hash - w[0] * m_index.mTop) * kHashMul + w[m_block];
            ++pos;
        }
    }

    // A short exact run off the diagonal of the cover before it is most often
    // repetitive content (zeros, padding) matching some unrelated place of
    // old; taking it would spend the bytes that the true match, found a little
    // later, extends back over. Such a hit is passed over.
    bool worthACover(std::uint64_t pos, std::uint64_t oldPos)
    {
        if (m_hasPending && pos - m_pending.newPos == oldPos - m_pending.oldPos) {
            return true;
        }
        const std::uint64_t back = std::min<std::uint64_t>({pos - m_flushPos, oldPos, kMinCover});
        std::uint64_t run = 0;
        if (back > 0) {
            const std::uint8_t* o = m_oldWin.get(oldPos - back, static_cast<std::size_t>(back));
            const std::uint8_t* n = m_newWin.get(pos - back, static_cast<std::size_t>(back), m_flushPos);
            while (run < back && o[back - 1 - run] == n[back - 1 - run]) {
                ++run;
            }
        }
        // Forward: an exact run long enough, or a stretch in which only a
        // byte in 64 or fewer differs (a region of small edits).
        const std::uint64_t fwd = std::min<std::uint64_t>({2 * kMinCover, m_newSize - pos, m_oldSize - oldPos});
        const std::uint8_t* o = m_oldWin.get(oldPos, static_cast<std::size_t>(fwd));
        const std::uint8_t* n = m_newWin.get(pos, static_cast<std::size_t>(fwd), m_flushPos);
        const std::size_t exact = firstMismatch(n, o, static_cast<std::size_t>(fwd));
        if (run + exact >= kMinCover || exact == fwd) {
            return true; // long enough, or running up to the end of a file
        }
        std::uint64_t differing = 0;
        for (std::size_t i = exact; i < fwd; ++i) {
            differing += n[i] != o[i] ? 1 : 0;
        }
        return fwd == 2 * kMinCover && differing * 64 <= fwd;
    }

    // How far a match at (pos, oldPos) reaches back to `floor`: `back` bytes
    // equal in a row, then `loose` bytes more in which a few differ.
    struct Reach {
        std::uint64_t back = 0;
        std::uint64_t loose = 0;
        std::uint64_t maxBack = 0;
        std::uint64_t start(std::uint64_t pos) const { return pos - back - loose; }
    };
    Reach reachBack(std::uint64_t pos, std::uint64_t oldPos, std::uint64_t floor)
    {
        Reach r;
        r.maxBack = std::min<std::uint64_t>({pos - floor, oldPos, 4096});
        if (r.maxBack == 0) {
            return r;
        }
        const std::uint64_t maxBack = r.maxBack;
        const std::uint8_t* o = m_oldWin.get(oldPos - maxBack, static_cast<std::size_t>(maxBack));
        const std::uint8_t* n = m_newWin.get(pos - maxBack, static_cast<std::size_t>(maxBack), m_flushPos);
        while (r.back < maxBack && o[maxBack - 1 - r.back] == n[maxBack - 1 - r.back]) {
            ++r.back;
        }
        // Past the first difference the match may go on with a few changed
        // bytes (a header's size and checksum fields): scored as the forward
        // extension scores them.
        long long score = 0;
        long long best = 0;
        for (std::uint64_t k = r.back; k < maxBack; ++k) {
            score += o[maxBack - 1 - k] == n[maxBack - 1 - k] ? 1 : -kMismatchCost;
            if (score > best) {
                best = score;
                r.loose = k + 1 - r.back;
            } else if (best - score > kDropLimit) {
                break;
            }
        }
        return r;
    }

    // Differing bytes of new[from, to) against old on the diagonal of
    // (pos, oldPos), and the runs they form.
    void differences(std::uint64_t pos, std::uint64_t oldPos, std::uint64_t from, std::uint64_t to,
                     std::uint64_t& bytes, std::uint64_t& runs)
    {
        bytes = 0;
        runs = 0;
        if (from >= to) {
            return;
        }
        const auto n = static_cast<std::size_t>(to - from);
        const std::uint8_t* o = m_oldWin.get(oldPos - (pos - from), n);
        const std::uint8_t* w = m_newWin.get(from, n, m_flushPos);
        bool inRun = false;
        for (std::size_t i = 0; i < n; ++i) {
            const bool differs = o[i] != w[i];
            bytes += differs ? 1 : 0;
            runs += differs && !inRun ? 1 : 0;
            inRun = differs;
        }
    }

    // A short cover on another diagonal that the new match could take over
    // whole: a common tar header of another file is often matched first,
    // and the file's own header, found a little later, explains the same
    // bytes and the gap before them with fewer changed bytes and one cover
    // less. Returns where the new match should start when it takes the
    // pending cover's place, or UINT64_MAX to leave the pending cover be.
    std::uint64_t takeOver(std::uint64_t pos, std::uint64_t oldPos, std::uint64_t keepStart, Reach& reach)
    {
        const std::uint64_t floor = std::max(
            {m_lastCoverEnd, m_flushPos - std::min<std::uint64_t>(m_flushPos, SlidingWindow::kHistory)});
        if (m_pending.newPos < floor) {
            return UINT64_MAX;
        }
        Reach wide = reachBack(pos, oldPos, floor);
        const std::uint64_t start = wide.start(pos);
        if (start > m_pending.newPos || keepStart <= start) {
            return UINT64_MAX;
        }
        // Estimated bytes of the stretch [start, keepStart) either way: a
        // cover record, a literal byte or a changed byte about one each, a
        // run of changed bytes a few more for its run-length entries.
        constexpr std::uint64_t kCoverRecord = 8;
        constexpr std::uint64_t kPerRun = 3;
        std::uint64_t keptBytes = 0;
        std::uint64_t keptRuns = 0;
        m_subDiff.countBetween(m_pending.newPos, keepStart, keptBytes, keptRuns);
        std::uint64_t newBytes = 0;
        std::uint64_t newRuns = 0;
        differences(pos, oldPos, start, keepStart, newBytes, newRuns);
        const std::uint64_t keep = kCoverRecord + (m_pending.newPos - start) + keptBytes + kPerRun * keptRuns;
        const std::uint64_t take = newBytes + kPerRun * newRuns;
        if (take >= keep) {
            return UINT64_MAX;
        }
        reach = wide;
        return start;
    }

    // A verified block new[pos, +B) == old[oldPos, +B): extend it and emit it.
    std::uint64_t takeMatch(std::uint64_t pos, std::uint64_t oldPos)
    {
        // Backward, exactly. Bytes already emitted are not taken back, except
        // the exact tail of a cover on another diagonal that is still open:
        // the longer match that follows it is the better home for them.
        std::uint64_t floor = m_flushPos;
        const bool collinear = m_hasPending && pos - m_pending.newPos == oldPos - m_pending.oldPos;
        const bool open = m_hasPending && !collinear && m_pending.end() == m_flushPos;
        if (open) {
            floor -= std::min<std::uint64_t>({m_subDiff.openZeros(), m_pending.length, SlidingWindow::kHistory});
        }
        Reach reach = reachBack(pos, oldPos, floor);
        if (open && takeOver(pos, oldPos, std::max(reach.start(pos), m_pending.newPos), reach) != UINT64_MAX) {
            // The pending cover and the literal bytes before it are taken
            // back; the new cover starts at or before them.
            const std::uint64_t start = reach.start(pos);
            m_subDiff.retractTo(start);
            m_literal.truncate(m_literal.size() - (m_pending.newPos - start));
            m_hasPending = false;
            m_flushPos = start;
        }
        std::uint64_t back = reach.back;
        std::uint64_t loose = reach.loose;
        const std::uint64_t maxBack = reach.maxBack;
        if (m_flushPos == 0 && !m_hasPending && maxBack == pos && pos - (back + loose) < kMergeGap) {
            // A few bytes short of the start of a stripe: they go into the
            // cover too, so that it meets the one the stripe before ends with.
            loose = pos - back;
        }
        const std::uint64_t newStart = pos - back - loose;
        const std::uint64_t oldStart = oldPos - back - loose;
        if (newStart < m_flushPos) {
            const std::uint64_t taken = m_flushPos - newStart;
            m_subDiff.retractTo(newStart);
            m_pending.length -= taken;
            m_flushPos = newStart;
            if (m_pending.length == 0) {
                m_hasPending = false;
            }
        }
        beginCover(newStart, oldStart);
        if (loose > 0) {
            // The window may have moved in beginCover: fetch the bytes again.
            const std::uint8_t* o = m_oldWin.get(oldStart, static_cast<std::size_t>(loose));
            const std::uint8_t* n = m_newWin.get(newStart, static_cast<std::size_t>(loose), m_flushPos);
            for (std::uint64_t i = 0; i < loose; ++i) {
                m_subDiff.byte(static_cast<std::uint8_t>(n[i] - o[i]));
            }
            m_pending.length += loose;
            m_flushPos += loose;
        }
        emitExact(pos + m_block - (newStart + loose));
        extendForward();
        return m_pending.end();
    }

    void beginCover(std::uint64_t newStart, std::uint64_t oldStart)
    {
        if (m_hasPending && m_flushPos == m_pending.end() && newStart - m_flushPos < kMergeGap
            && newStart - m_pending.newPos == oldStart - m_pending.oldPos && oldStart >= m_pending.oldPos) {
            // Same diagonal and a short gap: the gap's bytes become sub-diff
            // bytes of one longer cover.
            const std::uint64_t gap = newStart - m_flushPos;
            if (gap > 0) {
                const std::uint8_t* n = m_newWin.get(m_flushPos, static_cast<std::size_t>(gap), m_flushPos);
                const std::uint8_t* o = m_oldWin.get(m_pending.oldPos + (m_flushPos - m_pending.newPos),
                                                     static_cast<std::size_t>(gap));
                for (std::uint64_t i = 0; i < gap; ++i) {
                    m_subDiff.byte(static_cast<std::uint8_t>(n[i] - o[i]));
                }
                m_pending.length += gap;
                m_flushPos = newStart;
            }
            return;
        }
        flushGap(newStart);
        finalizePending();
        m_pending = Cover{oldStart, newStart, 0};
        m_hasPending = true;
    }

    void emitExact(std::uint64_t n)
    {
        m_subDiff.zeros(n);
        m_pending.length += n;
        m_flushPos += n;
    }

    void extendForward()
    {
        const std::uint64_t diag = m_pending.oldPos - m_pending.newPos + 0; // old = new + diag (mod 2^64)
        std::uint64_t cur = m_pending.end();
        long long score = 0;
        long long best = 0;
        m_tentative.clear();
        while (cur < m_newSize && cur + diag < m_oldSize) {
            const std::size_t chunk = static_cast<std::size_t>(
                std::min<std::uint64_t>({kChunk, m_newSize - cur, m_oldSize - (cur + diag)}));
            const std::uint8_t* n = m_newWin.get(cur, chunk, m_flushPos);
            const std::uint8_t* o = m_oldWin.get(cur + diag, chunk);
            std::size_t i = 0;
            while (i < chunk) {
                if (m_tentative.empty()) {
                    const std::size_t k = firstMismatch(n + i, o + i, chunk - i);
                    if (k > 0) {
                        score += static_cast<long long>(k);
                        best = score;
                        emitExact(k);
                        i += k;
                        continue;
                    }
                }
                const bool eq = n[i] == o[i];
                score += eq ? 1 : -kMismatchCost;
                m_tentative.push_back(static_cast<std::uint8_t>(n[i] - o[i]));
                ++i;
                if (score > best) {
                    best = score;
                    commitTentative();
                } else if (best - score > kDropLimit || m_tentative.size() > kMaxTentative) {
                    m_tentative.clear();
                    return;
                }
            }
            cur += chunk;
        }
        if (cur == m_newSize) {
            // At the end of the stripe: the bytes since the last best point
            // stay in the cover, so that it meets the next stripe's first.
            commitTentative();
        }
        m_tentative.clear();
    }

    void commitTentative()
    {
        for (std::uint8_t d : m_tentative) {
            m_subDiff.byte(d);
        }
        m_pending.length += m_tentative.size();
        m_flushPos += m_tentative.size();
        m_tentative.clear();
    }

    // Emits new[m_flushPos, to) as literal bytes (D is zero there).
    void flushGap(std::uint64_t to)
    {
        while (m_flushPos < to) {
            const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(to - m_flushPos, kChunk));
            const std::uint8_t* n = m_newWin.get(m_flushPos, k, m_flushPos);
            m_literal.append(n, k);
            m_subDiff.zeros(k);
            m_flushPos += k;
        }
    }

    void finalizePending()
    {
        if (!m_hasPending) {
            return;
        }
        const Cover& c = m_pending;
        m_lastCoverEnd = c.end();
        appendVarint(m_covers, c.oldPos);
        appendVarint(m_covers, m_newBase + c.newPos);
        appendVarint(m_covers, c.length);
        m_hasPending = false;
    }

    static constexpr std::size_t kOldWindow = 256 * 1024;

    const OldIndex& m_index;
    unsigned m_block;
    std::uint64_t m_oldSize;
    std::uint64_t m_newSize;
    std::uint64_t m_newBase;
    SpillBuffer& m_covers;
    SpillBuffer& m_literal;
    SubDiffRecord& m_subDiff;
    SlidingWindow m_newWin;
    ReadWindow m_oldWin;

    std::uint64_t m_flushPos = 0;     // new bytes before this are emitted
    std::uint64_t m_lastCoverEnd = 0; // end of the last cover written out
    Cover m_pending;
    bool m_hasPending = false;
    std::vector<std::uint8_t> m_tentative;
};

unsigned threadCount(const DiffOptions& options)
{
    if (options.threads > 0) {
        return options.threads;
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Matches new stripe by stripe, the stripes spread over `threads` threads.
// Each stripe is matched on its own, so the result depends on the stripe
// size alone and never on the number of threads.
std::vector<std::unique_ptr<StripeOutput>> matchStripes(ByteSource& old, const OldIndex& index, ByteSource& nw,
                                                        const DiffOptions& options, unsigned threads)
{
    const std::uint64_t stripeSize = std::max<std::uint64_t>(options.stripeSize, 64 * 1024);
    const std::uint64_t count = std::max<std::uint64_t>(1, (nw.size() + stripeSize - 1) / stripeSize);
    const std::size_t limit = std::min<std::size_t>(options.memoryBufferLimit, 1024 * 1024);
    std::vector<std::unique_ptr<StripeOutput>> outputs;
    for (std::uint64_t k = 0; k < count; ++k) {
        outputs.push_back(std::make_unique<StripeOutput>(limit));
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::uint64_t k = next++; k < count && !failed; k = next++) {
            try {
                const std::uint64_t start = k * stripeSize;
                SliceSource stripe(nw, start, std::min(stripeSize, nw.size() - start));
                Matcher matcher(old, index, stripe, start, *outputs[static_cast<std::size_t>(k)]);
                matcher.run();
            } catch (...) {
                errors[static_cast<std::size_t>(k)] = std::current_exception();
                failed = true;
            }
        }
    };
    const auto helpers = static_cast<unsigned>(std::min<std::uint64_t>(threads, count)) - 1;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < helpers; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    for (const std::exception_ptr& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
    return outputs;
}

// Joins the stripes: their covers become one list (a cover that runs on
// across a stripe's end is one cover again) and their sub-diff bytes one
// run-length coded sequence. Returns the number of covers.
std::uint64_t joinStripes(const std::vector<std::unique_ptr<StripeOutput>>& stripes, SpillBuffer& covers,
                          SubDiffEncoder& subDiff)
{
    struct Cover {
        std::uint64_t oldPos = 0;
        std::uint64_t newPos = 0;
        std::uint64_t length = 0;
    };
    std::uint64_t lastOldEnd = 0;
    std::uint64_t lastNewEnd = 0;
    std::uint64_t count = 0;
    auto emit = [&](const Cover& c) {
        if (c.oldPos >= lastOldEnd) {
            appendVarint(covers, c.oldPos - lastOldEnd, 1, 0);
        } else {
            appendVarint(covers, lastOldEnd - c.oldPos, 1, 1);
        }
        appendVarint(covers, c.newPos - lastNewEnd);
        appendVarint(covers, c.length);
        lastOldEnd = c.oldPos + c.length;
        lastNewEnd = c.newPos + c.length;
        ++count;
    };
    Cover pending;
    bool hasPending = false;
    for (const auto& stripe : stripes) {
        SpillReader in(stripe->covers);
        while (!in.atEnd()) {
            Cover c;
            c.oldPos = in.varint();
            c.newPos = in.varint();
            c.length = in.varint();
            if (hasPending && pending.newPos + pending.length == c.newPos && c.oldPos >= pending.oldPos
                && c.oldPos - pending.oldPos == c.newPos - pending.newPos) {
                pending.length += c.length;
                continue;
            }
            if (hasPending) {
                emit(pending);
            }
            pending = c;
            hasPending = true;
        }
        stripe->subDiff.replay(subDiff);
    }
    if (hasPending) {
        emit(pending);
    }
    return count;
}

// ---------------------------------------------------------------------------
// Output

struct ZstdCCtx {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ~ZstdCCtx() { ZSTD_freeCCtx(ctx); }
};

void check(std::size_t ret)
{
    if (ZSTD_isError(ret)) {
        throw HdiffError(ErrorKind::Internal, std::string("zstd compression failed: ") + ZSTD_getErrorName(ret));
    }
}

void copyRaw(ByteSource& raw, SeekableSink& out)
{
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), 1u << 20)));
    for (std::uint64_t off = 0; off < raw.size();) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), raw.size() - off));
        raw.readAt(off, buf.data(), k);
        out.write(buf.data(), k);
        off += k;
    }
}

// Writes one section at the sink's position; returns its compressed size, or
// 0 when it is stored raw because zstd could not make it smaller.
std::uint64_t writeSection(ByteSource& raw, int level, SeekableSink& out)
{
    const std::uint64_t size = raw.size();
    if (size == 0) {
        return 0;
    }
    const std::uint64_t start = out.position();
    ZstdCCtx z;
    if (z.ctx == nullptr) {
        throw std::bad_alloc();
    }
    const int windowLog = std::clamp(static_cast<int>(std::bit_width(size - 1)), 10, 23);
    check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_compressionLevel, level));
    check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_windowLog, windowLog));
    check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_contentSizeFlag, 1));
    check(ZSTD_CCtx_setParameter(z.ctx, ZSTD_c_checksumFlag, 0));
    check(ZSTD_CCtx_setPledgedSrcSize(z.ctx, size));

    std::vector<std::uint8_t> in(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
    std::vector<std::uint8_t> outBuf(ZSTD_CStreamOutSize());
    std::uint64_t written = 0;
    bool smaller = true;
    for (std::uint64_t off = 0; off < size && smaller;) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), size - off));
        raw.readAt(off, in.data(), k);
        off += k;
        const ZSTD_EndDirective mode = off == size ? ZSTD_e_end : ZSTD_e_continue;
        ZSTD_inBuffer zin{in.data(), k, 0};
        bool finished = false;
        while (!finished) {
            ZSTD_outBuffer zout{outBuf.data(), outBuf.size(), 0};
            const std::size_t left = ZSTD_compressStream2(z.ctx, &zout, &zin, mode);
            check(left);
            out.write(outBuf.data(), zout.pos);
            written += zout.pos;
            if (written >= size) {
                smaller = false;
                break;
            }
            finished = mode == ZSTD_e_end ? left == 0 : zin.pos == zin.size;
        }
    }
    if (smaller) {
        return written;
    }
    out.truncate(start);
    copyRaw(raw, out);
    return 0;
}

// Compares what the patcher writes with the new file, block by block.
class CompareSink final : public ByteSink {
public:
    explicit CompareSink(ByteSource& expected) : m_expected(expected) {}
    void write(const std::uint8_t* data, std::size_t n) override
    {
        while (n > 0) {
            const std::size_t k = std::min(n, sizeof m_buf);
            if (m_pos + k > m_expected.size()) {
                fail();
            }
            m_expected.readAt(m_pos, m_buf, k);
            if (std::memcmp(m_buf, data, k) != 0) {
                fail();
            }
            m_pos += k;
            data += k;
            n -= k;
        }
    }
    std::uint64_t position() const { return m_pos; }
    [[noreturn]] static void fail()
    {
        throw HdiffError(ErrorKind::Internal, "the written diff does not rebuild the new file");
    }

private:
    ByteSource& m_expected;
    std::uint64_t m_pos = 0;
    std::uint8_t m_buf[64 * 1024];
};

} // namespace

void writeDiff(ByteSource& old, ByteSource& newFile, SeekableSink& out, const DiffOptions& options)
{
    SpillBuffer covers(options.memoryBufferLimit);
    SpillBuffer ctrl(options.memoryBufferLimit);
    SpillBuffer code(options.memoryBufferLimit);
    SubDiffEncoder subDiff(ctrl, code);
    std::uint64_t coverCount = 0;
    ChainSource literalChain;
    ByteSource* literalSource = &literalChain;
    std::vector<std::unique_ptr<StripeOutput>> stripes;
    {
        OldIndex index = chooseIndex(old.size());
        if (old.size() < index.block || newFile.size() < index.block) {
            // Nothing can match: all of new is literal, and the compressor reads
            // it from the new file itself instead of from a copy.
            subDiff.zeros(newFile.size());
            literalSource = &newFile;
        } else {
            const unsigned threads = threadCount(options);
            buildIndex(old, index, threads);
            stripes = matchStripes(old, index, newFile, options, threads);
            // The index is gone before the compressor starts.
        }
    }
    coverCount = joinStripes(stripes, covers, subDiff);
    for (const auto& stripe : stripes) {
        literalChain.add(stripe->literal);
    }
    subDiff.finish();

    ByteSource& literalSource_ = *literalSource;
    std::vector<std::uint8_t> head;
    head.insert(head.end(), kVersionTag, kVersionTag + std::strlen(kVersionTag));
    head.push_back('&');
    head.insert(head.end(), kZstdName, kZstdName + std::strlen(kZstdName));
    head.push_back(0);
    auto put = [&](std::uint64_t v) {
        std::uint8_t b[kMaxVarintBytes];
        head.insert(head.end(), b, b + encodeVarint(b, v));
    };
    put(newFile.size());
    put(old.size());
    put(coverCount);
    ByteSource* sections[4] = {&covers, &ctrl, &code, &literalSource_};
    std::size_t zField[4];
    std::size_t zWidth[4];
    for (int s = 0; s < 4; ++s) {
        put(sections[s]->size());
        // The compressed size is filled in later, in as many bytes as the raw
        // size takes; it is always smaller when kept, so it fits.
        zField[s] = head.size();
        zWidth[s] = varintSize(sections[s]->size());
        head.resize(head.size() + zWidth[s], 0);
    }
    const std::uint64_t base = out.position();
    out.write(head.data(), head.size());
    for (int s = 0; s < 4; ++s) {
        const std::uint64_t z = writeSection(*sections[s], options.zstdLevel, out);
        std::uint8_t b[kMaxVarintBytes];
        encodeVarintPadded(b, z, 0, 0, zWidth[s]);
        out.writeAt(base + zField[s], b, zWidth[s]);
    }
}

void verifyDiff(ByteSource& old, ByteSource& diff, ByteSource& newFile)
{
    CompareSink sink(newFile);
    try {
        applyPatch(old, diff, sink);
    } catch (const HdiffError& e) {
        if (e.kind() == ErrorKind::Format) {
            throw HdiffError(ErrorKind::Internal, std::string("the written diff is rejected: ") + e.what());
        }
        throw;
    }
    if (sink.position() != newFile.size()) {
        CompareSink::fail();
    }
}

std::vector<std::uint8_t> createDiff(const std::vector<std::uint8_t>& old, const std::vector<std::uint8_t>& newFile,
                                     const DiffOptions& options)
{
    MemorySource oldSrc(old);
    MemorySource newSrc(newFile);
    MemoryOutput out;
    writeDiff(oldSrc, newSrc, out, options);
    if (options.verify) {
        MemorySource diff(out.bytes);
        verifyDiff(oldSrc, diff, newSrc);
    }
    return std::move(out.bytes);
}

void createDiffFile(const std::optional<std::filesystem::path>& oldPath, const std::filesystem::path& newPath,
                    const std::filesystem::path& outPath, const DiffOptions& options)
{
    std::error_code ec;
    if (!options.overwrite && std::filesystem::exists(outPath, ec)) {
        throw HdiffError(ErrorKind::Usage,
                         "the output file " + core::toUtf8(outPath) + " exists (use -f to overwrite it)");
    }
    if (sameFile(newPath, outPath) || (oldPath && sameFile(*oldPath, outPath))) {
        throw HdiffError(ErrorKind::Usage, "the output file must not be one of the input files");
    }
    std::unique_ptr<ByteSource> old;
    if (oldPath) {
        old = std::make_unique<FileSource>(*oldPath);
    } else {
        old = std::make_unique<MemorySource>(nullptr, 0);
    }
    FileSource newFile(newPath);
    TempOutputFile output(outPath);
    writeDiff(*old, newFile, output, options);
    if (options.verify) {
        HandleSource diff(output.handle(), output.position(), core::toUtf8(output.tempPath()));
        verifyDiff(*old, diff, newFile);
    }
    output.commit();
}

} // namespace qh::hdiff

/*
 * Turns a stored section into a forward-only stream of raw bytes, whether it lies plain in the
 * diff or as a zstd frame. Small reads, skips and varints pass through one buffer that refill()
 * fills; reads at least as large as that buffer bypass it. Both ways end in produce(), which
 * copies or decompresses. m_produced counts bytes obtained and m_consumed bytes handed out, so the
 * two are equal whenever the buffer is drained. finish() comes last, because only it looks at what
 * follows the final raw byte.
 */
#include "hdiff/section_reader_p.h"

#include "hdiff/errors.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace qh::hdiff {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
}

SectionReader::SectionReader(ByteSource& diff, const SectionInfo& info, std::string name,
                             unsigned windowLogMax)
    : m_diff(diff)
    , m_info(info)
    , m_name(std::move(name))
    , m_rawSize(info.rawSize)
{
    // Never larger than the section, so an empty section gets an empty buffer and a tiny one is
    // loaded whole by a single refill.
    m_buf.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, info.rawSize)));
    if (info.compressed()) {
        m_dctx = ZSTD_createDCtx();
        if (m_dctx == nullptr) {
            throw std::bad_alloc();
        }
        // Must be set before decoding starts: a frame that asks for a larger window then fails
        // with a zstd error instead of making the decoder allocate it.
        ZSTD_DCtx_setParameter(m_dctx, ZSTD_d_windowLogMax, static_cast<int>(windowLogMax));
        m_in.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, info.zSize)));
    }
}

SectionReader::~SectionReader()
{
    ZSTD_freeDCtx(m_dctx);
}

void SectionReader::endsEarly() const
{
    formatError("the " + m_name + " section ends early");
}

void SectionReader::read(std::uint8_t* dst, std::size_t n)
{
    // Checked before anything is copied, so a request that is too long fails with the position
    // unchanged.
    if (n > remaining()) {
        endsEarly();
    }
    // With 10 bytes buffered, a read of 100 takes those 10, refills, then copies 90 from the
    // buffer's start and leaves m_bufPos at 90.
    const std::size_t buffered = std::min(n, m_bufEnd - m_bufPos);
    if (buffered > 0) {
        std::memcpy(dst, m_buf.data() + m_bufPos, buffered);
        m_bufPos += buffered;
        dst += buffered;
        n -= buffered;
        m_consumed += buffered;
    }
    if (n == 0) {
        return;
    }
    if (n >= m_buf.size()) {
        // Large reads go straight to the caller's memory: no second copy.
        produce(dst, n);
        m_consumed += n;
        return;
    }
    refill(n);
    std::memcpy(dst, m_buf.data(), n);
    m_bufPos = n;
    m_consumed += n;
}

// Skipped bytes are still produced, since a zstd stream cannot be entered in the middle.
void SectionReader::skip(std::uint64_t n)
{
    if (n > remaining()) {
        endsEarly();
    }
    while (n > 0) {
        if (m_bufPos == m_bufEnd) {
            refill(1);
        }
        const std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>(n, m_bufEnd - m_bufPos));
        m_bufPos += k;
        m_consumed += k;
        n -= k;
    }
}

void SectionReader::refill(std::size_t atLeast)
{
    // Only called with the buffer drained.
    const std::uint64_t left = m_rawSize - m_produced;
    // With the buffer drained this equals remaining(), which is why readByte() needs no end check
    // of its own.
    if (left < atLeast) {
        endsEarly();
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_buf.size(), left));
    produce(m_buf.data(), n);
    m_bufPos = 0;
    m_bufEnd = n;
}

void SectionReader::produce(std::uint8_t* dst, std::size_t n)
{
    // Compared by subtraction, which cannot wrap because m_produced never exceeds m_rawSize.
    if (n > m_rawSize - m_produced) {
        endsEarly();
    }
    if (m_dctx != nullptr) {
        produceZstd(dst, n);
    } else {
        m_diff.readAt(m_info.offset + m_produced, dst, n);
    }
    m_produced += n;
}

void SectionReader::produceZstd(std::uint8_t* dst, std::size_t n)
{
    ZSTD_outBuffer out{dst, n, 0};
    while (out.pos < out.size) {
        if (m_frameDone) {
            formatError("the " + m_name + " section decompresses to fewer bytes than its size field says");
        }
        // Input is fetched only once the previous chunk is used up, as it overwrites m_in, and is
        // capped at zSize so it never reaches into a neighbouring section.
        if (m_inPos == m_inEnd && m_zRead < m_info.zSize) {
            const std::size_t k =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_in.size(), m_info.zSize - m_zRead));
            m_diff.readAt(m_info.offset + m_zRead, m_in.data(), k);
            m_zRead += k;
            m_inPos = 0;
            m_inEnd = k;
        }
        ZSTD_inBuffer in{m_in.data(), m_inEnd, m_inPos};
        const std::size_t before = out.pos;
        const std::size_t ret = ZSTD_decompressStream(m_dctx, &out, &in);
        if (ZSTD_isError(ret)) {
            formatError("the " + m_name + " section's zstd data is corrupt (" +
                        ZSTD_getErrorName(ret) + ")");
        }
        // zstd may take input without giving output, or flush held output without input; only a
        // call that does neither, with no input left, means truncation.
        const bool progressed = out.pos != before || in.pos != m_inPos;
        m_inPos = in.pos;
        if (ret == 0) {
            m_frameDone = true;
        } else if (!progressed && m_inPos == m_inEnd && m_zRead == m_info.zSize) {
            formatError("the " + m_name + " section's zstd data is truncated");
        }
    }
}

Varint SectionReader::readVarint(unsigned tagBits)
{
    std::uint8_t bytes[kMaxVarintBytes];
    std::size_t n = 0;
    const unsigned valueBits = 7 - tagBits;
    // The bytes are gathered singly because a number may straddle a refill. The continuation bit
    // sits just below the tag: with 2 tag bits, A1 05 has tag 2, the bit 0x20 set and value 1,
    // giving 1 * 128 + 5 = 133.
    bytes[n++] = readByte();
    bool more = ((bytes[0] >> valueBits) & 1u) != 0;
    while (more && n < kMaxVarintBytes) {
        if (remaining() == 0) {
            formatError("a number in the " + m_name + " section runs past its end");
        }
        bytes[n] = readByte();
        more = (bytes[n] & 0x80u) != 0;
        ++n;
    }
    Varint v;
    std::size_t used = 0;
    if (more || decodeVarint(bytes, bytes + n, tagBits, v, used) != VarintStatus::Ok) {
        formatError("a number in the " + m_name + " section does not fit in 64 bits");
    }
    return v;
}

void SectionReader::finish()
{
    if (remaining() != 0) {
        formatError("the " + m_name + " section has " + std::to_string(remaining()) +
                    " bytes left over");
    }
    if (m_dctx == nullptr) {
        return;
    }
    // The frame must end right here: one more byte of output, a frame that is
    // not finished, or compressed bytes after it all mean a damaged section.
    while (!m_frameDone) {
        // The decoder may still have a frame ending to read after the last raw byte, and for an
        // empty section the whole frame. The one-byte output gives surplus data somewhere to show
        // up.
        std::uint8_t extra = 0;
        ZSTD_outBuffer out{&extra, 1, 0};
        if (m_inPos == m_inEnd && m_zRead < m_info.zSize) {
            const std::size_t k =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_in.size(), m_info.zSize - m_zRead));
            m_diff.readAt(m_info.offset + m_zRead, m_in.data(), k);
            m_zRead += k;
            m_inPos = 0;
            m_inEnd = k;
        }
        ZSTD_inBuffer in{m_in.data(), m_inEnd, m_inPos};
        const std::size_t ret = ZSTD_decompressStream(m_dctx, &out, &in);
        if (ZSTD_isError(ret)) {
            formatError("the " + m_name + " section's zstd data is corrupt (" +
                        ZSTD_getErrorName(ret) + ")");
        }
        if (out.pos != 0) {
            formatError("the " + m_name + " section decompresses to more bytes than its size field says");
        }
        const bool progressed = in.pos != m_inPos;
        m_inPos = in.pos;
        if (ret == 0) {
            m_frameDone = true;
        } else if (!progressed && m_inPos == m_inEnd && m_zRead == m_info.zSize) {
            formatError("the " + m_name + " section's zstd data is truncated");
        }
    }
    // The first test finds bytes fetched but not used by the frame, the second bytes never
    // fetched.
    if (m_inPos != m_inEnd || m_zRead != m_info.zSize) {
        formatError("the " + m_name + " section has data after its zstd frame");
    }
}

} // namespace qh::hdiff

#pragma once
// A sequential reader of one diff section, raw or one zstd frame. It yields
// exactly the section's stated raw size and, at finish(), insists that the
// section was used up exactly and that the zstd frame ended where it should.

#include "hdiff/byte_io.h"
#include "hdiff/diff_format.h"
#include "hdiff/varint.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ZSTD_DCtx_s;

namespace qh::hdiff {

class SectionReader {
public:
    SectionReader(ByteSource& diff, const SectionInfo& info, std::string name,
                  unsigned windowLogMax);
    ~SectionReader();
    SectionReader(const SectionReader&) = delete;
    SectionReader& operator=(const SectionReader&) = delete;

    // Raw bytes not yet handed out.
    std::uint64_t remaining() const { return m_rawSize - m_consumed; }

    void read(std::uint8_t* dst, std::size_t n);
    void skip(std::uint64_t n);
    std::uint8_t readByte()
    {
        if (m_bufPos == m_bufEnd) {
            refill(1);
        }
        ++m_consumed;
        return m_buf[m_bufPos++];
    }
    Varint readVarint(unsigned tagBits);
    void finish();

    const std::string& name() const { return m_name; }

private:
    void refill(std::size_t atLeast);
    // Produces exactly n more raw bytes of the section into dst.
    void produce(std::uint8_t* dst, std::size_t n);
    void produceZstd(std::uint8_t* dst, std::size_t n);
    [[noreturn]] void endsEarly() const;

    ByteSource& m_diff;
    SectionInfo m_info;
    std::string m_name;
    std::uint64_t m_rawSize;
    std::uint64_t m_produced = 0; // raw bytes produced so far
    std::uint64_t m_consumed = 0; // raw bytes handed out so far
    std::vector<std::uint8_t> m_buf;
    std::size_t m_bufPos = 0;
    std::size_t m_bufEnd = 0;

    // zstd state
    ZSTD_DCtx_s* m_dctx = nullptr;
    std::vector<std::uint8_t> m_in;
    std::size_t m_inPos = 0;
    std::size_t m_inEnd = 0;
    std::uint64_t m_zRead = 0; // compressed bytes read from the diff
    bool m_frameDone = false;
};

} // namespace qh::hdiff

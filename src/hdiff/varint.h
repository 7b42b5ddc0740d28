#pragma once
// Big-endian base-128 integers with 0, 1 or 2 tag bits in the first byte.
// Readers accept padded (non-minimal) forms, because padded size fields are
// what the service's writer produces; they reject more than 11 bytes and any
// value that does not fit in 64 bits.

#include <cstddef>
#include <cstdint>

namespace qh::hdiff {

inline constexpr std::size_t kMaxVarintBytes = 11;

struct Varint {
    std::uint64_t value = 0;
    unsigned tag = 0;
};

enum class VarintStatus { Ok, Truncated, Overflow };

// Decodes one varint with `tagBits` tag bits from [p, end). On Ok, `used` is the
// number of bytes taken.
inline VarintStatus decodeVarint(const std::uint8_t* p, const std::uint8_t* end, unsigned tagBits,
                                 Varint& out, std::size_t& used)
{
    if (p >= end) {
        return VarintStatus::Truncated;
    }
    const unsigned valueBits = 7 - tagBits;
    const std::uint8_t first = *p;
    out.tag = tagBits == 0 ? 0 : static_cast<unsigned>(first >> (8 - tagBits));
    std::uint64_t v = first & ((1u << valueBits) - 1);
    bool more = (first >> valueBits) & 1u;
    std::size_t n = 1;
    while (more) {
        if (n == kMaxVarintBytes) {
            return VarintStatus::Overflow;
        }
        if (p + n >= end) {
            return VarintStatus::Truncated;
        }
        if (v >> 57 != 0) {
            return VarintStatus::Overflow;
        }
        const std::uint8_t b = p[n++];
        v = (v << 7) | (b & 0x7Fu);
        more = (b & 0x80u) != 0;
    }
    out.value = v;
    used = n;
    return VarintStatus::Ok;
}

// Number of bytes the minimal form of `v` takes with `tagBits` tag bits.
inline std::size_t varintSize(std::uint64_t v, unsigned tagBits = 0)
{
    std::size_t n = 1;
    const unsigned valueBits = 7 - tagBits;
    v >>= valueBits;
    while (v != 0) {
        ++n;
        v >>= 7;
    }
    return n;
}

// Writes `v` into exactly `width` bytes (width >= varintSize), padding with
// leading empty groups. Returns the number of bytes written.
inline std::size_t encodeVarintPadded(std::uint8_t* dst, std::uint64_t v, unsigned tagBits,
                                      unsigned tag, std::size_t width)
{
    const unsigned valueBits = 7 - tagBits;
    // Fill from the last byte backwards: 7 bits per trailing byte, the rest first.
    for (std::size_t i = width - 1; i > 0; --i) {
        dst[i] = static_cast<std::uint8_t>((v & 0x7Fu) | (i + 1 < width ? 0x80u : 0u));
        v >>= 7;
    }
    std::uint8_t first = static_cast<std::uint8_t>(v & ((1u << valueBits) - 1));
    if (width > 1) {
        first |= static_cast<std::uint8_t>(1u << valueBits);
    }
    if (tagBits != 0) {
        first |= static_cast<std::uint8_t>(tag << (8 - tagBits));
    }
    dst[0] = first;
    return width;
}

inline std::size_t encodeVarint(std::uint8_t* dst, std::uint64_t v, unsigned tagBits = 0,
                                unsigned tag = 0)
{
    return encodeVarintPadded(dst, v, tagBits, tag, varintSize(v, tagBits));
}

} // namespace qh::hdiff

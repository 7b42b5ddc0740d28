/*
 * Checks a variable-length integer codec: fixed pairs of value and bytes are encoded, sized and
 * decoded again, then hand-written byte strings go through the decoder alone. Groups of seven bits
 * are stored most significant first, and a set flag bit says that another byte follows. Tag bits,
 * where used, take the top of the first byte and leave it fewer value bits. The last test writes
 * values wider than they need, a form the decoder accepts.
 */
#include "hdiff/varint.h"

#include <gtest/gtest.h>

#include <vector>

namespace qh::hdiff {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct VarintCase {
    std::uint64_t value;
    unsigned tagBits;
    unsigned tag;
    Bytes bytes;
};

TEST(Varint, MinimalFormsRoundTrip)
{
    // With tagBits 2 the first byte holds the tag, the flag 0x20 and five value bits. 43 needs six
    // bits, so 0x20 carries just the flag and 0x2B the value; 2 fits, and tag 3 makes it 0xC0 | 2
    // = 0xC2.
    const VarintCase cases[] = {
        {0, 0, 0, {0x00}},
        {17, 0, 0, {0x11}},
        {127, 0, 0, {0x7F}},
        {128, 0, 0, {0x81, 0x00}},
        {300, 0, 0, {0x82, 0x2C}},
        {40080, 0, 0, {0x82, 0xB9, 0x10}},
        {49152, 0, 0, {0x83, 0x80, 0x00}},
        {292085760, 0, 0, {0x81, 0x8B, 0xA3, 0xC0, 0x00}},
        {43, 2, 0, {0x20, 0x2B}},
        {292085759, 2, 0, {0x21, 0x8B, 0xA3, 0xBF, 0x7F}},
        {2, 2, 3, {0xC2}},
        {5, 1, 1, {0x85}},
        {63, 1, 0, {0x3F}},
        {64, 1, 1, {0xC0, 0x40}},
        {UINT64_MAX, 0, 0, {0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint8_t buf[kMaxVarintBytes];
        const std::size_t n = encodeVarint(buf, c.value, c.tagBits, c.tag);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes);
        EXPECT_EQ(varintSize(c.value, c.tagBits), c.bytes.size());
        Varint v;
        std::size_t used = 0;
        ASSERT_EQ(decodeVarint(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.tagBits, v, used),
                  VarintStatus::Ok);
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.tag, c.tag);
        EXPECT_EQ(used, c.bytes.size());
    }
}

TEST(Varint, DecodesPaddedAndRejectsBrokenForms)
{
    struct Case {
        Bytes bytes;
        unsigned tagBits;
        VarintStatus status;
        std::uint64_t value;
    };
    // Leading 0x80 bytes add zeros: ten before 0x05 still decode to 5, eleven are an overflow.
    // 0x82 followed by nine more groups would set bit 64, one past the type.
    const Case cases[] = {
        {{0x80, 0x14}, 0, VarintStatus::Ok, 20},
        {{0x80, 0x00}, 0, VarintStatus::Ok, 0},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, 0, VarintStatus::Ok, 5},
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x05}, 0, VarintStatus::Overflow, 0},
        {{0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0, VarintStatus::Overflow, 0},
        {{0x81}, 0, VarintStatus::Truncated, 0},
        {{}, 0, VarintStatus::Truncated, 0},
        {{0x40, 0x05}, 1, VarintStatus::Ok, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        Varint v;
        std::size_t used = 0;
        const auto st = decodeVarint(c.bytes.data(), c.bytes.data() + c.bytes.size(), c.tagBits, v, used);
        EXPECT_EQ(st, c.status);
        // On a failed decode the cases ask nothing of v and used.
        if (st == VarintStatus::Ok) {
            EXPECT_EQ(v.value, c.value);
            EXPECT_EQ(used, c.bytes.size());
        }
    }
}

TEST(Varint, PaddedEncodingKeepsItsWidth)
{
    std::uint8_t buf[3];
    encodeVarintPadded(buf, 0, 0, 0, 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{0x80, 0x80, 0x00}));
    encodeVarintPadded(buf, 20, 0, 0, 2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0x80, 0x14}));
}

} // namespace
} // namespace qh::hdiff

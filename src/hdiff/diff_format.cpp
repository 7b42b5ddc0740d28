/*
 * Parses and checks the header of a compressed diff before its sections are used. One read fetches
 * enough bytes for the longest header accepted. The tag, compressor name and eleven numbers are
 * then decoded from that buffer in file order, each step starting where the last one ended. The
 * section offsets follow from the sizes, and the totals are checked against the file size and the
 * new size. A failed check ends in a format error, so a returned header has passed them all.
 */
#include "hdiff/diff_format.h"

#include "hdiff/errors.h"
#include "hdiff/varint.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace qh::hdiff {

namespace {

bool startsWith(const std::vector<std::uint8_t>& bytes, std::string_view prefix)
{
    // The size test must come first: it keeps memcmp from reading past the end of a head shorter
    // than the prefix.
    return bytes.size() >= prefix.size() &&
           std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Names the formats that other writers produce, so the error says what the
// file is rather than just "bad magic".
[[noreturn]] void rejectOtherFormat(const std::vector<std::uint8_t>& head)
{
    if (startsWith(head, "HDIFFSF20")) {
        formatError("unsupported diff format: single-stream diffs (HDIFFSF20) are not supported");
    }
    if (startsWith(head, "HDIFF19")) {
        formatError("unsupported diff format: folder diffs (HDIFF19) are not supported");
    }
    if (startsWith(head, "BSDIFF40") || startsWith(head, "ENDSLEY/BSDIFF43")) {
        formatError("unsupported diff format: bsdiff files are not supported");
    }
    // The VCDIFF magic is the letters V, C and D with the top bit set, so it is compared as
    // unsigned bytes.
    if (head.size() >= 3 && head[0] == 0xD6 && head[1] == 0xC3 && head[2] == 0xC4) {
        formatError("unsupported diff format: VCDIFF files are not supported");
    }
    formatError("not a compressed diff: the file does not start with \"HDIFF13&\"");
}

} // namespace

DiffHeader readDiffHeader(ByteSource& diff)
{
    const std::uint64_t fileSize = diff.size();
    // Tag and name take at most 2 * 260 bytes, the eleven numbers at most 121.
    const std::size_t headLen =
        static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, 2 * kMaxTagBytes + 11 * kMaxVarintBytes));
    std::vector<std::uint8_t> head(headLen);
    diff.readAt(0, head.data(), headLen);

    const auto tagEnd = std::find(head.begin(), head.begin() + std::min(headLen, kMaxTagBytes), '&');
    // A search that finds no '&' returns the limit, which also covers an empty file. The tag must
    // match in full: "HDIFF130&" is rejected although it begins with the right letters.
    if (tagEnd == head.begin() + std::min(headLen, kMaxTagBytes) ||
        std::string_view(reinterpret_cast<const char*>(head.data()),
                         static_cast<std::size_t>(tagEnd - head.begin())) != kVersionTag) {
        rejectOtherFormat(head);
    }
    const std::size_t nameStart = static_cast<std::size_t>(tagEnd - head.begin()) + 1;
    const std::size_t nameLimit = std::min(headLen, nameStart + kMaxTagBytes);
    const auto nameEnd = std::find(head.begin() + static_cast<std::ptrdiff_t>(nameStart),
                                   head.begin() + static_cast<std::ptrdiff_t>(nameLimit), 0);
    if (nameEnd == head.begin() + static_cast<std::ptrdiff_t>(nameLimit)) {
        // The tag with its '&' takes 8 bytes, so the name may fill bytes 8 to 267. If the file
        // ends before byte 268 the NUL may have been cut off; otherwise the name is too long.
        formatError(nameLimit == headLen && headLen < nameStart + kMaxTagBytes
                        ? "the diff is truncated inside its header"
                        : "the compressor name in the diff header is not terminated");
    }
    DiffHeader h;
    h.compressor.assign(head.begin() + static_cast<std::ptrdiff_t>(nameStart), nameEnd);

    std::size_t pos = static_cast<std::size_t>(nameEnd - head.begin()) + 1;
    std::uint64_t fields[11];
    static constexpr const char* kFieldNames[11] = {
        "new size", "old size", "cover count", "cover size", "compressed cover size",
        "sub-diff control size", "compressed sub-diff control size", "sub-diff code size",
        "compressed sub-diff code size", "literal size", "compressed literal size"};
    for (int i = 0; i < 11; ++i) {
        Varint v;
        std::size_t used = 0;
        const VarintStatus st = decodeVarint(head.data() + pos, head.data() + headLen, 0, v, used);
        // The buffer holds the longest header possible, so running out of bytes here means the
        // file itself has ended.
        if (st == VarintStatus::Truncated) {
            formatError("the diff is truncated inside its header");
        }
        if (st == VarintStatus::Overflow) {
            formatError(std::string("the ") + kFieldNames[i] + " in the diff header does not fit in 64 bits");
        }
        fields[i] = v.value;
        pos += used;
    }
    h.newSize = fields[0];
    h.oldSize = fields[1];
    h.coverCount = fields[2];
    // Raw and compressed sizes alternate from field 3 on: covers use fields 3 and 4, literals
    // fields 9 and 10.
    for (int s = 0; s < 4; ++s) {
        h.sections[static_cast<std::size_t>(s)].rawSize = fields[3 + 2 * s];
        h.sections[static_cast<std::size_t>(s)].zSize = fields[4 + 2 * s];
    }
    h.headerSize = pos;

    const bool anyCompressed = std::any_of(h.sections.begin(), h.sections.end(),
                                           [](const SectionInfo& s) { return s.compressed(); });
    // The name matters only if some section is compressed; a diff stored entirely raw passes with
    // any name.
    if (anyCompressed && h.compressor != kZstdName) {
        formatError("the diff is compressed with \"" + h.compressor +
                    "\"; only zstd is supported");
    }

    // Every payload must fit in what is left of the file, and together they
    // must end exactly at its end.
    std::uint64_t offset = pos;
    for (int s = 0; s < 4; ++s) {
        SectionInfo& info = h.sections[static_cast<std::size_t>(s)];
        info.offset = offset;
        const std::uint64_t stored = info.storedSize();
        // The offset never exceeds the file size, so this subtraction cannot wrap, while adding a
        // huge stored size to the offset could. With a 30-byte header, covers of 100 bytes
        // compressed to 40 and 10 raw control bytes, the first three sections start at 30, 70 and
        // 80.
        if (stored > fileSize - offset) {
            formatError(std::string("the diff is truncated: the ") + kSectionNames[static_cast<std::size_t>(s)] +
                        " section runs past the end of the file");
        }
        offset += stored;
    }
    if (offset != fileSize) {
        formatError("the diff has " + std::to_string(fileSize - offset) +
                    " unexpected bytes after its last section");
    }

    // Limits every valid diff keeps; they stop absurd counts before any work.
    const SectionInfo& covers = h.section(Section::Covers);
    // A cover is three varints of 1 to 11 bytes each, so 2 covers need 6 to 66 bytes and 0 covers
    // need an empty section. The division and the UINT64_MAX guard keep the products from
    // overflowing.
    if (h.coverCount > covers.rawSize / 3 ||
        (h.coverCount < UINT64_MAX / 33 && covers.rawSize > 33 * h.coverCount)) {
        formatError("the cover count in the diff header does not match the cover section size");
    }
    if (h.section(Section::Literal).rawSize > h.newSize) {
        formatError("the literal section is larger than the new file");
    }
    // A run entry stores at most one code byte and a literal entry one per sub-diff byte, so the
    // code cannot outgrow the new file.
    if (h.section(Section::RleCode).rawSize > h.newSize) {
        formatError("the sub-diff code section is larger than the new file");
    }
    // Each control entry is one varint that stands for at least one byte of the new file. The
    // first test skips the limit where the product would overflow.
    if (h.newSize < UINT64_MAX / kMaxVarintBytes &&
        h.section(Section::RleCtrl).rawSize > kMaxVarintBytes * h.newSize) {
        formatError("the sub-diff control section is larger than the new file allows");
    }
    return h;
}

} // namespace qh::hdiff

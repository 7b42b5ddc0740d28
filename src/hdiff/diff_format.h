#pragma once
// Layout of a single-file compressed diff: a version tag, a compressor name,
// eleven size fields and four sections (covers, sub-diff run control, sub-diff
// run code, literal new bytes), each stored raw or as one zstd frame.

#include "hdiff/byte_io.h"

#include <array>
#include <cstdint>
#include <string>

namespace qh::hdiff {

inline constexpr char kVersionTag[] = "HDIFF13";
inline constexpr char kZstdName[] = "zstd";
// The reader gives up looking for the tag's '&' and the name's NUL after this many bytes.
inline constexpr std::size_t kMaxTagBytes = 260;

enum class Section { Covers = 0, RleCtrl = 1, RleCode = 2, Literal = 3 };
inline constexpr std::array<const char*, 4> kSectionNames = {"cover", "sub-diff control",
                                                             "sub-diff code", "literal"};

struct SectionInfo {
    std::uint64_t rawSize = 0;
    std::uint64_t zSize = 0; // 0: stored raw
    std::uint64_t offset = 0; // where the payload starts in the diff
    bool compressed() const { return zSize != 0; }
    std::uint64_t storedSize() const { return zSize != 0 ? zSize : rawSize; }
};

struct DiffHeader {
    std::string compressor;
    std::uint64_t newSize = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t coverCount = 0;
    std::array<SectionInfo, 4> sections;
    std::uint64_t headerSize = 0;

    const SectionInfo& section(Section s) const { return sections[static_cast<int>(s)]; }
};

// Reads and checks the header: the tag and name, the size fields, and that the
// four payloads end exactly at the end of the diff. Throws a format error
// naming the first problem.
DiffHeader readDiffHeader(ByteSource& diff);

} // namespace qh::hdiff

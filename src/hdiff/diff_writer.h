#pragma once
// Writes a compressed diff from an old file to a new one. Covers come from a
// block matcher: old is indexed in fixed blocks by a rolling hash, new is
// scanned for those blocks, and every hit is extended both ways. Forward
// extension tolerates sparse differing bytes, and collinear neighbours a short
// gap apart are merged, so a few changed bytes travel as sub-diff bytes inside
// one cover instead of splitting it. Each section is one zstd frame when that
// is smaller than the raw bytes. Memory stays bounded: the old file is held
// only as its block index (every block while that is small, else one in a
// fixed stride), the new file only as sliding windows. New is matched in
// fixed-size stripes side by side on a few threads, and the stripes are
// joined in order, so the bytes written never depend on the thread count.

#include "hdiff/byte_io.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace qh::hdiff {

struct DiffOptions {
    bool overwrite = false; // replace an existing output file
    int zstdLevel = 3;
    // Patch the written diff once and compare with the new file before keeping it.
    bool verify = true;
    // Section bytes kept in memory before they move to a temporary file.
    std::size_t memoryBufferLimit = 16 * 1024 * 1024;
    // New is matched in stripes of this size, side by side on up to
    // `threads` threads (0: as many as the machine has, at most 4). The
    // diff's bytes depend on the stripe size, never on the thread count.
    std::uint64_t stripeSize = 16 * 1024 * 1024;
    unsigned threads = 0;
};

// Writes the diff to `out` (from its current position, which must be 0).
void writeDiff(ByteSource& old, ByteSource& newFile, SeekableSink& out, const DiffOptions& options);

// Patches `diff` against `old` in memory-bounded steps and throws an internal
// error unless the result equals `newFile`.
void verifyDiff(ByteSource& old, ByteSource& diff, ByteSource& newFile);

std::vector<std::uint8_t> createDiff(const std::vector<std::uint8_t>& old,
                                     const std::vector<std::uint8_t>& newFile,
                                     const DiffOptions& options = {});

// No old path means an empty old file (a diff from nothing). The output
// appears under its name only once written and verified.
void createDiffFile(const std::optional<std::filesystem::path>& oldPath,
                    const std::filesystem::path& newPath, const std::filesystem::path& outPath,
                    const DiffOptions& options = {});

} // namespace qh::hdiff

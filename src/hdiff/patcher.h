#pragma once
// Applies a diff to an old file, streaming: the old file is read where the
// covers point, the diff's sections are read (and decompressed) as they are
// needed, and the new file is written front to back. Memory does not depend on
// any size in the diff.

#include "hdiff/byte_io.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace qh::hdiff {

struct PatchLimits {
    // Largest new file a diff may ask for.
    std::uint64_t maxNewSize = std::uint64_t{1} << 40;
    // Largest zstd window a section may use (the writer uses at most 2^23).
    unsigned zstdWindowLogMax = 27;
};

// Writes the new file to `out`. Throws HdiffError on any problem; `out` may
// then hold a partial result, which the caller discards.
void applyPatch(ByteSource& old, ByteSource& diff, ByteSink& out, const PatchLimits& limits = {});

struct PatchFileOptions {
    bool overwrite = false; // replace an existing output file
    PatchLimits limits;
    // Sees every byte of the new file in order while the patch runs, so a
    // caller can hash the result at no cost to the patch: the bytes are read
    // back from the written file on a thread of its own, which calls this
    // (and only it); the patch returns once it has seen the last byte.
    std::function<void(const std::uint8_t*, std::size_t)> onOutput;
    // The output is kept and flushed by the caller: its bytes are sent to the
    // disk while the patch runs, so that flush is short.
    bool writeBack = false;
};

// Patches files. No old path means an empty old file (a diff from nothing).
// The output appears under its name only once it is complete; on failure
// nothing is left at the output path and an existing file there is untouched.
void patchFile(const std::optional<std::filesystem::path>& oldPath,
               const std::filesystem::path& diffPath, const std::filesystem::path& outPath,
               const PatchFileOptions& options = {});

} // namespace qh::hdiff

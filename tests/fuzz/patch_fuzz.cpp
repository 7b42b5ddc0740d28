// libFuzzer target for the patcher. Input: a 2-byte little-endian length L,
// then L bytes of old file, then the diff. Any input must either patch or be
// rejected with a format error; a crash, a sanitizer report, an internal
// error or a result of the wrong size is a finding.

#include "hdiff/byte_io.h"
#include "hdiff/diff_format.h"
#include "hdiff/errors.h"
#include "hdiff/patcher.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

class CountingSink final : public qh::hdiff::ByteSink {
public:
    void write(const std::uint8_t* data, std::size_t n) override
    {
        // Touch the bytes so the sanitizers see reads of uninitialised or freed memory.
        for (std::size_t i = 0; i < n; i += 4096) {
            m_sum += data[i];
        }
        m_size += n;
    }
    std::uint64_t size() const { return m_size; }

private:
    std::uint64_t m_size = 0;
    std::uint64_t m_sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const std::size_t oldLen = std::min<std::size_t>(data[0] | (std::size_t{data[1]} << 8), size - 2);
    qh::hdiff::MemorySource old(data + 2, oldLen);
    qh::hdiff::MemorySource diff(data + 2 + oldLen, size - 2 - oldLen);
    qh::hdiff::PatchLimits limits;
    // Keep single runs small; bigger values only cost time and memory.
    limits.maxNewSize = std::uint64_t{1} << 26;
    limits.zstdWindowLogMax = 24;
    CountingSink out;
    try {
        qh::hdiff::applyPatch(old, diff, out, limits);
        qh::hdiff::MemorySource again(data + 2 + oldLen, size - 2 - oldLen);
        if (out.size() != qh::hdiff::readDiffHeader(again).newSize) {
            std::abort();
        }
    } catch (const qh::hdiff::HdiffError& e) {
        if (e.kind() == qh::hdiff::ErrorKind::Internal) {
            std::abort();
        }
    }
    return 0;
}

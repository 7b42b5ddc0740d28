#pragma once
// Helpers shared by the engine's tests: file access, the reference vectors,
// generated data and a builder for hand-made diffs.

#include "core/files/path_text_utf8.h"
#include "hdiff/varint.h"
#include "support/reference_patcher.h"

#include <zstd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::hdiff::test {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path vectorsDir()
{
    return std::filesystem::path(QH_TEST_DATA_DIR) / "hdiff";
}

inline Bytes readBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + core::toUtf8(p));
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline Bytes randomBytes(std::size_t n, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// new as the reference patcher rebuilds it from old and diff, or nothing
// when the tool is not there (or refuses the diff: then an empty result).
inline std::optional<Bytes> referencePatch(const Bytes& old, const Bytes& diff)
{
    if (!qh::test::referencePatcher()) {
        return std::nullopt;
    }
    // Named by a random number of this process and a counter (a test binary
    // runs as several processes side by side).
    static const unsigned long long run = std::random_device()();
    static std::atomic<int> counter{0};
    const std::filesystem::path dir = std::filesystem::temp_directory_path()
                                      / ("hdiff-ref-" + std::to_string(run) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    writeBytes(dir / "old", old);
    writeBytes(dir / "diff", diff);
    Bytes out;
    if (qh::test::referencePatchFile(dir / "old", dir / "diff", dir / "out").value_or(false)) {
        out = readBytes(dir / "out");
    }
    std::filesystem::remove_all(dir);
    return out;
}

// Files in a folder (to find leftovers of a failed run).
inline std::vector<std::string> listFolder(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(core::toUtf8(e.path().filename()));
    }
    return names;
}

inline Bytes zstdFrame(const Bytes& raw, int level = 3)
{
    Bytes out(ZSTD_compressBound(raw.size()));
    const std::size_t n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    if (ZSTD_isError(n)) {
        throw std::runtime_error("zstd failed");
    }
    out.resize(n);
    return out;
}

inline void putVarint(Bytes& b, std::uint64_t v, unsigned tagBits = 0, unsigned tag = 0)
{
    std::uint8_t buf[kMaxVarintBytes];
    b.insert(b.end(), buf, buf + encodeVarint(buf, v, tagBits, tag));
}

// A diff assembled from its parts, for cases no writer produces.
struct HandDiff {
    std::string compressor = "zstd";
    std::uint64_t newSize = 0;
    std::uint64_t oldSize = 0;
    std::uint64_t coverCount = 0;
    Bytes covers, ctrl, code, literal;
    // A section's stored bytes when it is to be written compressed (its zSize is their length).
    Bytes zCovers, zCtrl, zCode, zLiteral;

    void cover(std::uint64_t oldDelta, bool backward, std::uint64_t newDelta, std::uint64_t length)
    {
        putVarint(covers, oldDelta, 1, backward ? 1 : 0);
        putVarint(covers, newDelta);
        putVarint(covers, length);
        ++coverCount;
    }
    void run(unsigned type, std::uint64_t count) { putVarint(ctrl, count - 1, 2, type); }

    Bytes build() const
    {
        Bytes b = text("HDIFF13&" + compressor);
        b.push_back(0);
        putVarint(b, newSize);
        putVarint(b, oldSize);
        putVarint(b, coverCount);
        const Bytes* raw[4] = {&covers, &ctrl, &code, &literal};
        const Bytes* z[4] = {&zCovers, &zCtrl, &zCode, &zLiteral};
        for (int i = 0; i < 4; ++i) {
            putVarint(b, raw[i]->size());
            putVarint(b, z[i]->size());
        }
        for (int i = 0; i < 4; ++i) {
            const Bytes& s = z[i]->empty() ? *raw[i] : *z[i];
            b.insert(b.end(), s.begin(), s.end());
        }
        return b;
    }
};

} // namespace qh::hdiff::test

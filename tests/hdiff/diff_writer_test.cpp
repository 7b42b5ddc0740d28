// The diff writer: round trips on generated cases, the shape of what it
// writes, and how small it keeps typical edits.

// For the frame-header reader.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "hdiff/diff_format.h"
#include "hdiff/diff_writer.h"
#include "hdiff/errors.h"
#include "hdiff/patcher.h"
#include "hdiff_test_util.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

namespace qh::hdiff::test {
namespace {

Bytes patchInMemory(const Bytes& old, const Bytes& diff)
{
    MemorySource o(old);
    MemorySource d(diff);
    VectorSink out;
    applyPatch(o, d, out);
    return out.bytes;
}

// The diff rebuilds new with our patcher and, where it is installed, with the
// reference patcher too.
void expectRebuilds(const Bytes& old, const Bytes& diff, const Bytes& nw)
{
    EXPECT_EQ(patchInMemory(old, diff), nw);
    if (const std::optional<Bytes> ref = referencePatch(old, diff)) {
        EXPECT_EQ(*ref, nw) << "the reference patcher does not rebuild the new file";
    }
}

// A diff from old to new that both patchers have rebuilt.
Bytes checkedDiff(const Bytes& old, const Bytes& nw, const DiffOptions& options = {})
{
    Bytes diff = createDiff(old, nw, options);
    expectRebuilds(old, diff, nw);
    return diff;
}

DiffHeader headerOf(const Bytes& diff)
{
    MemorySource d(diff);
    return readDiffHeader(d);
}

Bytes textLike(std::size_t n, std::uint64_t seed)
{
    static const char* words[] = {"scene ",
                                  "mesh ",
                                  "vertex ",
                                  "light ",
                                  "camera ",
                                  "frame ",
                                  "render\n",
                                  "node ",
                                  "value ",
                                  "0.25 ",
                                  "{\"a\": 1}\n"};
    std::mt19937_64 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char* w = words[rng() % std::size(words)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

struct RoundTrip {
    const char* name;
    std::function<Bytes()> old;
    std::function<Bytes(const Bytes&)> make; // new from old
    // Largest acceptable diff, 0 for no bound.
    std::size_t maxDiff = 0;
};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<RoundTrip> roundTrips()
{
    const auto random = [](std::size_t n, std::uint64_t seed) { return [=] { return randomBytes(n, seed); }; };
    return {
        {"both empty", [] { return Bytes{}; }, [](const Bytes&) { return Bytes{}; }, 24},
        {"from nothing", [] { return Bytes{}; }, [](const Bytes&) { return textLike(50000, 1); }, 0},
        {"to nothing", random(5000, 2), [](const Bytes&) { return Bytes{}; }, 25},
        {"identical", random(300000, 3), [](const Bytes& o) { return o; }, 40},
        {"one byte each", [] { return Bytes{1}; }, [](const Bytes&) { return Bytes{2}; }, 0},
        {"shorter than a block", [] { return text("tiny"); }, [](const Bytes&) { return text("tinier"); }, 0},
        {"unrelated random", random(100000, 4), [](const Bytes&) { return randomBytes(120000, 5); }, 0},
        {"insertion",
         random(200000, 6),
         [](const Bytes& o) {
             return concat({slice(o, 0, 70000), randomBytes(333, 7), slice(o, 70000, o.size())});
         },
         1000},
        {"deletion",
         random(200000, 8),
         [](const Bytes& o) {
             return concat({slice(o, 0, 50000), slice(o, 51234, o.size())});
         },
         100},
        {"append and prepend",
         random(100000, 9),
         [](const Bytes& o) {
             return concat({text("head"), o, text("tail")});
         },
         100},
        {"blocks swapped",
         random(200000, 10),
         [](const Bytes& o) {
             return concat({slice(o, 100000, 200000), slice(o, 0, 100000)});
         },
         100},
        {"repeated old block",
         random(4096, 11),
         [](const Bytes& o) {
             return concat({o, o, o, o});
         },
         100},
        {"runs of zeros",
         [] { return Bytes(100000, 0); },
         [](const Bytes& o) {
             Bytes n = o;
             n[5000] = 7;
             n.resize(150000, 0);
             return n;
         },
         100},
        {"text edits",
         [] { return textLike(200000, 12); },
         [](const Bytes& o) {
             Bytes n = o;
             const Bytes ins = text("inserted words here ");
             n.insert(n.begin() + 1000, ins.begin(), ins.end());
             n.erase(n.begin() + 90000, n.begin() + 90100);
             n[150000] ^= 0x20;
             return n;
         },
         400},
        {"scattered small edits",
         random(400000, 13),
         [](const Bytes& o) {
             Bytes n = o;
             std::mt19937_64 rng(14);
             for (std::size_t p = 1000; p + 4 < n.size(); p += 256) {
                 for (int k = 0; k < 4; ++k) {
                     n[p + k] = static_cast<std::uint8_t>(rng());
                 }
             }
             return n;
         },
         // About 1560 edits of 4 random bytes: the changed bytes plus a little per edit.
         1560 * 4 + 1560 * 2 + 2000},
    };
}

TEST(DiffWriter, RoundTripsGeneratedCases)
{
    for (const RoundTrip& c : roundTrips()) {
        SCOPED_TRACE(c.name);
        const Bytes old = c.old();
        const Bytes nw = c.make(old);
        Bytes diff;
        ASSERT_NO_THROW(diff = createDiff(old, nw));
        expectRebuilds(old, diff, nw);
        if (c.maxDiff != 0) {
            EXPECT_LE(diff.size(), c.maxDiff);
        }
    }
}

TEST(DiffWriter, ScatteredEditsStayInFewCoversAsSubDiffBytes)
{
    const Bytes old = randomBytes(400000, 21);
    Bytes nw = old;
    std::mt19937_64 rng(22);
    for (std::size_t p = 1000; p + 4 < nw.size(); p += 256) {
        for (int k = 0; k < 4; ++k) {
            nw[p + k] = static_cast<std::uint8_t>(rng());
        }
    }
    const DiffHeader h = headerOf(checkedDiff(old, nw));
    EXPECT_LE(h.coverCount, 4u);
    EXPECT_LT(h.section(Section::Literal).rawSize, 1000u);
    EXPECT_GE(h.section(Section::RleCode).rawSize, 1500u * 4);
}

TEST(DiffWriter, ShortCollinearGapsMergeIntoOneCover)
{
    // Overwrites too long for the extension to run through, but close enough
    // together to merge.
    const Bytes old = randomBytes(200000, 23);
    Bytes nw = old;
    for (std::size_t p = 10000; p < 190000; p += 20000) {
        const Bytes junk = randomBytes(40, p);
        std::copy(junk.begin(), junk.end(), nw.begin() + static_cast<std::ptrdiff_t>(p));
    }
    const DiffHeader h = headerOf(checkedDiff(old, nw));
    EXPECT_EQ(h.coverCount, 1u);
}

TEST(DiffWriter, TheFilesOwnHeaderTakesOverFromAnotherFilesHeaderMatchedFirst)
{
    // Like a tar of many files: new is a header and a file's data. Old holds
    // first another file's header, equal to it but for two bytes, then the
    // file's own header, whose size field changed, and the same data. The
    // other header is matched first; the file's own match, found at its
    // data, explains the header with fewer changed bytes and takes its
    // place, so new is one cover.
    const Bytes header = textLike(320, 41);
    const Bytes data = randomBytes(4000, 42);
    Bytes other(header);
    other[200] ^= 0x11;
    other[201] ^= 0x22;
    const Bytes junk = randomBytes(192, 43);
    Bytes own(header);
    for (std::size_t i = 240; i < 244; ++i) {
        own[i] ^= 0x5A;
    }
    Bytes old(other);
    for (const Bytes* part : std::initializer_list<const Bytes*>{&junk, &own, &data}) {
        old.insert(old.end(), part->begin(), part->end());
    }
    Bytes nw(header);
    nw.insert(nw.end(), data.begin(), data.end());
    const DiffHeader h = headerOf(checkedDiff(old, nw));
    EXPECT_EQ(h.coverCount, 1u);
    EXPECT_EQ(h.section(Section::Literal).rawSize, 0u);
}

TEST(DiffWriter, FromNothingIsAllLiteralWithOneZeroRun)
{
    const Bytes nw = textLike(225280, 24);
    const Bytes diff = checkedDiff({}, nw);
    const DiffHeader h = headerOf(diff);
    EXPECT_EQ(h.oldSize, 0u);
    EXPECT_EQ(h.coverCount, 0u);
    EXPECT_EQ(h.section(Section::Literal).rawSize, nw.size());
    EXPECT_TRUE(h.section(Section::Literal).compressed());
    EXPECT_EQ(h.section(Section::RleCtrl).rawSize, 3u); // one zero run of 225280
    expectRebuilds({}, diff, nw);
}

TEST(DiffWriter, CompressesOnlyWhenSmallerAndPadsTheSizeField)
{
    // Random literal bytes do not compress: stored raw, with the compressed
    // size written as 0 in the width of the raw size.
    const Bytes nw = randomBytes(5000, 25);
    const Bytes diff = checkedDiff({}, nw);
    const DiffHeader h = headerOf(diff);
    EXPECT_FALSE(h.section(Section::Literal).compressed());
    const auto end = static_cast<std::size_t>(h.headerSize);
    EXPECT_EQ(slice(diff, end - 2, end), (Bytes{0x80, 0x00}));
    EXPECT_EQ(slice(diff, static_cast<std::size_t>(h.section(Section::Literal).offset), diff.size()), nw);
}

TEST(DiffWriter, EachCompressedSectionIsOneFrameWithSizeAndSmallWindow)
{
    const Bytes nw = textLike(3 << 20, 26);
    const Bytes diff = checkedDiff({}, nw);
    const DiffHeader h = headerOf(diff);
    const SectionInfo& lit = h.section(Section::Literal);
    ASSERT_TRUE(lit.compressed());
    const std::uint8_t* frame = diff.data() + lit.offset;
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame, static_cast<std::size_t>(lit.zSize)), lit.zSize);
    EXPECT_EQ(ZSTD_getFrameContentSize(frame, static_cast<std::size_t>(lit.zSize)), nw.size());
    ZSTD_frameHeader fh{};
    ASSERT_EQ(ZSTD_getFrameHeader(&fh, frame, static_cast<std::size_t>(lit.zSize)), 0u);
    EXPECT_LE(fh.windowSize, std::uint64_t{1} << 23);
    EXPECT_EQ(fh.checksumFlag, 0u);
}

TEST(DiffWriterFile, WritesAVerifiedDiffAndLeavesNothingElse)
{
    qh::test::TempHome home;
    const Bytes old = textLike(100000, 27);
    Bytes nw = old;
    nw[500] = '#';
    writeBytes((home.path() / "old"), old);
    writeBytes((home.path() / "new"), nw);
    createDiffFile((home.path() / "old"), (home.path() / "new"), (home.path() / "d"));
    expectRebuilds(old, readBytes((home.path() / "d")), nw);
    auto names = listFolder(home.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"d", "new", "old"}));

    // Without overwrite an existing output stays; with it, it is replaced.
    EXPECT_THROW(createDiffFile((home.path() / "old"), (home.path() / "new"), (home.path() / "d")), HdiffError);
    writeBytes((home.path() / "d"), text("stale"));
    DiffOptions replace;
    replace.overwrite = true;
    createDiffFile((home.path() / "old"), (home.path() / "new"), (home.path() / "d"), replace);
    expectRebuilds(old, readBytes((home.path() / "d")), nw);
}

TEST(DiffWriterFile, AMissingInputFailsWithoutOutput)
{
    qh::test::TempHome home;
    writeBytes((home.path() / "new"), text("new"));
    try {
        createDiffFile((home.path() / "missing"), (home.path() / "new"), (home.path() / "d"));
        FAIL() << "accepted";
    } catch (const HdiffError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Io);
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
    EXPECT_EQ(listFolder(home.path()), std::vector<std::string>{"new"});
}

TEST(DiffWriterFile, MatchesAcrossTheWindowOfALargeFile)
{
    // Larger than the writer's read windows, so matches are found across
    // window refills, and with sections spilling out of memory.
    qh::test::TempHome home;
    const Bytes old = randomBytes(10 << 20, 28);
    Bytes nw = concat(
        {randomBytes(3 << 20, 29), slice(old, 1 << 20, 9 << 20), randomBytes(1000, 30), slice(old, 9 << 20, 10 << 20)});
    writeBytes((home.path() / "old"), old);
    writeBytes((home.path() / "new"), nw);
    DiffOptions options;
    options.memoryBufferLimit = 1 << 20;
    createDiffFile((home.path() / "old"), (home.path() / "new"), (home.path() / "d"), options);
    const Bytes diff = readBytes((home.path() / "d"));
    EXPECT_LT(diff.size(), (3u << 20) + 8192);
    expectRebuilds(old, diff, nw);
}

TEST(DiffWriter, TheThreadCountNeverChangesTheBytes)
{
    // Many stripes, with covers and scattered edits running across their
    // ends: whatever the number of threads, the same diff, and the covers
    // that one pass over new finds.
    const Bytes old = randomBytes(3 << 20, 31);
    Bytes nw = concat({slice(old, 0, 1 << 20), randomBytes(5000, 32), slice(old, 1 << 20, 3 << 20)});
    for (std::size_t p = 2 << 20; p < nw.size(); p += 256) {
        nw[p] ^= 0x5A;
    }
    Bytes first;
    for (unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        DiffOptions options;
        options.stripeSize = 64 * 1024;
        options.threads = threads;
        const Bytes diff = createDiff(old, nw, options);
        if (first.empty()) {
            first = diff;
            expectRebuilds(old, diff, nw);
        } else {
            EXPECT_EQ(diff, first);
        }
    }
    EXPECT_EQ(headerOf(first).coverCount, headerOf(checkedDiff(old, nw)).coverCount);
}

TEST(DiffWriter, ALargeOldFileIsIndexedSparselyAndStillMatched)
{
    // So large that only some of old's blocks are indexed: an insertion, a
    // deletion and edits at a power-of-two spacing are still covered.
    const Bytes old = randomBytes(24 << 20, 33);
    Bytes nw = concat({slice(old, 0, 5 << 20),
                       randomBytes(777, 34),
                       slice(old, 5 << 20, 12 << 20),
                       slice(old, (12 << 20) + 4321, 24 << 20)});
    for (std::size_t p = 16 << 20; p < (17 << 20); p += 64) {
        nw[p] ^= 1;
    }
    const Bytes diff = createDiff(old, nw);
    expectRebuilds(old, diff, nw);
    const DiffHeader h = headerOf(diff);
    EXPECT_LE(h.coverCount, 4u);
    EXPECT_LT(h.section(Section::Literal).rawSize, 777u + 1024);
}

} // namespace
} // namespace qh::hdiff::test

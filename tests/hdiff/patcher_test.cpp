// The patcher against the reference vectors and hand-made diffs, in memory
// and on files.

#include "hdiff/diff_format.h"
#include "hdiff/diff_writer.h"
#include "hdiff/errors.h"
#include "hdiff/patcher.h"
#include "hdiff_test_util.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <optional>

namespace qh::hdiff::test {
namespace {

// Runs while googletest registers the parameterized tests, before any of them starts. Each folder
// is one case with its old.bin, new.bin and ref.hdiff; invalid is left out because it holds single
// diffs. Sorting gives a stable test order, which directory_iterator does not promise.
std::vector<std::string> validVectors()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(vectorsDir())) {
        if (e.is_directory() && e.path().filename() != "invalid") {
            names.push_back(core::toUtf8(e.path().filename()));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry of the folder becomes a case that must be rejected, so nothing but damaged diffs may
// be put there.
std::vector<std::string> invalidVectors()
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(vectorsDir() / "invalid")) {
        names.push_back(core::toUtf8(e.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

// invalid/NN-....hdiff uses the old file of case NN.
std::filesystem::path oldFileFor(const std::string& invalidName)
{
    // The three characters are the two digits and the dash: 09-rle-too-short.hdiff gives "09-",
    // which finds 09-fox-cat-subdiff. Case numbers therefore need exactly two digits, and if two
    // cases shared a number, the first in sorted order would be taken.
    const std::string prefix = invalidName.substr(0, 3);
    for (const auto& v : validVectors()) {
        if (v.rfind(prefix, 0) == 0) {
            return vectorsDir() / v / "old.bin";
        }
    }
    // This is no HdiffError, so the handler in the test below does not take it for a rejected
    // diff, and the test fails.
    throw std::runtime_error("no case for " + invalidName);
}

// Googletest accepts only letters, digits and underscores in parameter names, so 08-hello-cover
// becomes 08_hello_cover. The results must stay unique: two vectors that differ only in
// punctuation would collide.
std::string testName(const testing::TestParamInfo<std::string>& info)
{
    std::string s = info.param;
    for (char& c : s) {
        // The cast matters for UTF-8 bytes above 127: as a negative char they would be undefined
        // input to isalnum.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return s;
}

class ValidVector : public testing::TestWithParam<std::string> {};

// Applies each vector twice, through memory sources and through files, so a fault in the file
// handling alone shows up as a failure in the second half only.
TEST_P(ValidVector, PatchesToTheNewFileInMemoryAndOnDisk)
{
    const auto dir = vectorsDir() / GetParam();
    const Bytes old = readBytes(dir / "old.bin");
    const Bytes diff = readBytes(dir / "ref.hdiff");
    const Bytes expected = readBytes(dir / "new.bin");

    MemorySource oldSrc(old);
    MemorySource diffSrc(diff);
    VectorSink out;
    applyPatch(oldSrc, diffSrc, out);
    EXPECT_EQ(out.bytes, expected);

    qh::test::TempHome home;
    const auto outPath = (home.path() / "new.bin");
    // A diff made from nothing is applied without an old file at all.
    const std::optional<std::filesystem::path> oldPath =
        old.empty() ? std::nullopt : std::optional(dir / "old.bin");
    patchFile(oldPath, dir / "ref.hdiff", outPath);
    EXPECT_EQ(readBytes(outPath), expected);
    // The output is the only file, so no temporary file was left beside it.
    EXPECT_EQ(listFolder(home.path()), std::vector<std::string>{"new.bin"});
}

INSTANTIATE_TEST_SUITE_P(Vectors, ValidVector, testing::ValuesIn(validVectors()), testName);

class InvalidVector : public testing::TestWithParam<std::string> {};

TEST_P(InvalidVector, IsRejectedAndLeavesTheOutputAlone)
{
    qh::test::TempHome home;
    const auto outPath = (home.path() / "out.bin");
    writeBytes(outPath, text("previous result"));
    PatchFileOptions options;
    // Without this the existing output would itself be refused, with a Usage error, and the
    // damaged diff would not be what the test measures.
    options.overwrite = true;
    try {
        patchFile(oldFileFor(GetParam()), vectorsDir() / "invalid" / GetParam(), outPath, options);
        FAIL() << "accepted";
    } catch (const HdiffError& e) {
        // The kind has to be Format: an Io or Usage error would mean that the patch failed for
        // some reason other than the damage in the diff.
        EXPECT_EQ(e.kind(), ErrorKind::Format) << e.what();
        EXPECT_GT(std::string(e.what()).size(), 10u);
    }
    EXPECT_EQ(readBytes(outPath), text("previous result"));
    EXPECT_EQ(listFolder(home.path()), std::vector<std::string>{"out.bin"});
}

INSTANTIATE_TEST_SUITE_P(Vectors, InvalidVector, testing::ValuesIn(invalidVectors()), testName);

TEST(PatchFile, WithoutOldPathFailsForADiffThatNeedsAnOldFile)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "08-hello-cover";
    EXPECT_THROW(patchFile(std::nullopt, dir / "ref.hdiff", (home.path() / "out")), HdiffError);
    EXPECT_TRUE(listFolder(home.path()).empty());
}

TEST(PatchFile, RefusesToReplaceAnExistingFileUnlessAsked)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "08-hello-cover";
    const auto out = (home.path() / "out");
    writeBytes(out, text("keep"));
    try {
        patchFile(dir / "old.bin", dir / "ref.hdiff", out);
        FAIL() << "replaced the file";
    } catch (const HdiffError& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Usage);
    }
    EXPECT_EQ(readBytes(out), text("keep"));
    // The same call with overwrite set succeeds, which shows that the existing file was the only
    // obstacle before.
    patchFile(dir / "old.bin", dir / "ref.hdiff", out, PatchFileOptions{.overwrite = true});
    EXPECT_EQ(readBytes(out), readBytes(dir / "new.bin"));
}

// Asking for overwrite does not lift this rule. The inputs are copies in the temporary folder, so
// a failing test cannot damage the vectors themselves.
TEST(PatchFile, NeverWritesOverItsOwnInput)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "04-identical";
    const auto old = (home.path() / "old.bin");
    const auto diff = (home.path() / "d.hdiff");
    std::filesystem::copy_file(dir / "old.bin", old);
    std::filesystem::copy_file(dir / "ref.hdiff", diff);
    for (const auto& target : {old, diff}) {
        SCOPED_TRACE(core::toUtf8(target.filename()));
        EXPECT_THROW(patchFile(old, diff, target, PatchFileOptions{.overwrite = true}), HdiffError);
    }
    EXPECT_EQ(readBytes(old), readBytes(dir / "old.bin"));
    EXPECT_EQ(readBytes(diff), readBytes(dir / "ref.hdiff"));
}

TEST(PatchFile, NonAsciiPathsWork)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "09-fox-cat-subdiff";
    const std::filesystem::path folder = home.path() / std::filesystem::path(u8"Szene Ünïcødé 場景");
    std::filesystem::create_directories(folder);
    const auto old = folder / std::filesystem::path(u8"alt-ä.bin");
    std::filesystem::copy_file(dir / "old.bin", old);
    const auto out = folder / std::filesystem::path(u8"neu-ß.bin");
    patchFile(old, dir / "ref.hdiff", out);
    EXPECT_EQ(readBytes(out), readBytes(dir / "new.bin"));
}

// Patches folder/old with folder/diff into folder/out, once as is and once
// with an output observer, which must see every byte of new in order.
void expectPatchesInFolder(const std::filesystem::path& folder, const Bytes& nw)
{
    // The second round writes to the same out as the first, which is why overwrite is set for
    // both.
    for (const bool observed : {false, true}) {
        SCOPED_TRACE(observed ? "observed" : "not observed");
        Bytes seen;
        PatchFileOptions options;
        options.overwrite = true;
        if (observed) {
            // The pieces may have any size, so they are simply appended. An order other than that
            // of the new file would show up in the comparison, and seen is read only after
            // patchFile has returned.
            options.onOutput = [&](const std::uint8_t* data, std::size_t n) {
                seen.insert(seen.end(), data, data + n);
            };
        }
        patchFile(folder / "old", folder / "diff", folder / "out", options);
        const Bytes got = readBytes(folder / "out");
        EXPECT_EQ(got.size(), nw.size());
        // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes; the
        // size check above already gives a first hint.
        EXPECT_TRUE(got == nw) << "the new file differs";
        if (observed) {
            EXPECT_TRUE(seen == nw) << "the observer saw other bytes";
        }
    }
}

TEST(PatchFile, LongCopiesOfOldMixedWithSubDiffAndLiteralBytes)
{
    // Long stretches equal to old (which the file output may copy on its
    // own), edited stretches and new bytes; an output observer still sees
    // every byte in order.
    qh::test::TempHome home;
    const Bytes old = randomBytes(3 << 20, 41);
    Bytes nw = old;
    // XOR with a nonzero value changes each chosen byte for certain. The step of 300 puts 334
    // single-byte edits into the 100000 bytes after the first MiB.
    for (std::size_t p = 1 << 20; p < (1 << 20) + 100000; p += 300) {
        nw[p] ^= 0x11;
    }
    const Bytes added = randomBytes(70000, 42);
    // The insertion comes before the erasure so that both offsets still count in old's positions.
    // Afterwards the first 500000 bytes lie where they do in old, the next stretch lies 123 bytes
    // earlier, and the part behind the added bytes 69877 bytes later (70000 - 123).
    nw.insert(nw.begin() + (2 << 20), added.begin(), added.end());
    nw.erase(nw.begin() + 500000, nw.begin() + 500123);
    writeBytes(home.path() / "old", old);
    writeBytes(home.path() / "diff", createDiff(old, nw));
    expectPatchesInFolder(home.path(), nw);
}

TEST(PatchFile, AnObserverThatFailsFailsThePatchAndLeavesNoOutput)
{
    // The observer reads behind the patch on a thread of its own: its failure
    // still reaches the caller, and nothing is left at the output path.
    qh::test::TempHome home;
    const Bytes old = randomBytes(3 << 20, 43);
    Bytes nw = old;
    nw[100] ^= 1;
    writeBytes(home.path() / "old", old);
    writeBytes(home.path() / "diff", createDiff(old, nw));
    PatchFileOptions options;
    std::size_t seen = 0;
    options.onOutput = [&](const std::uint8_t*, std::size_t n) {
        seen += n;
        // The limit of 1 MiB lies well inside the 3 MiB output, so the failure comes when a good
        // part of the file has already been produced, not at its start or end.
        if (seen > (1u << 20)) {
            throw std::runtime_error("observer gave up");
        }
    };
    EXPECT_THROW(patchFile(home.path() / "old", home.path() / "diff", home.path() / "out", options),
                 std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "out"));
}

// ---------------------------------------------------------------------------
// Hand-made diffs: what the format allows that the reference writer never
// writes, and damage the vectors do not show.

Bytes windowHungryFrame(const Bytes& raw)
{
    // No content size, so the decoder must trust the declared 2^28 window.
    ZSTD_CCtx* c = ZSTD_createCCtx();
    // A window of 2^28 bytes is 256 MiB, far more than the few bytes of content need; the frame is
    // to be rejected for what it declares, not for what it holds.
    ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 28);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    Bytes out(ZSTD_compressBound(raw.size()) + 64);
    ZSTD_inBuffer in{raw.data(), raw.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    // Feeding the input before ending keeps zstd from shrinking the window to it.
    ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    // With ZSTD_e_end the call returns 0 once the frame is finished and fully flushed, so it is
    // repeated until then. The empty input adds no more content.
    while (ZSTD_compressStream2(c, &o, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(c);
    out.resize(o.pos);
    return out;
}

// One diff with its outcome. If expected holds a value, even an empty one, the diff must apply and
// give exactly those bytes; otherwise it must be rejected with a message that contains errorPart.
struct HandCase {
    const char* name;
    Bytes old;
    HandDiff diff;
    std::optional<Bytes> expected; // nullopt: must be rejected
    const char* errorPart = "";
};

// A diff without covers, whose new file is just its literal bytes. The sub-diff still has to
// account for every byte of new, so one zero run spans them all. The cases below start from this
// and then bend single fields.
HandDiff literalOnly(const std::string& s)
{
    HandDiff d;
    d.newSize = s.size();
    d.literal = text(s);
    // run() stores count - 1, so a count of 0 would wrap around to the largest 64-bit number.
    if (!s.empty()) {
        d.run(0, s.size());
    }
    return d;
}

// The accepted cases come first, then the rejected ones. Most differ from a valid diff in one
// point, so that the message checked can be tied to that point.
std::vector<HandCase> handCases()
{
    std::vector<HandCase> cases;
    {
        // D = FF FF, then 03 03 03, then zeros: new = old - 1, -1, +3, +3, +3, ...
        HandDiff d;
        d.oldSize = d.newSize = 8;
        d.cover(0, false, 0, 8);
        // Type 1 adds 0xFF, which is -1 modulo 256, and needs no code byte: b becomes a. Type 2
        // adds one code byte over its whole run: b + 3 is e. Type 0 leaves old as it is. The runs
        // add up to 2 + 3 + 3 = 8, the size of new.
        d.run(1, 2);
        d.run(2, 3);
        d.code = {3};
        d.run(0, 3);
        cases.push_back({"ff and value runs", text("bbbbbbbb"), d, text("aaeeebbb")});
    }
    {
        HandDiff d;
        d.oldSize = 8;
        d.newSize = 12;
        d.cover(4, false, 0, 4); // old[4,8)
        // An old delta counts from the end of the previous cover in old. The first cover ended at
        // 8, so 8 backward leads to 0.
        d.cover(8, true, 0, 8);  // back to old[0,8)
        d.run(0, 12);
        cases.push_back({"backward old delta", text("abcdefgh"), d, text("efghabcdefgh")});
    }
    {
        HandDiff d = literalOnly("");
        d.newSize = 3;
        d.literal = text("xyz");
        // Type 3 takes a code byte for each byte of its run. No cover spans these bytes, so the
        // values must be read but not added; if they were, xyz would come out as y{}.
        d.run(3, 3);
        d.code = {1, 2, 3};
        cases.push_back({"junk sub-diff in a gap is ignored", {}, d, text("xyz")});
    }
    {
        HandDiff d = literalOnly("xyz");
        d.oldSize = 2;
        // The cover starts at offset 2 in old and 3 in new, exactly at the end of both. With
        // length 0 that is still in range.
        d.cover(2, false, 3, 0);
        cases.push_back({"zero-length final cover", text("ab"), d, text("xyz")});
    }
    {
        HandDiff d = literalOnly("raw");
        d.compressor = "";
        cases.push_back({"no compressor name, all raw", {}, d, text("raw")});
    }
    {
        HandDiff d = literalOnly("raw");
        // The name matters only once a section is stored compressed. The same name with a
        // compressed literal is rejected further down.
        d.compressor = "lzma";
        cases.push_back({"other compressor name, all raw", {}, d, text("raw")});
    }
    {
        HandDiff d;
        d.oldSize = d.newSize = 11;
        // The first number gives its top bit to the direction, so 0x40 is its continuation mark
        // and 40 00 means 0 forward. 80 00 is 0 in the plain form, and 0B is the length 11.
        d.covers = {0x40, 0x00, 0x80, 0x00, 0x0B}; // padded old and new deltas
        d.coverCount = 1;
        d.run(0, 11);
        cases.push_back({"padded cover numbers", text("hello world"), d, text("hello world")});
    }
    {
        HandDiff d = literalOnly("");
        const Bytes lit = text(std::string(300, 'q'));
        d.newSize = lit.size();
        d.literal = lit;
        d.run(0, lit.size());
        // Once zLiteral is filled, build() stores it instead of literal; literal then only
        // supplies the raw size that the decoded bytes must match.
        d.zLiteral = zstdFrame(lit, 19);
        cases.push_back({"compressed literal at another level", {}, d, lit});
    }
    {
        HandDiff d = literalOnly("compressed");
        d.compressor = "lzma";
        d.zLiteral = zstdFrame(d.literal);
        cases.push_back({"unknown compressor", {}, d, std::nullopt, "only zstd"});
    }
    {
        HandDiff d = literalOnly("abcdef");
        // The section claims 6 bytes, but the first frame ends after 3. Decoding stops at the end
        // of that frame, so the second one does not fill the gap.
        d.zLiteral = zstdFrame(text("abc"));
        const Bytes second = zstdFrame(text("def"));
        d.zLiteral.insert(d.zLiteral.end(), second.begin(), second.end());
        cases.push_back({"two zstd frames in one section", {}, d, std::nullopt, "fewer bytes"});
    }
    {
        HandDiff d = literalOnly("abc");
        // The section claims 3 bytes while the frame decodes to 4.
        d.zLiteral = zstdFrame(text("abcd"));
        cases.push_back({"zstd frame longer than the section", {}, d, std::nullopt, "more bytes"});
    }
    {
        HandDiff d = literalOnly("abc");
        d.zLiteral = zstdFrame(text("abc"));
        d.zLiteral.push_back(0);
        cases.push_back({"bytes after the zstd frame", {}, d, std::nullopt, "after its zstd frame"});
    }
    {
        HandDiff d = literalOnly("abc");
        d.zLiteral = zstdFrame(text("abc"));
        d.zLiteral.resize(d.zLiteral.size() - 1);
        cases.push_back({"zstd frame cut short", {}, d, std::nullopt, ""});
    }
    {
        HandDiff d = literalOnly("window");
        d.zLiteral = windowHungryFrame(d.literal);
        cases.push_back({"zstd window over the limit", {}, d, std::nullopt, "zstd"});
    }
    {
        HandDiff d = literalOnly("abc");
        // A cover is three numbers of at least one byte each, so 2^40 of them cannot fit into the
        // empty covers section.
        d.coverCount = std::uint64_t{1} << 40;
        cases.push_back({"cover count beyond its section", {}, d, std::nullopt, "cover count"});
    }
    {
        HandDiff d = literalOnly("abcde");
        d.oldSize = 1;
        // The cover would start at offset 100 of a new file of 5 bytes.
        d.cover(0, false, 100, 1);
        cases.push_back({"cover past the end of new", text("a"), d, std::nullopt, "end of the new file"});
    }
    {
        HandDiff d = literalOnly("");
        d.newSize = 1;
        d.literal = text("a");
        // Written directly, as run() cannot express it: the stored number is the count less 1, so
        // the largest 64-bit value stands for 2^64 bytes, which no longer fits in 64 bits.
        putVarint(d.ctrl, UINT64_MAX, 2, 0);
        cases.push_back({"sub-diff run count overflows", {}, d, std::nullopt, "too long"});
    }
    {
        HandDiff d = literalOnly("");
        d.newSize = 3;
        d.literal = text("abc");
        d.run(2, 3);
        cases.push_back({"value run without its byte", {}, d, std::nullopt, "sub-diff code"});
    }
    {
        HandDiff d = literalOnly("abc");
        // literalOnly has already added a run of 3, so this one brings the sub-diff to 4 bytes for
        // a new file of 3.
        d.run(0, 1);
        cases.push_back({"sub-diff longer than new", {}, d, std::nullopt, "more bytes than the new file"});
    }
    {
        HandDiff d = literalOnly("abc");
        // Only the literal grows to 4 bytes; newSize and the zero run stay at 3.
        d.literal = text(std::string(4, 'x'));
        cases.push_back({"literal larger than new", {}, d, std::nullopt, "literal section is larger"});
    }
    return cases;
}

TEST(HandMadeDiff, IsAppliedOrRejectedAsTheFormatSays)
{
    for (const HandCase& c : handCases()) {
        SCOPED_TRACE(c.name);
        const Bytes diff = c.diff.build();
        MemorySource oldSrc(c.old);
        MemorySource diffSrc(diff);
        VectorSink out;
        if (c.expected) {
            EXPECT_NO_THROW(applyPatch(oldSrc, diffSrc, out));
            EXPECT_EQ(out.bytes, *c.expected);
        } else {
            try {
                applyPatch(oldSrc, diffSrc, out);
                // Unlike FAIL(), this does not leave the test, so the remaining cases still run.
                ADD_FAILURE() << "accepted";
            } catch (const HdiffError& e) {
                EXPECT_EQ(e.kind(), ErrorKind::Format);
                EXPECT_NE(std::string(e.what()).find(c.errorPart), std::string::npos) << e.what();
            }
        }
    }
}

TEST(HandMadeDiff, NewSizeOverTheLimitIsRejectedBeforeAnyOutput)
{
    const Bytes diff = literalOnly("eleven byte").build();
    MemorySource oldSrc(nullptr, 0);
    MemorySource diffSrc(diff);
    VectorSink out;
    PatchLimits limits;
    // The text has 11 bytes, one more than allowed. The empty output shows that the size is
    // checked from the header, before any byte is written.
    limits.maxNewSize = 10;
    EXPECT_THROW(applyPatch(oldSrc, diffSrc, out, limits), HdiffError);
    EXPECT_TRUE(out.bytes.empty());
}

TEST(DiffHeader, NamesOtherFormats)
{
    struct Case {
        const char* start;
        const char* message;
    };
    const Case cases[] = {
        {"HDIFFSF20&zstd", "HDIFFSF20"},
        {"HDIFF19&", "folder diffs"},
        {"BSDIFF40", "bsdiff"},
        {"\xD6\xC3\xC4\x00", "VCDIFF"},
        {"HDIFF13", "does not start with"},
        {"", "does not start with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // The string ends at its first zero byte, so the start given for VCDIFF arrives with three
        // bytes. The zeros added next put the fourth one back, and they also keep the short starts
        // from failing merely for their length.
        Bytes b = text(c.start);
        b.resize(b.size() + 20, 0);
        // Takes the padding away again, so that this case reads from a source of no bytes at all.
        if (std::string(c.start).empty()) {
            b.clear();
        }
        MemorySource src(b);
        try {
            readDiffHeader(src);
            ADD_FAILURE() << "accepted";
        } catch (const HdiffError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(DiffHeader, ReadsTheFieldsOfAPaddedCompressedDiff)
{
    const Bytes diff = readBytes(vectorsDir() / "10-periodic-insertions" / "ref.hdiff");
    MemorySource src(diff);
    const DiffHeader h = readDiffHeader(src);
    EXPECT_EQ(h.compressor, "zstd");
    EXPECT_EQ(h.newSize, 40080u);
    EXPECT_EQ(h.oldSize, 40000u);
    EXPECT_EQ(h.coverCount, 40u);
    EXPECT_EQ(h.section(Section::Covers).rawSize, 160u);
    // The raw size 160 needs two bytes of 7 bits, and the compressed size is padded to that same
    // width, so 20 (0x14) takes two bytes as well.
    EXPECT_EQ(h.section(Section::Covers).zSize, 20u); // written as 80 14
    EXPECT_EQ(h.section(Section::Literal).zSize, 17u);
    // 30 bytes: 13 for the format and compressor names with the closing zero, 3 each for the two
    // file sizes, 1 for the cover count, 4 for the two padded sizes of the covers section, and 1
    // for each of the other six sizes.
    EXPECT_EQ(h.headerSize, 0x1Eu);
}

TEST(PatchFile, CoversJumpingAroundALargeOldFile)
{
    // Covers that go back and forth across an old file of several MiB, start
    // and end at offsets of no particular alignment, span many pages and are
    // split by new bytes and edited bytes: whichever way the file output takes
    // old's bytes, the new file comes out whole, with or without an observer.
    const Bytes old = randomBytes(9 << 20, 43);
    struct Stretch {
        std::uint64_t oldPos;
        std::uint64_t length;
        std::size_t literal; // new bytes before the cover
        bool edited;         // a stretch of sub-diff bytes inside the cover
    };
    // Together these jump backward and forward, touch old's very end, cross the 2 MiB boundary
    // with a cover of 2 bytes and stop exactly at 4 MiB. An edited stretch must be longer than
    // 105001 bytes to hold the edit made below.
    const Stretch stretches[] = {
        {(5 << 20) + 123, 3 << 20, 0, false},
        {17, (5 << 19) + 1, 1000, false},
        {(8 << 20) - 4097, (1 << 20) + 4097, 3, true}, // up to old's end
        {(3 << 19) + 7, (2 << 20) + 5, 70000, false},
        {4096, 200000, 1, true},
        {(2 << 20) - 1, 2, 0, false},
        {(4 << 20) - 65536, 65536, 5, false},
    };
    HandDiff d;
    d.oldSize = old.size();
    Bytes expected;
    // Follows the position the patcher keeps in old, from which the next cover's old delta counts.
    std::uint64_t lastOldEnd = 0;
    std::uint64_t seed = 50;
    auto addLiteral = [&](std::size_t n) {
        const Bytes lit = randomBytes(n, seed++);
        d.literal.insert(d.literal.end(), lit.begin(), lit.end());
        expected.insert(expected.end(), lit.begin(), lit.end());
        if (n > 0) {
            d.run(0, n);
        }
    };
    for (const Stretch& p : stretches) {
        addLiteral(p.literal);
        // The distance is unsigned, so the direction goes separately. The second stretch starts at
        // 17 after the first ended at 8388731, which gives 8388714 backward.
        const bool back = p.oldPos < lastOldEnd;
        d.cover(back ? lastOldEnd - p.oldPos : p.oldPos - lastOldEnd, back, p.literal, p.length);
        Bytes part(old.begin() + static_cast<std::ptrdiff_t>(p.oldPos),
                   old.begin() + static_cast<std::ptrdiff_t>(p.oldPos + p.length));
        if (p.edited) {
            const std::size_t at = 100001;
            const std::size_t n = 5000;
            d.run(0, at);
            d.run(3, n);
            for (std::size_t i = 0; i < n; ++i) {
                // Since 7 is odd, the values run through all 256 bytes before they repeat. The sum
                // below wraps modulo 256, as the patcher's addition does, so part becomes what the
                // cover must produce.
                const auto c = static_cast<std::uint8_t>(i * 7 + 1);
                d.code.push_back(c);
                part[at + i] = static_cast<std::uint8_t>(part[at + i] + c);
            }
            // Completes the cover: the three runs must add up to its length, or the sub-diff bytes
            // of the later covers would be out of step. For the stretch of 200000 bytes, 94999
            // remain.
            d.run(0, p.length - at - n);
        } else {
            d.run(0, p.length);
        }
        expected.insert(expected.end(), part.begin(), part.end());
        lastOldEnd = p.oldPos + p.length;
    }
    // Bytes after the last cover belong to no cover, so the patcher has to go on with literal
    // bytes up to the end of new.
    addLiteral(777);
    d.newSize = expected.size();
    const Bytes diff = d.build();

    qh::test::TempHome home;
    writeBytes(home.path() / "old", old);
    writeBytes(home.path() / "diff", diff);
    expectPatchesInFolder(home.path(), expected);
    std::vector<std::string> left = listFolder(home.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"diff", "old", "out"}));
    if (const std::optional<Bytes> ref = referencePatch(old, diff)) {
        EXPECT_TRUE(*ref == expected) << "the reference patcher does not rebuild the new file";
    }
}

} // namespace
} // namespace qh::hdiff::test

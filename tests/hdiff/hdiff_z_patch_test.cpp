/*
 * Runs the asynchronous patch and delta calls on real files and compares what they write with the
 * expected bytes. Each request gives a task that runTask drives to its end on the calling thread,
 * while the work itself is done elsewhere. A failed request shows up as false or an empty
 * optional, and the tests then check that no output was left. The count of pending requests is
 * shared by the whole process, so a test that left a task unfinished would upset the exact counts
 * checked in others.
 */
#include "hdiff/hdiff_z_patch.h"
#include "hdiff_test_util.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <optional>

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QThread>

namespace qh::hdiff::test {
namespace {

// Goes through UTF-8 because u8string gives that on every platform, whatever the native path
// encoding is. The size is passed along, so the text is not cut at a terminator.
QString qpath(const std::filesystem::path& p)
{
    const std::u8string s = p.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(s.data()), static_cast<qsizetype>(s.size()));
}

// One request is good and the other damaged, so if their results were swapped, both expectations
// below would fail.
TEST(HDiffZPatch, BackToBackRequestsEachCompleteWithTheirOwnResult)
{
    qh::test::TempHome home;
    const auto good = vectorsDir() / "09-fox-cat-subdiff";
    const auto bad = vectorsDir() / "invalid" / "09-rle-too-short.hdiff";
    // Both are sent before either can have been served.
    QCoro::Task<bool> first =
        HDiffZPatch::patchFileAsync(qpath(good / "old.bin"), qpath(good / "ref.hdiff"), qpath((home.path() / "a")));
    QCoro::Task<bool> second =
        HDiffZPatch::patchFileAsync(qpath(good / "old.bin"), qpath(bad), qpath((home.path() / "b")));
    // Nothing has driven this thread's event loop since the two calls, so both requests must still
    // count as pending here.
    EXPECT_EQ(HDiffZPatch::pendingRequestCount(), 2);
    EXPECT_TRUE(qh::test::runTask(std::move(first)));
    EXPECT_FALSE(qh::test::runTask(std::move(second)));
    EXPECT_EQ(HDiffZPatch::pendingRequestCount(), 0);
    EXPECT_EQ(readBytes((home.path() / "a")), readBytes(good / "new.bin"));
    EXPECT_FALSE(std::filesystem::exists((home.path() / "b")));
}

// Chains the calls as a base and its follow-up: an empty old path builds the tar from nothing, a
// delta is made from that tar to an edited copy, and the delta then has to turn the tar into the
// copy.
TEST(HDiffZPatch, BaseFromNothingThenDeltaOnTheWorker)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "02-empty-old-tar";
    const auto tar = (home.path() / "src.tar");
    ASSERT_TRUE(qh::test::runTask(HDiffZPatch::patchFileAsync(QString(), qpath(dir / "ref.hdiff"), qpath(tar))));
    EXPECT_EQ(readBytes(tar), readBytes(dir / "new.bin"));

    Bytes edited = readBytes(tar);
    // Flipping a bit with XOR changes the byte whatever its value was, so the delta can never be
    // between equal files. The tar must be longer than 1000 bytes.
    edited[1000] ^= 1;
    writeBytes((home.path() / "edited.tar"), edited);
    const auto delta = (home.path() / "x.blend_delta");
    ASSERT_TRUE(qh::test::runTask(
        HDiffZPatch::createDeltaAsync(qpath(tar), qpath((home.path() / "edited.tar")), qpath(delta))));
    const auto rebuilt = (home.path() / "rebuilt.tar");
    ASSERT_TRUE(qh::test::runTask(HDiffZPatch::patchFileAsync(qpath(tar), qpath(delta), qpath(rebuilt))));
    EXPECT_EQ(readBytes(rebuilt), edited);
    // Skipped where the reference tool is absent. If the tool refuses the delta, the result is an
    // empty vector, which differs from edited and fails the test.
    if (const std::optional<Bytes> ref = referencePatch(readBytes(tar), readBytes(delta))) {
        EXPECT_EQ(*ref, edited);
    }
}

TEST(HDiffZPatch, FailuresCompleteAsFalse)
{
    qh::test::TempHome home;
    EXPECT_FALSE(qh::test::runTask(
        HDiffZPatch::patchFileAsync(QString(), qpath((home.path() / "missing")), qpath((home.path() / "out")))));
    // Both input paths are empty here, and the request must still complete with false instead of
    // throwing into the caller or never finishing.
    EXPECT_FALSE(qh::test::runTask(
        HDiffZPatch::createDeltaAsync(QString(), QString(), qpath((home.path() / "out")))));
    EXPECT_EQ(HDiffZPatch::pendingRequestCount(), 0);
    EXPECT_TRUE(listFolder(home.path()).empty());
}

// The folder and file names mix scripts that no single ANSI code page holds, so a detour through
// one would lose letters and the files would not be found. The delta is made and applied under
// such names too.
TEST(HDiffZPatch, NonAsciiPathsReachTheEngineUnchanged)
{
    qh::test::TempHome home;
    const auto src = vectorsDir() / "08-hello-cover";
    const std::filesystem::path folder = home.path() / std::filesystem::path(u8"Ščéna 場景 ✓");
    std::filesystem::create_directories(folder);
    const auto old = folder / std::filesystem::path(u8"старый.bin");
    const auto nw = folder / std::filesystem::path(u8"νέο.bin");
    std::filesystem::copy_file(src / "old.bin", old);
    std::filesystem::copy_file(src / "new.bin", nw);
    const auto delta = folder / std::filesystem::path(u8"δ.tar_delta");
    const auto out = folder / std::filesystem::path(u8"出力.bin");
    ASSERT_TRUE(qh::test::runTask(HDiffZPatch::createDeltaAsync(qpath(old), qpath(nw), qpath(delta))));
    ASSERT_TRUE(qh::test::runTask(HDiffZPatch::patchFileAsync(qpath(old), qpath(delta), qpath(out))));
    EXPECT_EQ(readBytes(out), readBytes(nw));
    if (const std::optional<Bytes> ref = referencePatch(readBytes(old), readBytes(delta))) {
        EXPECT_EQ(*ref, readBytes(nw));
    }
}

TEST(HDiffZPatch, TheWorkIsNotDoneOnTheCallingThread)
{
    qh::test::TempHome home;
    const auto dir = vectorsDir() / "02-empty-old-tar";
    // The task only finishes through the event loop: the call itself returns at once.
    QCoro::Task<bool> t = HDiffZPatch::patchFileAsync(QString(), qpath(dir / "ref.hdiff"), qpath((home.path() / "out")));
    EXPECT_FALSE(t.isReady());
    EXPECT_TRUE(qh::test::runTask(std::move(t)));
}

TEST(HDiffZPatch, HashedPatchGivesTheDigestOfTheWrittenFile)
{
    qh::test::TempHome home;
    const auto good = vectorsDir() / "08-hello-cover";
    const auto out = home.path() / "out.bin";
    const std::optional<QByteArray> digest = qh::test::runTask(
        HDiffZPatch::patchFileMd5Async(qpath(good / "old.bin"), qpath(good / "ref.hdiff"), qpath(out)));
    ASSERT_TRUE(digest.has_value());
    const Bytes written = readBytes(out);
    EXPECT_EQ(written, readBytes(good / "new.bin"));
    // QCryptographicHash::hash returns the 16 raw bytes, not hex text, so the digest from the
    // request has to be in the same form. The view reads the vector in place.
    EXPECT_EQ(*digest, QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(written.data()),
                                                                qsizetype(written.size())),
                                                QCryptographicHash::Md5));

    // A patch that fails must give no digest at all, even though part of the output may have been
    // hashed by then.
    const auto bad = vectorsDir() / "invalid" / "09-rle-too-short.hdiff";
    EXPECT_FALSE(qh::test::runTask(
        HDiffZPatch::patchFileMd5Async(qpath(good / "old.bin"), qpath(bad), qpath(home.path() / "bad.bin"))));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "bad.bin"));
}

} // namespace
} // namespace qh::hdiff::test

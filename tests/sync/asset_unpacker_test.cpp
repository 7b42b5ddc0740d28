// The compositing scene is written once per checksum, through a temporary name.

#include "core/files/path_text.h"
#include "sync/scenes/asset_unpacker_controller.h"
#include "sync_test_env.h"

#include <gtest/gtest.h>

namespace qh::sync {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the controller on assets supplied by the test, so a test can change the checksum between
// starts and count how often the scene is read.
class AssetUnpackerTest : public ::testing::Test {
protected:
    // Each call stands for one program start on the same folders: a new controller, waited for
    // until it has unpacked.
    std::unique_ptr<AssetUnpackerController> start()
    {
        auto c = std::make_unique<AssetUnpackerController>(env.folders(), [this](const QString& path) {
            if (path.endsWith(QStringLiteral(".checksum"))) {
                return checksum;
            }
            ++blendReads;
            return QByteArray("blend bytes");
        });
        // EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(test::waitUntil([&] { return c->state().unpacked() != nullptr; }, 10s)) << c->state().toString();
        return c;
    }

    test::SyncEnv env;
    // The line break at the end is deliberate: the file name expected below has none, so the
    // controller has to trim it.
    QByteArray checksum = "d9d0b0002882213980de0bdc61326a48\n";
    int blendReads = 0;
};

TEST_F(AssetUnpackerTest, WritesOncePerChecksumAndPointsAtTheNewest)
{
    const fs::path first = env.folders()->blenderFilePath() / "d9d0b0002882213980de0bdc61326a48.blend";
    // The controller from start() lives until the end of this statement, which keeps the
    // unpacked() pointer valid for the comparison.
    EXPECT_EQ(start()->state().unpacked()->compositorPath, core::toUtf8(first));
    EXPECT_EQ(test::readFile(first), "blend bytes");
    EXPECT_EQ(blendReads, 1);

    // A second start with the same checksum writes nothing.
    EXPECT_EQ(start()->state().unpacked()->compositorPath, core::toUtf8(first));
    // Still 1: the second start did not even read the scene.
    EXPECT_EQ(blendReads, 1);

    // Spaces on both sides are trimmed as well. The new checksum gives a second file and the first
    // one stays, hence the count of 2 below.
    checksum = "  0123456789abcdef0123456789abcdef  ";
    const auto next = start();
    EXPECT_EQ(next->state().unpacked()->compositorPath,
              core::toUtf8(env.folders()->blenderFilePath() / "0123456789abcdef0123456789abcdef.blend"));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(test::fileCount(env.folders()->blenderFilePath()), 2u); // no temporary file left
}

TEST_F(AssetUnpackerTest, AChecksumThatIsNoFileNameStaysUnpacking)
{
    // Used as names, these would give a bare ".blend", a file outside the folder and a file in a
    // subfolder.
    for (const char* bad : {"", "../escape", "a/b"}) {
        SCOPED_TRACE(bad);
        checksum = bad;
        // Built directly, since start() would wait ten seconds for an unpacked state that is not
        // expected here.
        AssetUnpackerController c(env.folders(), [this](const QString&) { return checksum; });
        EXPECT_THROW(test::runTask(c.extractBlenderFile(), 5s), std::exception);
        EXPECT_EQ(c.state().toString(), "AssetUnpackerState.unpacking()");
    }
    EXPECT_EQ(test::fileCount(env.home.path() / "support"), 0u);
}

TEST(BuiltInAssets, TheCompositingSceneAndItsChecksumShipWithTheProgram)
{
    // Reads the real assets instead of the fixture's; 32 is also the length of the checksums used
    // above.
    const QByteArray checksum = AssetUnpackerController::builtInAsset(QString::fromLatin1(AssetUnpackerController::kChecksumAsset));
    EXPECT_EQ(checksum.trimmed().size(), 32);
    EXPECT_FALSE(AssetUnpackerController::builtInAsset(QString::fromLatin1(AssetUnpackerController::kBlendAsset)).isEmpty());
    // A missing asset throws, so it cannot be mistaken for an empty one.
    EXPECT_THROW(AssetUnpackerController::builtInAsset(QStringLiteral("assets/none")), std::exception);
}

} // namespace
} // namespace qh::sync

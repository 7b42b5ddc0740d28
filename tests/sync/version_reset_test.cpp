// The version reset against the local service: the local scene folder moves
// into the backups folder before the service is asked, and each way it can
// end (no folder, no backups folder, a refused move, a refused reset).

#include "sync_fixture.h"

#include "backend/rest/api_exception.h"
#include "core/files/path_text.h"
#include "sync/holders/version_reset.h"
#include "sync/scenes/scene_backup.h"

#include <filesystem>
#include <fstream>
#include <regex>

namespace qh::sync::test {
namespace {

namespace fs = std::filesystem;

const std::string kReset = "composables/100/reset-to-version";

// Since the body is a coroutine, the throw does not leave the call itself. It is kept in the task
// and comes out where the task is awaited, as a failed look-up would.
QCoro::Task<std::optional<fs::path>> answerOf(std::optional<fs::path> folder, bool fail)
{
    if (fail) {
        throw std::runtime_error("no documents folder");
    }
    co_return folder;
}

// Every rename fails with the given error.
class RefusedRename final : public SceneBackup {
protected:
    // The refusal is returned as an error code, not thrown, and nothing on disk is touched. The
    // scene folder therefore still exists when the case with the refused move looks for it.
    std::error_code renameFolder(const fs::path&, const fs::path&) const override
    {
        return std::make_error_code(std::errc::permission_denied);
    }
};

class VersionResetTest : public SyncFixture {
protected:
    // The look-ups answer at once: the scene folder (none without one) and the
    // backups folder (failed with `backupsFail`).
    void lookUps(std::optional<fs::path> folder, bool backupsFail = false)
    {
        container.overrideWith(blendFolderProvider, [folder](core::Ref&, const std::string&) {
            return std::make_unique<FolderLookup>([folder] { return answerOf(folder, false); }, "test scene folder");
        });
        // The path is copied out of the fixture when the look-up is built, so the inner lambda
        // holds its own copy and needs no fixture member when it runs.
        container.overrideWith(backupScenesFolderProvider, [this, backupsFail](core::Ref&) {
            const fs::path folder = backups;
            return std::make_unique<FolderLookup>([folder, backupsFail] { return answerOf(folder, backupsFail); },
                                                  "test backups folder");
        });
    }
    // The file one level down lets a test see that the whole tree moved, not just the top level.
    // The loop over the failures calls this again for each case, after removing what the last one
    // left.
    fs::path makeSceneFolder()
    {
        const fs::path folder = home.sub("scenes") / "Scene A";
        fs::create_directories(folder / "light_captures");
        std::ofstream(folder / "scene.blend", std::ios::binary) << "blend";
        std::ofstream(folder / "light_captures" / "sky.hdr", std::ios::binary) << "hdr";
        return folder;
    }
    // A missing backups folder counts as empty. Without the check the directory iterator would
    // throw, and a test that expects no backup would fail for the wrong reason.
    std::vector<fs::path> made() const
    {
        std::vector<fs::path> out;
        if (fs::is_directory(backups)) {
            for (const auto& e : fs::directory_iterator(backups)) {
                out.push_back(e.path());
            }
        }
        return out;
    }
    // Exceptions of the reset pass through to the caller, which the failure test relies on. 100 is
    // the composable and 200 the version that current() should report afterwards.
    VersionResetOutcome reset()
    {
        // Held, as the scene detail holds it, so its state outlives the reset.
        held = composable(100);
        return qh::test::runTask(VersionReset::resetToVersion(container, 100, "c-demo-blender-scene", 200), 30s);
    }
    // Gives -1 when there is no holder, no data or no current version, so an expectation of 200
    // fails with a readable value instead of dereferencing null.
    std::int64_t current() const
    {
        const auto* data = held ? held->state().data() : nullptr;
        return data != nullptr ? data->currentComposableVersionId.value_or(-1) : -1;
    }
    // Counts whole-string matches. The recorded calls lack the "/composable-api/v2/" prefix that
    // failNext needs for the same request.
    std::size_t resets()
    {
        const auto calls = restCalls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), kReset));
    }

    fs::path backups = home.sub("backups");
    std::shared_ptr<ComposableStateController> held;
};

TEST_F(VersionResetTest, WithoutALocalFolderTheServiceIsAskedAtOnce)
{
    lookUps(std::nullopt);
    EXPECT_EQ(reset(), VersionResetOutcome::reset);
    EXPECT_EQ(resets(), 1u);
    EXPECT_EQ(current(), 200);
    EXPECT_TRUE(made().empty());
}

TEST_F(VersionResetTest, TheFolderMovesIntoTheBackupsFolderBeforeTheReset)
{
    const fs::path folder = makeSceneFolder();
    lookUps(folder);
    EXPECT_EQ(reset(), VersionResetOutcome::reset);
    EXPECT_FALSE(fs::exists(folder));
    const auto backupsMade = made();
    ASSERT_EQ(backupsMade.size(), 1u);
    // regex_match has to cover the whole name, so the 13 digits must end it: a twelve-digit suffix
    // or an added extension would fail.
    EXPECT_TRUE(std::regex_match(core::toUtf8(backupsMade[0].filename()), std::regex("Scene A_backup_[0-9]{13}")))
        << backupsMade[0];
    EXPECT_TRUE(fs::exists(backupsMade[0] / "light_captures" / "sky.hdr"));
    EXPECT_EQ(resets(), 1u);
    EXPECT_EQ(current(), 200);
    EXPECT_EQ(countLogged(core::LogLevel::info, "Successfully renamed "), 1u);
}

// The three cases follow the order of the steps: finding the backups folder, moving the scene
// folder, asking the service. What is on disk and how many requests went out show how far the
// reset got.
TEST_F(VersionResetTest, EachFailureStopsWhereItHappens)
{
    struct Case {
        const char* name;
        bool backupsFail;  // the backups folder could not be made
        bool renameFails;  // the move is refused
        bool serviceFails; // the reset is refused
    };
    const Case cases[] = {
        {"no backups folder", true, false, false},
        {"the move refused", false, true, false},
        {"the reset refused", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that made() counts only the backup of the current one.
        fs::remove_all(backups);
        fs::create_directories(backups);
        const fs::path folder = makeSceneFolder();
        lookUps(folder, c.backupsFail);
        container.overrideWith(sceneBackupProvider, [c](core::Ref&) -> std::unique_ptr<SceneBackup> {
            return c.renameFails ? std::make_unique<RefusedRename>() : std::make_unique<SceneBackup>();
        });
        // Values built from the previous case's overrides are dropped here, so that this case's
        // rename and backups folder are the ones used.
        container.invalidate(sceneBackupProvider);
        container.invalidate(backupScenesFolderProvider);
        if (c.serviceFails) {
            failNext("/composable-api/v2/" + kReset, 500, Json{{"message", "Not now"}, {"code", 500}});
        }
        // The record of calls runs on through the cases, so the check below compares against the
        // count taken here.
        const std::size_t resetsBefore = resets();
        // A missing backups folder is reported as an outcome, while the other two failures arrive
        // as exceptions.
        if (c.backupsFail) {
            EXPECT_EQ(reset(), VersionResetOutcome::noBackupLocation);
            EXPECT_EQ(countLogged(core::LogLevel::warning, "No backup location selected"), 1u);
        } else {
            try {
                reset();
                ADD_FAILURE() << "the reset succeeded";
            } catch (const BackupError& e) {
                EXPECT_TRUE(c.renameFails) << e.what();
            } catch (const std::exception& e) {
                EXPECT_TRUE(c.serviceFails) << e.what();
                EXPECT_EQ(backend::userTextOf(e), "Not now (500)");
            }
        }
        // A refused reset does not undo the move: in the third case the original folder is gone,
        // one backup exists and one request was sent. In the first two the folder stays, with no
        // backup and no request.
        EXPECT_EQ(fs::exists(folder), !c.serviceFails) << "the folder stays unless the move was made";
        EXPECT_EQ(made().size(), c.serviceFails ? 1u : 0u) << "a made backup stays";
        EXPECT_EQ(resets() - resetsBefore, c.serviceFails ? 1u : 0u);
        fs::remove_all(folder);
    }
}

} // namespace
} // namespace qh::sync::test

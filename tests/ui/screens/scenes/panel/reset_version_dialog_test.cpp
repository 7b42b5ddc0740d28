// The reset-version dialog opened from the info panel's version chip, in a
// real window against the local service: its list, the selection, the error
// text, and the move of the scene's local folder into the backups folder
// before the service is asked, also across file systems and when a look-up
// is still running at the press.

#include "scenes_fixture.h"

#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "sync/holders/version_reset.h"
#include "sync/scenes/scene_backup.h"
#include "ui/dialogs/reset_version_dialog.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/scenes/scene_detail_info.h"
#include "ui/widgets/dialog_button.h"

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

namespace qh::ui::test {
namespace {

namespace fs = std::filesystem;

// The cases seed a scene folder on disk where they need one, replace providers in the container,
// click through the panel to the dialog, and then compare the page, the disk and the service's
// request count. Composable 100 has the versions 200 and 201, and 201 is current at the start, so
// a finished reset shows as currentVersion() turning to 200. InjectedRename makes the move of the
// folder fail, and Gate with heldLookUp lets a case decide when a folder look-up ends. Overrides
// go in before the dialog opens; holds and failures go in before the click that sends the request.
const char* const kListPath = "/composable-api/v2/composable-versions/list-versions/100";
const char* const kResetPath = "/composable-api/v2/composables/100/reset-to-version";

// Maps each path below root, written relative and with forward slashes, to the file's bytes, so
// two trees compare equal although their roots differ. The seeded folder gives four entries:
// "light_captures" as "<dir>", "light_captures/sky.hdr" as "hdr", "scene.blend" and "scene.yaml".
// Throws when root does not exist.
std::map<std::string, std::string> listing(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::ifstream in(e.path(), std::ios::binary);
        // Directories get an entry of their own, so an empty one that was lost in a copy would
        // show as a difference too.
        out[core::toGenericUtf8(e.path().lexically_relative(root))] = e.is_regular_file() ? std::string(
                                                                          std::istreambuf_iterator<char>(in), {})
                                                                                          : "<dir>";
    }
    return out;
}

// Renames that leave the folder's parent fail as across two drives, or with
// a fixed error.
class InjectedRename final : public sync::SceneBackup {
public:
    // cross_device_link plays the part of a second drive; permission_denied is an error that has
    // nothing to do with drives.
    explicit InjectedRename(std::errc crossing) : m_crossing(std::make_error_code(crossing)) {}

protected:
    std::error_code renameFolder(const fs::path& from, const fs::path& to) const override
    {
        // Only the parents are compared. Moving ".../Demo Blender Scene" into the backups folder
        // changes the parent and returns the error with the disk untouched, while a new name
        // inside the same folder goes to the real rename.
        if (from.parent_path() != to.parent_path()) {
            return m_crossing;
        }
        return SceneBackup::renameFolder(from, to);
    }

private:
    std::error_code m_crossing;
};

// A look-up held until the test lets it go, then the given answer.
struct Gate {
    // Shared by pointer between the test and the running look-up, so whichever ends last keeps it
    // alive.
    bool open = false;
};
// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first co_await. With a gate that is already open the loop is
// skipped and the answer comes without any delay.
QCoro::Task<std::optional<fs::path>> heldLookUp(std::shared_ptr<Gate> gate, std::shared_ptr<core::Clock> clock,
                                                std::optional<fs::path> answer, bool fail)
{
    // The gate is polled, so the look-up goes on up to about 20 ms after the test opens it.
    while (!gate->open) {
        co_await clock->delay(20ms);
    }
    // Tested after the gate, so a failing look-up also counts as running until the test lets it
    // go.
    if (fail) {
        throw std::runtime_error("no documents folder");
    }
    co_return answer;
}

// Steps and questions shared by the cases. The open functions return null when something does not
// appear in time, so a case has to assert on the page before it uses it.
class ResetDialog : public ScenesFixture {
protected:
    // Opens the demo scene and waits for its versioned detail, returning null if that or the info
    // panel is missing.
    SceneDetailInfo* openPanel()
    {
        openTab();
        // EXPECT rather than ASSERT, since the fatal macros return without a value and do not
        // compile in a function that returns a pointer.
        EXPECT_TRUE(rowsShown(3));
        tab->openScene(root().painter().rowPeek(indexOf("c-demo-blender-scene")));
        settle();
        auto* detail = qobject_cast<SceneDetail*>(tab->top());
        if (detail == nullptr || !waitUntil([&] { return detail->versioned() != nullptr; }, 15s)) {
            return nullptr;
        }
        auto* info = detail->versioned()->findChild<SceneDetailInfo*>();
        if (info != nullptr) {
            // The result of this wait is dropped: the panel is returned even when the chip has not
            // come, which is why openDialog() looks for the chip again.
            waitUntil([&] { return shownChild(info, QStringLiteral("versionChip")) != nullptr; }, 15s);
        }
        return info;
    }
    // The chip pressed; the dialog's page once it is open.
    ResetVersionDialogPage* openDialog()
    {
        SceneDetailInfo* info = openPanel();
        if (info == nullptr) {
            return nullptr;
        }
        QWidget* chip = shownChild(info, QStringLiteral("versionChip"));
        if (chip == nullptr) {
            return nullptr;
        }
        QTest::mouseClick(chip, Qt::LeftButton);
        ResetVersionDialogPage* page = nullptr;
        // The predicate stores what it finds, so page is the open dialog after success and still
        // null after a timeout.
        waitUntil([&] { return (page = dialogPage<ResetVersionDialogPage>()) != nullptr; }, 15s);
        return page;
    }
    // False when the page is still loading, or shows its error, after 15 seconds.
    bool listShown(ResetVersionDialogPage* page)
    {
        return waitUntil([&] { return page->shown() == ResetVersionDialogPage::Shown::list; }, 15s);
    }
    // Clicks the middle of the row and gives the page 50 ms to react. A missing row ends only this
    // helper, not the calling test.
    void pressRow(ResetVersionDialogPage* page, std::int64_t versionId)
    {
        QWidget* row = page->row(versionId);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() / 2, row->height() / 2));
        settle(50ms);
    }
    // Visibility is asked relative to the row, so the answer does not depend on whether the row's
    // own ancestors are shown. A child that does not exist counts as not shown.
    static bool shows(QWidget* row, const char* name)
    {
        QWidget* w = row->findChild<QWidget*>(QString::fromLatin1(name));
        return w != nullptr && w->isVisibleTo(row);
    }
    // The row has to exist, as it is used without a null test; the cases press it through
    // pressRow() first.
    static bool checked(ResetVersionDialogPage* page, std::int64_t versionId)
    {
        QWidget* check = page->row(versionId)->findChild<QWidget*>(QStringLiteral("selectedCheck"));
        return check != nullptr && check->isVisibleTo(page->row(versionId));
    }
    // Clicks at once, whatever the button's state. Cases wait for setVersionEnabled() beforehand,
    // since the selection and the button follow a row press with some delay.
    void pressSetVersion(ResetVersionDialogPage* page) { QTest::mouseClick(page->setVersionButton(), Qt::LeftButton); }

    fs::path sceneLocation()
    {
        return core::pathFromUtf8(
            container.read(core::sceneLocationControllerProvider)->state().defaultSceneLocationPath());
    }
    // Read from foldersProvider, whereas the cases below override
    // sync::backupScenesFolderProvider. A case that sends backups elsewhere must therefore compare
    // with its own path and not with this one.
    fs::path backupsFolder() { return container.read(core::foldersProvider)->backupScenesFolder(); }
    // A local folder of the scene, as an extraction leaves it.
    fs::path makeSceneFolder()
    {
        // The folder's name returns in the backup's name, which expectBackedUpAndReset() matches,
        // so the two have to change together.
        const fs::path folder = sceneLocation() / "Demo Blender Scene";
        fs::create_directories(folder / "light_captures");
        // Each stream is a temporary that closes at the end of its statement, so the files are
        // complete on disk before the folder is listed or moved.
        std::ofstream(folder / "scene.yaml")
            << "composable_uid: \"c-demo-blender-scene\"\nversion_uid: \"cv-demo-scene-v2\"\nversion: \"0.0.1\"";
        // 200000 equal bytes, so that a copy cut short differs in length when the listings are
        // compared.
        std::ofstream(folder / "scene.blend", std::ios::binary) << std::string(200000, 'b');
        std::ofstream(folder / "light_captures" / "sky.hdr", std::ios::binary) << "hdr";
        return folder;
    }
    // The backups made so far, by name.
    std::vector<fs::path> backupsIn(const fs::path& folder)
    {
        std::vector<fs::path> out;
        // A folder that does not exist yet gives an empty list; the iterator would throw on it.
        // Every entry is returned, so a leftover beside the finished backup would also break a
        // count of one.
        if (fs::is_directory(folder)) {
            for (const auto& e : fs::directory_iterator(folder)) {
                out.push_back(e.path());
            }
        }
        return out;
    }
    // Reads the state anew at each call, so it can be polled. -1 stands both for a state that is
    // not synced and for a missing current version, and matches neither 200 nor 201.
    std::int64_t currentVersion()
    {
        const auto* synced =
            container.read(sync::composableStateControllerProvider, std::int64_t{100})->state().synced();
        return synced != nullptr ? synced->data.currentComposableVersionId.value_or(-1) : -1;
    }
    // Counts requests as they reach the service, not as they are answered: the cases that hold the
    // reset see 1 here while the answer is still pending.
    int resets() { return service->client().requestsTo(kResetPath); }
    // Makes one request to path fail, then the service answers normally again. The texts shown to
    // the user join both values, so "The versions could not be listed" with 500 is expected as
    // "The versions could not be listed (500)".
    void failNextJson(const char* path, int status, const std::string& message)
    {
        service->client().hook(
            "fail-next",
            {{"path", path}, {"status", status}, {"count", 1}, {"body", {{"message", message}, {"code", status}}}});
    }
    // For toasts that should appear. That a toast is absent is checked on toastTexts() directly,
    // after the event that could have brought it.
    bool toastShown(const QString& text, std::chrono::milliseconds within = 15s)
    {
        return waitUntil([&] { return toastTexts().contains(text); }, within);
    }

    // Shows the folder moved to "<name>_backup_<ms>" in `backups`, with the
    // files it had, and the version reset once.
    void expectBackedUpAndReset(const fs::path& folder, const std::map<std::string, std::string>& before,
                                const fs::path& backups)
    {
        // Waits for the end of the whole sequence first, because the checks below look only once.
        ASSERT_TRUE(waitUntil([&] { return currentVersion() == 200; }, 30s)) << currentVersion();
        EXPECT_FALSE(fs::exists(folder));
        const std::vector<fs::path> made = backupsIn(backups);
        ASSERT_EQ(made.size(), 1u);
        // The whole name has to match. Milliseconds since 1970 have 13 digits from 2001 until
        // 2286.
        EXPECT_TRUE(
            std::regex_match(core::toUtf8(made[0].filename()), std::regex("Demo Blender Scene_backup_[0-9]{13}")))
            << made[0];
        // Keys are relative to the root, so the new folder name does not disturb the comparison;
        // before has to be listed while the folder is still in its old place.
        EXPECT_EQ(listing(made[0]), before);
        EXPECT_EQ(resets(), 1);
        EXPECT_TRUE(noDialogs());
    }
};

TEST_F(ResetDialog, LoadsListsAndSelectsOnlyEarlierSettledVersions)
{
    // Opening the dialog sends the list request, so the hold comes first. Its 1500 ms leave time
    // to see the loading state and take the picture after 200 ms.
    service->client().holdNext(kListPath, 1500);
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->shown(), ResetVersionDialogPage::Shown::loading);
    EXPECT_FALSE(page->setVersionEnabled());
    settle(200ms);
    shot("reset-loading");

    ASSERT_TRUE(listShown(page));
    ASSERT_NE(page->row(201), nullptr);
    ASSERT_NE(page->row(200), nullptr);
    EXPECT_TRUE(shows(page->row(201), "currentVersion"));
    EXPECT_FALSE(shows(page->row(200), "currentVersion"));
    EXPECT_EQ(page->backupNotice(), nullptr) << "no local folder, no notice";
    EXPECT_FALSE(page->setVersionEnabled());
    settle(200ms);
    shot("reset-list");

    pressRow(page, 201);
    EXPECT_FALSE(checked(page, 201)) << "the current version cannot be chosen";
    EXPECT_FALSE(page->setVersionEnabled());
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return checked(page, 200); }, 15s));
    EXPECT_TRUE(page->setVersionEnabled());
    EXPECT_TRUE(page->setVersionButton()->isEnabled());
    settle(100ms);
    shot("reset-selected");
    // A second press on the chosen row takes the choice back, and the button goes with it.
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return !checked(page, 200); }, 15s));
    EXPECT_FALSE(page->setVersionEnabled());
    EXPECT_FALSE(page->setVersionButton()->isEnabled());

    // Without a local folder the reset goes straight to the service.
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    pressSetVersion(page);
    ASSERT_TRUE(waitUntil([&] { return currentVersion() == 200; }, 30s));
    EXPECT_TRUE(noDialogs());
    EXPECT_TRUE(backupsIn(backupsFolder()).empty());
    EXPECT_FALSE(toastTexts().contains(QStringLiteral("Reset Error")));
}

TEST_F(ResetDialog, AFailedVersionCannotBeChosenAndAListThatFailsShowsItsText)
{
    // Patched before the dialog opens, so the first list it gets already carries the failed status
    // for version 200.
    service->client().patch("version",
                            200,
                            {{"status",
                              {{"status_type", "FailedComposableVersionStatus"},
                               {"error", "SceneBuildComposableVersionFailed"},
                               {"message", "broken"},
                               {"stack_trace", nullptr}}}});
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    EXPECT_NE(page->row(200)->findChild<QLabel*>(QStringLiteral("versionFailed")), nullptr);
    EXPECT_EQ(page->row(201)->findChild<QLabel*>(QStringLiteral("versionFailed")), nullptr);
    pressRow(page, 200);
    EXPECT_FALSE(checked(page, 200));
    EXPECT_FALSE(page->setVersionEnabled());
    settle(200ms);
    shot("reset-failed-row");
    // The first page has to be gone, or the search for the second dialog could find it again.
    page->closeRoute();
    ASSERT_TRUE(noDialogs());

    // Set only now, so that the first list succeeds and the one failure falls on the list request
    // of the second opening.
    failNextJson(kListPath, 500, "The versions could not be listed");
    page = nullptr;
    // The panel is still open from openDialog(), so its chip is pressed directly and the scene is
    // not opened again.
    QTest::mouseClick(tab->findChild<SceneDetailInfo*>()->findChild<QWidget*>(QStringLiteral("versionChip")),
                      Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return (page = dialogPage<ResetVersionDialogPage>()) != nullptr; }, 15s));
    ASSERT_TRUE(waitUntil([&] { return page->shown() == ResetVersionDialogPage::Shown::error; }, 15s));
    ASSERT_NE(page->errorText(), nullptr);
    EXPECT_EQ(page->errorText()->text().toStdString(), "The versions could not be listed (500)");
    EXPECT_FALSE(page->setVersionEnabled());
    settle(200ms);
    shot("reset-list-error");
}

TEST_F(ResetDialog, TheFolderMovesToItsBackupBeforeTheServiceIsAskedOnceForTwoPresses)
{
    const fs::path folder = makeSceneFolder();
    const auto before = listing(folder);
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice() != nullptr; }, 15s));
    // The notice can appear before the backups folder is known and then ends after "saved to ".
    // Waiting for the path at its end keeps the exact comparison below from seeing the shorter
    // text.
    ASSERT_TRUE(waitUntil(
        [&] {
            return page->backupNotice() != nullptr
                   && page->backupNotice()->text().endsWith(QString::fromStdString(core::toUtf8(backupsFolder())));
        },
        15s));
    EXPECT_EQ(page->backupNotice()->text(),
              QStringLiteral("\u26A0\uFE0F Existing Scene Data Detected. Backup will be saved to ")
                  + QString::fromStdString(core::toUtf8(backupsFolder())));
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    settle(100ms);
    shot("reset-backup-notice");

    // The service holds the reset: the folder has moved by the time it is asked.
    service->client().holdNext(kResetPath, 1500);
    // Two presses with no settling between them. The button must be off right after the first, and
    // the count of one request at the end shows that the second asked for nothing.
    pressSetVersion(page);
    pressSetVersion(page);
    EXPECT_FALSE(page->setVersionEnabled());
    // The request has arrived but its answer is held for 1500 ms, so the state of the disk seen
    // next is the one from before the service answered.
    ASSERT_TRUE(waitUntil([&] { return resets() == 1; }, 15s));
    EXPECT_FALSE(fs::exists(folder)) << "moved before the reset call";
    EXPECT_EQ(backupsIn(backupsFolder()).size(), 1u);
    expectBackedUpAndReset(folder, before, backupsFolder());
    EXPECT_FALSE(toastTexts().contains(QStringLiteral("Backup Error")));
}

// Runs one case in two ways: "injected" fakes the rename error on a single drive, "memory" puts
// the backups on a mounted memory file system.
class ResetAcrossFileSystems : public ResetDialog, public ::testing::WithParamInterface<const char*> {};

TEST_P(ResetAcrossFileSystems, TheBackupIsACompleteCopyAndTheOriginalGoes)
{
    const std::string how = GetParam();
    fs::path backups = backupsFolder();
    // Created in both ways but used only by "memory". The object lives to the end of the test and
    // then deletes the directory with the backup in it.
    QTemporaryDir memory(QStringLiteral("/dev/shm/qh-backups-XXXXXX"));
    if (how == "injected") {
        container.overrideWith(sync::sceneBackupProvider, [](core::Ref&) -> std::unique_ptr<sync::SceneBackup> {
            return std::make_unique<InjectedRename>(std::errc::cross_device_link);
        });
    } else {
        // Invalid when the directory could not be made, for instance on a system without /dev/shm.
        if (!memory.isValid()) {
            GTEST_SKIP() << "no memory file system here";
        }
        backups = core::pathFromUtf8(memory.path().toStdString());
        auto clock = container.read(core::clockProvider);
        container.overrideWith(sync::backupScenesFolderProvider, [backups, clock](core::Ref&) {
            auto gate = std::make_shared<Gate>();
            // Opened in advance, which turns the held look-up into one that answers at once with
            // the memory folder.
            gate->open = true;
            return std::make_unique<sync::FolderLookup>(
                [gate, clock, backups] { return heldLookUp(gate, clock, backups, false); }, "memory backups folder");
        });
    }
    const fs::path folder = makeSceneFolder();
    const auto before = listing(folder);
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice() != nullptr; }, 15s));
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    pressSetVersion(page);
    // Takes the local path, because in the memory case the backup is not in backupsFolder().
    expectBackedUpAndReset(folder, before, backups);
}

// No name function is given, so the two runs are numbered 0 and 1 in this order.
INSTANTIATE_TEST_SUITE_P(Ways, ResetAcrossFileSystems, ::testing::Values("injected", "memory"));

// An error other than a drive crossing is not answered with a copy: the whole reset stops, the
// folder keeps its place and the service receives no request.
TEST_F(ResetDialog, ARefusedBackupBringsBothErrorsAndNoReset)
{
    container.overrideWith(sync::sceneBackupProvider, [](core::Ref&) -> std::unique_ptr<sync::SceneBackup> {
        return std::make_unique<InjectedRename>(std::errc::permission_denied);
    });
    const fs::path folder = makeSceneFolder();
    const auto before = listing(folder);
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice() != nullptr; }, 15s));
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    pressSetVersion(page);
    ASSERT_TRUE(toastShown(QStringLiteral("Backup Error")));
    ASSERT_TRUE(toastShown(QStringLiteral("Reset Error")));
    EXPECT_TRUE(noDialogs());
    // Leaves time for a late request or a late move to show before the checks that nothing
    // happened.
    settle(300ms);
    shot("reset-backup-error");
    EXPECT_EQ(listing(folder), before) << "the folder stays where it was";
    EXPECT_TRUE(backupsIn(backupsFolder()).empty());
    EXPECT_EQ(resets(), 0);
    EXPECT_EQ(currentVersion(), 201);
}

// The move is not undone when the service refuses: the folder is then found only among the
// backups, while the current version is still 201.
TEST_F(ResetDialog, ARefusedResetKeepsTheBackupAndShowsOnlyResetError)
{
    const fs::path folder = makeSceneFolder();
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice() != nullptr; }, 15s));
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    // Armed just before the press, so the failure meets the reset request itself.
    failNextJson(kResetPath, 500, "The version cannot be made current");
    pressSetVersion(page);
    ASSERT_TRUE(toastShown(QStringLiteral("Reset Error")));
    EXPECT_TRUE(toastShown(QStringLiteral("The version cannot be made current (500)")))
        << toastTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(toastTexts().contains(QStringLiteral("Backup Error")));
    EXPECT_TRUE(noDialogs());
    settle(300ms);
    shot("reset-error");
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(backupsIn(backupsFolder()).size(), 1u) << "the backup stays";
    EXPECT_EQ(currentVersion(), 201);
}

TEST_F(ResetDialog, ATapOutsideWhileTheResetRunsClosesThePageAndTheResetEndsSilently)
{
    const fs::path folder = makeSceneFolder();
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice() != nullptr; }, 15s));
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    // The service answers only long after the tap.
    service->client().holdNext(kResetPath, 10000);
    failNextJson(kResetPath, 500, "The version cannot be made current");
    qh::test::LogCapture log("reset_version_dialog");
    pressSetVersion(page);
    // The tap has to come after the request has reached the service, otherwise no reset would be
    // running when the page closes.
    ASSERT_TRUE(waitUntil([&] { return resets() == 1; }, 15s));
    DialogRoute* route = DialogRoute::of(page);
    ASSERT_NE(route, nullptr);
    // The route is the widget around the page, and a point 5 pixels from its corner lies outside
    // the page.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(noDialogs());
    // Guards the order the case depends on. A refusal already logged here would mean the page was
    // still open when it came, and the rest would prove nothing.
    EXPECT_EQ(log.count(core::LogLevel::severe, "reset of c-100"), 0u) << "the answer came before the tap";
    // The refusal arrives after the page has gone: nothing is shown for it.
    ASSERT_TRUE(waitUntil([&] { return log.contains(core::LogLevel::severe, "reset of c-100"); }, 45s));
    settle(100ms);
    EXPECT_FALSE(toastTexts().contains(QStringLiteral("Reset Error")))
        << toastTexts().join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(backupsIn(backupsFolder()).size(), 1u);
    EXPECT_EQ(currentVersion(), 201);
}

TEST_F(ResetDialog, TheRowsAndTheSelectionStayWhileTheNoticeFollowsTheBackupsFolder)
{
    makeSceneFolder();
    const fs::path backups = backupsFolder();
    auto clock = container.read(core::clockProvider);
    auto gate = std::make_shared<Gate>();
    // The gate stays closed while the dialog opens, so the notice is first built without a path.
    container.overrideWith(sync::backupScenesFolderProvider, [gate, clock, backups](core::Ref&) {
        return std::make_unique<sync::FolderLookup>(
            [gate, clock, backups] { return heldLookUp(gate, clock, backups, false); }, "held backups folder");
    });
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    const QString noticeStart = QStringLiteral("\u26A0\uFE0F Existing Scene Data Detected. Backup will be saved to ");
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice() != nullptr; }, 15s));
    EXPECT_EQ(page->backupNotice()->text(), noticeStart) << "no backups folder yet";
    pressRow(page, 200);
    ASSERT_TRUE(checked(page, 200));
    // The addresses are kept to show later that the same widgets were updated in place and not
    // built again.
    QWidget* row = page->row(200);
    QLabel* notice = page->backupNotice();

    gate->open = true;
    // Waits for any change of the text, then compares it exactly, so a wrong path fails with both
    // texts shown.
    ASSERT_TRUE(waitUntil([&] { return page->backupNotice()->text() != noticeStart; }, 15s));
    EXPECT_EQ(page->backupNotice()->text(), noticeStart + QString::fromStdString(core::toUtf8(backups)));
    EXPECT_EQ(page->backupNotice(), notice);
    EXPECT_EQ(page->row(200), row) << "the row is kept";
    EXPECT_TRUE(checked(page, 200));
    EXPECT_TRUE(page->setVersionEnabled());
    EXPECT_TRUE(shows(page->row(201), "currentVersion"));
}

// One row of the table below. The hold flags decide which gates start closed; backupsFail takes
// effect only once the backups gate is open.
struct HeldCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool holdFolder;  // the scene folder's look-up is still running at the press
    bool holdBackups; // so is the backups folder
    bool backupsFail; // and the backups folder then fails
};

// GoogleTest finds this by argument-dependent look-up, so it must stay in the namespace of
// HeldCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const HeldCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResetDuringLookUps : public ResetDialog, public ::testing::WithParamInterface<HeldCase> {};

// The press is accepted while a look-up still runs, and the move and the request follow once it
// ends. If the backups folder then fails, the dialog closes with a warning in the log and nothing
// is moved or asked.
TEST_P(ResetDuringLookUps, APressWaitsForWhatIsStillRunning)
{
    const HeldCase c = GetParam();
    const fs::path folder = makeSceneFolder();
    const auto before = listing(folder);
    const fs::path backups = backupsFolder();
    auto clock = container.read(core::clockProvider);
    auto folderGate = std::make_shared<Gate>();
    auto backupsGate = std::make_shared<Gate>();
    // A hold means a closed gate, hence the negation: for "backups" the folder gate starts open
    // and the backups gate closed.
    folderGate->open = !c.holdFolder;
    backupsGate->open = !c.holdBackups;
    // The string key is ignored, so the look-up gives the seeded folder whichever scene it is
    // asked for.
    container.overrideWith(sync::blendFolderProvider, [folderGate, clock, folder](core::Ref&, const std::string&) {
        return std::make_unique<sync::FolderLookup>(
            [folderGate, clock, folder] { return heldLookUp(folderGate, clock, folder, false); },
            "held scene folder look-up");
    });
    const bool fail = c.backupsFail;
    container.overrideWith(sync::backupScenesFolderProvider, [backupsGate, clock, backups, fail](core::Ref&) {
        return std::make_unique<sync::FolderLookup>(
            [backupsGate, clock, backups, fail] { return heldLookUp(backupsGate, clock, backups, fail); },
            "held backups folder");
    });
    qh::test::LogCapture log("reset_version_dialog");
    ResetVersionDialogPage* page = openDialog();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(listShown(page));
    // The notice depends on the scene folder alone: it is missing in "folder", but shown in
    // "backups" and "backupsFail" although their backups folder is not known yet.
    EXPECT_EQ(page->backupNotice() != nullptr, !c.holdFolder);
    pressRow(page, 200);
    ASSERT_TRUE(waitUntil([&] { return page->setVersionEnabled(); }, 15s));
    pressSetVersion(page);
    // 500 ms cover about 25 polls of a closed gate, enough for a request sent too early to be
    // counted.
    settle(500ms);
    EXPECT_EQ(resets(), 0) << "nothing is asked while a look-up runs";
    EXPECT_TRUE(fs::exists(folder));
    // Both gates are opened in every case; for one that was open from the start this changes
    // nothing.
    folderGate->open = true;
    backupsGate->open = true;
    if (c.backupsFail) {
        ASSERT_TRUE(noDialogs());
        EXPECT_TRUE(log.contains(core::LogLevel::warning, "No backup location selected"));
        settle(300ms);
        EXPECT_EQ(resets(), 0);
        EXPECT_EQ(listing(folder), before);
        EXPECT_FALSE(toastTexts().contains(QStringLiteral("Reset Error")));
        // No backup and no reset exist in this case, so the shared check below would wait for
        // version 200 in vain.
        return;
    }
    expectBackedUpAndReset(folder, before, backups);
}

// The last argument names the runs after the table, for example ".../backupsFail" in place of
// ".../2".
INSTANTIATE_TEST_SUITE_P(Held, ResetDuringLookUps,
                         ::testing::Values(HeldCase{"folder", true, false, false},
                                           HeldCase{"backups", false, true, false},
                                           HeldCase{"backupsFail", false, true, true}),
                         [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qh::ui::test

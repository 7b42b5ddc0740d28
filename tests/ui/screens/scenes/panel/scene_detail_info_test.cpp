// The scene detail's info panel: what its left part shows for each version
// state, and in a real window against the local service its chip, the
// editing lock, a failed build's report and the multiple-folders warning.

#include "scenes_fixture.h"

#include "core/spawn.h"
#include "core/text.h"
#include "sync/downloads/composable_version_download_controller.h"
#include "sync/holders/composable_version_state_controller.h"
#include "ui/dialogs/dialog_page.h"
#include "ui/screens/scenes/scene_detail.h"
#include "ui/screens/scenes/scene_detail_info.h"
#include "ui/screens/scenes/scene_files_view.h"

#include <QPushButton>

#include <filesystem>

namespace qh::ui::test {
namespace {

// Two kinds of test share this code. The first feeds hand-built version states to plain mapping
// functions and compares the returned kind, texts and numbers, with no window involved. The second
// opens a scene through the fixture's tab, changes records through the service's client or starts
// a download, and then waits for the panel's widgets to follow. Those changes arrive
// asynchronously, so a window test first opens the panel, then triggers a change, then polls with
// a time limit before it checks any text.
QH_LOGGER("scene_detail_info_test");

namespace fs = std::filesystem;
using Kind = VersionProgressView::Kind;
using S = sync::ComposableVersionState;

// The fixed uid and content version come back in expected texts: the failed-build test reads them
// as "cv-cv-x-3". The scene type matters as much as the status, because the mapping shows build
// stages for a Blender scene but not for a standard one.
model::ComposableVersion blenderVersion(model::ComposableVersionStatus status)
{
    model::ComposableVersion v;
    v.id = 7;
    v.uid = "cv-x";
    v.contentVersion = 3;
    v.status = std::move(status);
    v.composableType = model::ComposableTypeScene{model::SceneType{model::SceneTypeBlender{}}};
    return v;
}

// Differs from blenderVersion in the scene type alone, so a row with the same status shows what
// the type changes: the building stage gives updatedInfo here and a building view there.
model::ComposableVersion standardVersion(model::ComposableVersionStatus status)
{
    model::ComposableVersion v = blenderVersion(std::move(status));
    v.composableType = model::ComposableTypeScene{model::SceneType{model::SceneTypeStandard{}}};
    return v;
}

// With wasLocalBuilding set, even a version whose status is default maps to "Testing Scene" at
// 0.5; without it the same version maps to updatedInfo.
S synced(model::ComposableVersion v, bool wasLocalBuilding = false)
{
    sync::cv_state::Synced s;
    s.data = std::move(v);
    s.wasLocalBuilding = wasLocalBuilding;
    return S(s);
}

model::ComposableVersionStatus buildingAt(model::BuildingStage stage)
{
    return model::ComposableVersionStatusBuilding{stage};
}

// The defaults are expectations too. A row that names only a kind still demands an empty title,
// zero progress and an empty second line, and the "extracting" row, which adds a title, still
// demands zero progress.
struct ProgressRow {
    const char* name;
    S state;
    Kind kind;
    const char* title = "";
    double progress = 0;
    const char* secondLine = "";
};

// Walks the local states first, then the settled ones by status and build stage. Each row is
// independent, so a new state or stage needs only a new row.
TEST(VersionProgress, EachVersionStateAndStage)
{
    using model::BuildingStage;
    // The default status keeps the version itself neutral, so in the rows for local states the
    // result can only come from the state wrapped around it.
    const model::ComposableVersion plain = blenderVersion(model::ComposableVersionStatusDefault{});
    // Two rows are easy to misread. BuildingDelta takes its second line before its title, so
    // "Packing files" ends up below "Saving Scene". Updating at 0.5 puts the bar at 0.35 while the
    // text still gives the plain share, "50.00%".
    const std::vector<ProgressRow> rows = {
        {"notSynced", S{}, Kind::nothing},
        {"building", S(S::Building{plain}), Kind::building, "Building Scene", 0.25, "Cloud building your scene..."},
        {"buildingDelta", S(S::BuildingDelta{0.4, "Packing files", "Saving Scene", plain}), Kind::building,
         "Saving Scene", 0.4, "Packing files"},
        {"updating at 0.5", S(S::Updating{0.5, plain}), Kind::building, "Uploading", 0.35, "50.00%"},
        {"extracting", S(S::Extracting{plain}), Kind::generic, "Extracting"},
        {"retrying", S(S::Retrying{plain}), Kind::generic, "Retrying"},
        {"cancelling", S(S::Cancelling{plain}), Kind::generic, "Cancelling"},
        {"synced after a local build", synced(plain, true), Kind::building, "Testing Scene", 0.5,
         "Creating test render...(synced.wasLocalBuilding)"},
        {"synced default", synced(plain), Kind::updatedInfo},
        {"synced deleted", synced(blenderVersion(model::ComposableVersionStatusDeleted{})), Kind::updatedInfo},
        {"synced cancelled", synced(blenderVersion(model::ComposableVersionStatusCancelled{})), Kind::updatedInfo},
        {"synced unknown", synced(blenderVersion(model::ComposableVersionStatusUnknown{})), Kind::nothing},
        {"standard scene building", synced(standardVersion(buildingAt(BuildingStage::building))), Kind::updatedInfo},
        {"queuedForBuilding", synced(blenderVersion(buildingAt(BuildingStage::queuedForBuilding))), Kind::building,
         "Building Scene", 0.25, "Cloud building your scene..."},
        {"stage building", synced(blenderVersion(buildingAt(BuildingStage::building))), Kind::building,
         "Building Scene", 0.25, "Cloud building your scene..."},
        {"queudForProxyGeneration", synced(blenderVersion(buildingAt(BuildingStage::queudForProxyGeneration))),
         Kind::building, "Generating Proxy", 0.75, "Generating proxy for mobile..."},
        {"generatingProxy", synced(blenderVersion(buildingAt(BuildingStage::generatingProxy))), Kind::building,
         "Generating Proxy", 0.75, "Generating proxy for mobile..."},
        {"queuedForSplatGeneration", synced(blenderVersion(buildingAt(BuildingStage::queuedForSplatGeneration))),
         Kind::building, "Queue for Splat Generation", 0.5, "Creating a gaussian representation..."},
        {"generatingSplat", synced(blenderVersion(buildingAt(BuildingStage::generatingSplat))), Kind::building,
         "Generating Splat", 0.5, "Creating a gaussian representation..."},
        {"stage unknown", synced(blenderVersion(buildingAt(BuildingStage::unknown))), Kind::building, "-", 0.5, "-"},
        {"testing without a render", synced(blenderVersion(buildingAt(BuildingStage::testing))), Kind::building,
         "Testing Scene", 0.5, "Creating test render..."},
    };
    model::Composable composable;
    composable.uid = "c-x";
    for (const ProgressRow& row : rows) {
        // Names the row in any failure message; the EXPECT checks below do not stop the loop, so
        // one run reports every row that differs.
        SCOPED_TRACE(row.name);
        const VersionProgressView v = mapVersionProgress(row.state, composable);
        EXPECT_EQ(v.kind, row.kind);
        EXPECT_EQ(v.title.toStdString(), row.title);
        // Compared with a small tolerance, because a value such as 0.35 may be the result of
        // floating-point arithmetic.
        EXPECT_DOUBLE_EQ(v.progress, row.progress);
        EXPECT_EQ(v.secondLine.toStdString(), row.secondLine);
    }

    // The same stage as the last row of the table, but with a render id. That alone turns the
    // building view into a testRender view, which must carry the id on. It stands outside the
    // table because ProgressRow has no field for the id.
    model::ComposableVersion testing = blenderVersion(buildingAt(BuildingStage::testing));
    testing.testRenderId = 55;
    const VersionProgressView withRender = mapVersionProgress(synced(testing), composable);
    EXPECT_EQ(withRender.kind, Kind::testRender);
    EXPECT_EQ(withRender.testRenderId, std::optional<std::int64_t>(55));
}

TEST(VersionProgress, AFailedBuildCarriesItsTitleReportAndIds)
{
    // The titles don't simply follow the enumerator names: assetTest reads "Scene test error", not
    // an asset error.
    const std::vector<std::pair<model::ComposableVersionFailed, const char*>> titles = {
        {model::ComposableVersionFailed::sceneBuild, "Scene build error"},
        {model::ComposableVersionFailed::assetBuild, "Asset build error"},
        {model::ComposableVersionFailed::proxyBuild, "Proxy build error"},
        {model::ComposableVersionFailed::queueTimeout, "Queue timeout"},
        {model::ComposableVersionFailed::assetTest, "Scene test error"},
        {model::ComposableVersionFailed::splatGeneration, "Splat generation error"},
        {model::ComposableVersionFailed::unknown, "Unknown error"},
    };
    model::Composable composable;
    composable.uid = "c-x";
    for (const auto& [error, title] : titles) {
        SCOPED_TRACE(title);
        const VersionProgressView v = mapVersionProgress(
            synced(blenderVersion(model::ComposableVersionStatusFailed{error, std::nullopt, "trace"})), composable);
        EXPECT_EQ(v.kind, Kind::error);
        EXPECT_EQ(v.title.toStdString(), title);
        // A missing message must stay absent rather than become an empty string, while the trace
        // next to it is still passed on.
        EXPECT_EQ(v.message, std::nullopt);
        EXPECT_EQ(v.stackTrace, std::optional<QString>(QStringLiteral("trace")));
        // Each id gets a prefix in front of a uid that already starts with the same letters. "c-"
        // plus "c-x" gives the first line; "cv-" plus "cv-x" plus "-" and content version 3 gives
        // the second.
        EXPECT_EQ(v.ids, QStringLiteral("c-c-x\ncv-cv-x-3"));
    }
}

// Covers the fixed texts that depend on a single enum or status value: the toast title for each
// failure kind, and the word and bar position for a test render.
TEST(VersionProgress, FailureToastTitlesAndTestRenderTexts)
{
    using K = sync::CVFailure::Kind;
    EXPECT_EQ(versionFailureToastTitle(K::buildingFailure), QStringLiteral("Building Error"));
    EXPECT_EQ(versionFailureToastTitle(K::retryFailure), QStringLiteral("Retry Error"));
    EXPECT_EQ(versionFailureToastTitle(K::cancelFailure), QStringLiteral("Cancel Error"));
    EXPECT_EQ(versionFailureToastTitle(K::extractingFailure), QStringLiteral("Extracting Error"));
    EXPECT_EQ(versionFailureToastTitle(K::updateFailure), QStringLiteral("Update Error"));

    struct RenderRow {
        model::RenderStatus status;
        double progress;
        const char* word;
    };
    using namespace model;
    // The bar moves from 0.5 when queued through 0.6, 0.7, 0.8 and 0.9 to 1.0 when completed.
    // Waiting for preparation or packaging reads the same as doing it. Statuses outside that path,
    // such as failed or cancelled, stay at 0.5, and so does VOD packaging although it shares the
    // word "packaging".
    const std::vector<RenderRow> rows = {
        {RenderStatusQueued{}, 0.5, "creating"},
        {RenderStatusQueuedForPreparation{}, 0.6, "preparing"},
        {RenderStatusPreparing{}, 0.6, "preparing"},
        {RenderStatusQueuedForRendering{}, 0.7, "queued"},
        {RenderStatusRendering{}, 0.8, "rendering"},
        {RenderStatusQueuedForPackaging{}, 0.9, "packaging"},
        {RenderStatusPackaging{}, 0.9, "packaging"},
        {RenderStatusVodPackaging{}, 0.5, "packaging"},
        {RenderStatusStabilizing{}, 0.5, "stabilizing"},
        {RenderStatusDefault{}, 1.0, "completed"},
        {RenderStatusBuilding{}, 0.5, "building"},
        {RenderStatusDeleted{}, 0.5, "deleted"},
        {RenderStatusFailed{}, 0.5, "error"},
        {RenderStatusCancelled{}, 0.5, "cancelled"},
        {RenderStatusUnknown{}, 0.5, "-"},
    };
    for (const RenderRow& row : rows) {
        SCOPED_TRACE(row.status.toString());
        EXPECT_DOUBLE_EQ(testRenderProgress(row.status), row.progress);
        EXPECT_EQ(renderStatusMessage(row.status).toStdString(), row.word);
    }
}

// Content version 1 reads "Created" and 2 reads "Updated". The second argument is in milliseconds:
// 5 * 3600'000 is 18,000,000, shown as 5 hours, while 10'000 is still "a moment ago". An update
// from the mobile app gets no "from" part at all.
TEST(VersionProgress, UpdatedTextByContentVersionAndPlatform)
{
    model::ComposableVersion v = blenderVersion(model::ComposableVersionStatusDefault{});
    v.contentVersion = 1;
    v.updatedFrom = model::PlatformType::desktopApp;
    EXPECT_EQ(versionUpdatedText(v, 10'000), QStringLiteral("Created a moment ago from Hub"));
    v.contentVersion = 2;
    v.updatedFrom = model::PlatformType::blender;
    EXPECT_EQ(versionUpdatedText(v, 5 * 3600'000), QStringLiteral("Updated 5 hours ago from Blender"));
    v.updatedFrom = model::PlatformType::backend;
    EXPECT_EQ(versionUpdatedText(v, 10'000), QStringLiteral("Updated a moment ago from Backend"));
    v.updatedFrom = model::PlatformType::mobileApp;
    EXPECT_EQ(versionUpdatedText(v, 10'000), QStringLiteral("Updated a moment ago"));
}

// Adds the steps the window tests share: reaching a scene's info panel, reading a label by its
// object name, and changing a version's status on the service.
class InfoPanel : public ScenesFixture {
protected:
    // Opens the tab, waits for its three scenes, opens the one with this uid and waits for its
    // version to load before looking for the panel. Returns null when the detail, its version or
    // the panel doesn't appear, so callers must assert on the result before using it.
    SceneDetailInfo* openPanel(const std::string& uid)
    {
        openTab();
        // A non-fatal check, since the fatal ASSERT macros can only be used in functions that
        // return void.
        EXPECT_TRUE(rowsShown(3));
        tab->openScene(root().painter().rowPeek(indexOf(uid)));
        settle();
        auto* detail = qobject_cast<SceneDetail*>(tab->top());
        // The null test comes first, so the lambda never dereferences a detail that isn't there.
        if (detail == nullptr
            || !waitUntil([&] { return detail->versioned() != nullptr; }, 15s)) {
            return nullptr;
        }
        auto* info = detail->versioned()->findChild<SceneDetailInfo*>();
        if (info != nullptr) {
            // Either sign ends the wait, because a scene locked for editing shows the hubEditing
            // label while its buttons are hidden.
            waitUntil(
                [&] {
                    return shownChild(info, QStringLiteral("infoActions")) != nullptr
                           || shownChild(info, QStringLiteral("hubEditing")) != nullptr;
                },
                15s);
        }
        return info;
    }
    // Gives an empty string both for a label that isn't shown and for one without text. A check
    // that something is absent therefore has to use shownChild itself.
    static QString textOf(QWidget* root, const char* name)
    {
        auto* l = shownChild<QLabel>(root, QString::fromLatin1(name));
        return l != nullptr ? l->text() : QString();
    }
    // Changes the record on the service only. The panel learns of it through its own sync, so a
    // caller must wait before it checks anything.
    void patchVersion(std::int64_t id, const core::Json& status) { service->client().patch("version", id, {{"status", status}}); }
};

// Checks the unlocked panel first, then switches editing off on the open scene, so the lock has to
// reach a panel that is already shown.
TEST_F(InfoPanel, TheSettledVersionsChipAndTheEditingLock)
{
    SceneDetailInfo* info = openPanel("c-demo-blender-scene");
    ASSERT_NE(info, nullptr);
    // The panel can exist before its chip is filled, so the test waits for text and only then
    // compares it.
    ASSERT_TRUE(waitUntil([&] { return !textOf(info, "versionChipText").isEmpty(); }));
    EXPECT_EQ(textOf(info, "versionChipText"), QStringLiteral("V2"));
    EXPECT_TRUE(textOf(info, "versionUpdatedText").startsWith(QStringLiteral("Updated ")))
        << textOf(info, "versionUpdatedText").toStdString();
    EXPECT_EQ(shownChild(info, QStringLiteral("hubEditing")), nullptr);
    EXPECT_EQ(shownChild(info, QStringLiteral("multipleScenesWarning")), nullptr);
    settle(300ms);
    shot("panel-settled");

    service->client().patch("composable", 100, {{"editing_enabled", false}});
    ASSERT_TRUE(waitUntil([&] { return shownChild(info, QStringLiteral("hubEditing")) != nullptr; }, 15s));
    EXPECT_EQ(textOf(info, "hubEditing"), QStringLiteral("HUB EDITING"));
    // isVisibleTo asks whether a button would show if the panel did, so the result reflects hiding
    // inside the panel and not the state of the window around it.
    for (QPushButton* b : info->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isVisibleTo(info)) << b->text().toStdString();
    }
    shot("panel-hub-editing");
}

// Sends the same failure twice, first without and then with a message, so the message is the only
// thing that can explain why the second tap opens a report.
TEST_F(InfoPanel, AFailedBuildOpensItsCopyableReportOnlyWithAMessage)
{
    SceneDetailInfo* info = openPanel("c-demo-blender-scene");
    ASSERT_NE(info, nullptr);
    // The trace holds a path in a home folder, which gives the sanitizing step something realistic
    // to work on.
    const std::string trace = "Traceback (most recent call last):\n  File \"/home/jane/build.py\", line 3\nValueError";
    patchVersion(201, {{"status_type", "FailedComposableVersionStatus"},
                       {"error", "SceneBuildComposableVersionFailed"},
                       {"message", nullptr},
                       {"stack_trace", trace}});
    // Looks the widget up anew on each call, because a new status may replace the one found
    // before.
    const auto shownError = [&] { return shownChild<SceneErrorText>(info, QStringLiteral("SceneErrorText")); };
    ASSERT_TRUE(waitUntil([&] { return shownError() != nullptr; }, 15s));
    auto* error = shownError();
    EXPECT_EQ(textOf(error, "errorTitle"), QStringLiteral("Scene build error"));
    EXPECT_EQ(textOf(error, "errorHint"), QStringLiteral("Tap to see full error details"));
    EXPECT_EQ(shownChild(error, QStringLiteral("errorMessage")), nullptr);
    shot("panel-failed-no-message");
    QTest::mouseClick(error, Qt::LeftButton);
    // An absent dialog can't be waited for, so the test gives one time to appear before it checks
    // that none did.
    settle(300ms);
    EXPECT_TRUE(noDialogs()) << "without a message the tap opens nothing";

    patchVersion(201, {{"status_type", "FailedComposableVersionStatus"},
                       {"error", "SceneBuildComposableVersionFailed"},
                       {"message", "The scene could not be built"},
                       {"stack_trace", trace}});
    ASSERT_TRUE(waitUntil(
        [&] {
            auto* e = shownError();
            return e != nullptr && shownChild(e, QStringLiteral("errorMessage")) != nullptr;
        },
        15s));
    // Fetched again after the second patch; the pointer from the first failure may no longer be
    // the widget on screen.
    error = shownError();
    EXPECT_EQ(textOf(error, "errorMessage"), QStringLiteral("The scene could not be built"));
    QTest::mouseClick(error, Qt::LeftButton);
    DialogPage* report = nullptr;
    // The object name is part of the condition, so another dialog page can't be taken for the
    // report.
    ASSERT_TRUE(waitUntil([&] {
        report = dialogPage<DialogPage>();
        return report != nullptr && report->objectName() == QStringLiteral("SceneErrorReport");
    }));
    // The expected text comes from the sanitizer itself. The test thus shows that the report
    // displays sanitized text, not which parts the sanitizer replaces.
    const QString sanitized = QString::fromStdString(core::text::toStackTraceSanitized(trace));
    EXPECT_EQ(textOf(report, "reportTrace"), sanitized);
    settle(300ms);
    shot("panel-failed-report");
    QPushButton* copy = nullptr;
    for (QPushButton* b : report->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Copy to Clipboard")) {
            copy = b;
        }
    }
    ASSERT_NE(copy, nullptr);
    QTest::mouseClick(copy, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !clipboard->writes.empty(); }));
    // The copied text joins the ids, the title, the message and the sanitized trace, each starting
    // on a new line. The second id ends in "-2", the content version that the chip shows as V2.
    // The trace must be the sanitized one here as well, since this text leaves the app.
    EXPECT_EQ(clipboard->writes.back(), QStringLiteral("c-c-demo-blender-scene\ncv-cv-demo-scene-v2-2\nScene build error\n"
                                                       "The scene could not be built\n")
                                            + sanitized);
    // Copying also closes the report.
    EXPECT_TRUE(noDialogs());
}

// Runs one version through download and extraction, then duplicates its folder on disk and reopens
// the scene, so the same version is seen first with one folder and then with two.
TEST_F(InfoPanel, DownloadProgressThenTheWarningForTwoFoldersOfOneVersion)
{
    SceneDetailInfo* info = openPanel("c-demo-blender-scene");
    ASSERT_NE(info, nullptr);
    auto version = container.read(sync::composableVersionStateControllerProvider, std::int64_t{201});
    // The state's data is dereferenced for the download below, so a missing value has to stop the
    // test here.
    ASSERT_NE(version->state().data(), nullptr);
    // Slow files, so the running download is seen.
    service->client().holdNext("/_files/*", 800, 20);
    auto download = container.read(sync::composableVersionDownloadStateControllerProvider, std::int64_t{201});
    // Spawned rather than awaited, so the test goes on and can watch the panel while the download
    // runs.
    core::spawn(download->downloadComposable(*version->state().data()), "download", logger);
    ASSERT_TRUE(waitUntil([&] { return info->left() == SceneDetailInfo::Left::downloading; }, 15s));
    auto* downloading = shownChild(info, QStringLiteral("downloadProgressText"));
    ASSERT_NE(downloading, nullptr);
    EXPECT_EQ(textOf(downloading, "progressTitle"), QStringLiteral("Downloading"));
    EXPECT_TRUE(textOf(downloading, "progressSecondLine").endsWith(QLatin1Char('%')));
    shot("panel-downloading");

    // Downloaded and extracted: one scene folder names the version.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Downloaded alone isn't the end, since extraction follows. Waiting for both flags and
            // for the panel's left part to return to progress makes sure the scene folder is in
            // place before it is looked up.
            const auto* s = version->state().synced();
            return s != nullptr && s->downloaded && s->extracted && info->left() == SceneDetailInfo::Left::progress;
        },
        30s))
        << version->state().toString().substr(0, 300) << "\n"
        << download->state().toString().substr(0, 600);
    settle(300ms);
    EXPECT_EQ(shownChild(info, QStringLiteral("multipleScenesWarning")), nullptr);

    // A copy of that folder: the next look at the version counts two.
    const auto lookup = container.read(sync::blendFolderExistsProvider,
                                       std::make_pair(std::string("c-demo-blender-scene"), std::int64_t{201}));
    // The lookup fills in asynchronously, and the folder is dereferenced for the copy below.
    ASSERT_TRUE(waitUntil([&] { return lookup->state().folder.has_value(); }));
    // Kept as a copy, so the path stays usable after the tab is closed and the lookup's state
    // moves on.
    const std::optional<fs::path> found = lookup->state().folder;
    // The copy lands beside the original, where it counts as a second folder of the same version.
    // The recursive option is needed to bring subfolders along; without it only the files directly
    // inside would be copied.
    fs::copy(*found, found->parent_path() / "Demo Blender Scene copy", fs::copy_options::recursive);
    // Reopening the scene makes the panel look at the folders again. The old panel pointer must
    // not be used after this, so it is assigned anew.
    closeTab();
    info = openPanel("c-demo-blender-scene");
    ASSERT_NE(info, nullptr);
    // Shown, not only built: the click goes where the user's would.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto* chip = info->findChild<QWidget*>(QStringLiteral("multipleScenesWarning"));
            return chip != nullptr && chip->isVisible() && !chip->rect().isEmpty();
        },
        15s))
        << container.read(sync::sceneFolderMatchCountProvider, std::string("cv-demo-scene-v2"))->state().value_or(-1)
        << " " << found->string();
    shot("panel-multiple-scenes");
    QTest::mouseClick(info->findChild<QWidget*>(QStringLiteral("multipleScenesWarning")), Qt::LeftButton);
    DialogPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = dialogPage<DialogPage>();
        return page != nullptr && page->objectName() == QStringLiteral("MultipleScenesDialog");
    }));
    const QString location = QString::fromStdString(
        container.read(core::sceneLocationControllerProvider)->state().defaultSceneLocationPath());
    // The dialog names the version by its plain uid, without the added prefix and content version
    // of the error report, and gives the default scene location rather than either folder.
    EXPECT_EQ(textOf(page, "multipleScenesText"),
              QStringLiteral("Multiple scenes found for version_uid=cv-demo-scene-v2 in %1.\n\nThis can cause "
                             "unexpected behavior if left unaddressed.")
                  .arg(location));
    settle(300ms);
    shot("panel-multiple-scenes-dialog");
}

// Files whose server announces no length: the download's ring gives way to
// the spinner and no percentage is shown, until the version is downloaded.
TEST_F(InfoPanel, ADownloadWithoutALengthShowsTheSpinnerAndNoShare)
{
    SceneDetailInfo* info = openPanel("c-demo-blender-scene");
    ASSERT_NE(info, nullptr);
    auto version = container.read(sync::composableVersionStateControllerProvider, std::int64_t{201});
    ASSERT_NE(version->state().data(), nullptr);
    // The low rate, 32 KiB per second, keeps the download running long enough for its widgets to
    // be checked.
    service->client().hook("throttle", {{"path", "/_files/*"}, {"bytes_per_second", 32768}, {"unsized", true}});
    auto download = container.read(sync::composableVersionDownloadStateControllerProvider, std::int64_t{201});
    core::spawn(download->downloadComposable(*version->state().data()), "download", logger);
    QWidget* downloading = nullptr;
    // Waits for the spinner inside the progress widget, not just for the widget, since the same
    // widget also appears in downloads that do show a percentage.
    ASSERT_TRUE(waitUntil(
        [&] {
            downloading = shownChild(info, QStringLiteral("downloadProgressText"));
            return downloading != nullptr && shownChild(downloading, QStringLiteral("progressSpinner")) != nullptr;
        },
        15s))
        << download->state().toString().substr(0, 600);
    // Must hold before the next line reads through the pointer; it is null when no download is
    // running.
    ASSERT_NE(download->state().downloading(), nullptr);
    EXPECT_TRUE(download->state().downloading()->indeterminate);
    EXPECT_EQ(info->left(), SceneDetailInfo::Left::downloading);
    EXPECT_EQ(textOf(downloading, "progressTitle"), QStringLiteral("Downloading"));
    EXPECT_EQ(shownChild(downloading, QStringLiteral("buildingRing")), nullptr);
    // Checks the widget and not its text, because textOf would give an empty string for a shown
    // but empty line too.
    EXPECT_EQ(shownChild(downloading, QStringLiteral("progressSecondLine")), nullptr) << "no percentage";
    shot("panel-downloading-unsized");

    // The limit is longer than in the other download test because the files arrive at the
    // throttled rate. The panel must leave the spinner even though it never learned a length.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto* s = version->state().synced();
            return s != nullptr && s->downloaded && info->left() == SceneDetailInfo::Left::progress;
        },
        60s))
        << download->state().toString().substr(0, 600);
}

} // namespace
} // namespace qh::ui::test

// The export take dialog in a real offscreen window on the service's takes:
// the rows a take offers and the page height, the exported names, copies
// awaited before the folder opens and the toast counts them, failures
// named, nothing ticked. The naming and copy rules themselves are tested
// beside the export in tests/media.

#include "ui/dialogs/export_take_dialog.h"

#include "backend/rest/service_clients.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "ui/platform/file_pickers.h"
#include "ui/widgets/dialog_button.h"

#include "folder_picker.h"
#include "screenshot.h"
#include "support/folder_files.h"
#include "support/run_task.h"
#include "support/service_client.h"
#include "support/temp_home.h"
#include "support/test_container.h"
#include "support/token_sources.h"
#include "ui_fixture.h"

#include <QCheckBox>
#include <QLabel>

#include <filesystem>
#include <fstream>

namespace qh::test {
namespace {

namespace fs = std::filesystem;
using Option = ui::ExportCaptureDataOptions;

// Each test gets its own service run, home folder and container. SetUp fetches two takes, and the
// tests then edit their local copies, so changing a sequence number or take type affects only what
// the dialog is shown. The usual path is open(), tick rows, click confirm, wait for allClosed(),
// then check the export folder, the opener and the toasts.
class ExportTakeDialogTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The token goes into the shared source before the first request is made, as both
        // getTakeV2 calls below already go through it.
        restTokens->token = service.client().creatorIdToken();
        useFolders(container, home);
        useRestService(container, service.baseUrl(), restTokens);
        // The container owns the picker. The fixture keeps only a raw pointer, to script the
        // answer and read back what the dialog asked.
        container.overrideWith(ui::filePickersProvider, [this](core::Ref&) -> std::unique_ptr<ui::FilePickers> {
            auto p = std::make_unique<FolderPicker>();
            picker = p.get();
            return p;
        });
        // Reading the provider makes the factory above run, which is what fills picker. Without it
        // picker would still be null when its folder is set below.
        container.read(ui::filePickersProvider);
        auto client = container.read(backend::renderApiClientProvider);
        still = runTask(client->getTakeV2(300));
        video = runTask(client->getTakeV2(301));
        store = container.read(core::foldersProvider)->depsPath();
        folder = home.sub("export");
        fs::create_directories(folder);
        picker->folder = core::toQString(folder);
    }

    // What the take download leaves in the store: each file named as the
    // take's getters say, holding its own name.
    void download(const model::Take& take)
    {
        // Only the source side of each planned copy is used. Because a file holds its own store
        // name, a test can later tell from the content which source ended up under an exported
        // name.
        for (const auto& copy : media::captureCopies(take, store, allOf(take), "x")) {
            fs::create_directories(copy.source.parent_path());
            std::ofstream(copy.source, std::ios::binary) << core::toUtf8(copy.source.filename());
        }
    }
    static std::set<Option> allOf(const model::Take& take)
    {
        const auto offered = media::offeredCaptureOptions(take);
        return {offered.begin(), offered.end()};
    }
    ui::ExportCaptureDataPage* open(const model::Take& take, std::optional<std::string> scene = std::string("Forest"))
    {
        route = ui::ExportTakeDialog::show(
            &window, QStringLiteral("Export Take %1").arg(take.sequenceNumber), take, scene);
        // ASSERT_TRUE cannot be used in a function that returns a value, so a route that does not
        // settle is recorded as a failure and the test runs on.
        EXPECT_TRUE(settled(route));
        return static_cast<ui::ExportCaptureDataPage*>(route->page());
    }
    static QStringList labels(ui::ExportCaptureDataPage* page)
    {
        // The texts keep the page's row order, so comparing the joined string checks order as well
        // as wording.
        QStringList out;
        for (QCheckBox* box : page->rows()) {
            out << box->text();
        }
        return out;
    }
    QStringList toastTexts()
    {
        QStringList out;
        // This collects every label below the toast host, titles and messages alike, so tests
        // search the list instead of comparing it whole.
        for (QLabel* l : toasts().findChildren<QLabel*>()) {
            out << l->text();
        }
        return out;
    }
    void tickAll(ui::ExportCaptureDataPage* page)
    {
        for (QCheckBox* box : page->rows()) {
            // A click without a position lands in the middle of the widget, where a wide check box
            // may have neither indicator nor label, so this aims near the left edge. Clicks
            // toggle, so the helper expects a page with nothing ticked yet.
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        }
    }

    LocalServiceRun service;
    TempHome home;
    std::shared_ptr<FixedIdTokenSource> restTokens = std::make_shared<FixedIdTokenSource>();
    FolderPicker* picker = nullptr;
    model::Take still;
    model::Take video;
    fs::path store;
    fs::path folder;
    // Route of the latest open() call; the next call overwrites it.
    ui::DialogRoute* route = nullptr;
};

TEST_F(ExportTakeDialogTest, RowsFollowTheTakesFilesAndSetTheHeight)
{
    model::Take bareStill = still;
    // The still type is copied out, stripped of its depth links and put back, so the fetched take
    // stays complete for the matte below.
    auto stillType = *still.takeType.still();
    stillType.stillArDepthDownloadUrl.reset();
    stillType.stillArHumanDepthDownloadUrl.reset();
    bareStill.takeType = stillType;
    bareStill.artifacts.clear();
    model::Take fullVideo = video;
    // The matte row must appear whatever the service's video carries. If there is none, the
    // still's first artifact is borrowed and only its type is changed.
    if (!fullVideo.humanMatteArtifact()) {
        model::TakeArtifact matte = still.artifacts.at(0);
        matte.artifactType = model::TakeArtifactTypeHumanMatteVideo{};
        fullVideo.artifacts.push_back(matte);
    }
    model::Take placeholder = still;
    placeholder.takeType = model::PlaceholderTakeType{};

    // The heights follow the row count: 150 with no rows plus 45 for each row. Two rows give 150 +
    // 90 = 240 and six give 150 + 270 = 420.
    const struct {
        const char* name;
        const model::Take* take;
        const char* rows;
        int height;
    } cases[] = {
        {"still without depth", &bareStill, "Backplate,Frame Data", 240},
        {"full video", &fullVideo, "Backplate,Backplate Audio,Depth,Human Depth,Human Matte,Frame Data", 420},
        {"placeholder", &placeholder, "", 150},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* page = open(*c.take);
        EXPECT_EQ(labels(page).join(QLatin1Char(',')), QString::fromLatin1(c.rows));
        EXPECT_EQ(page->size(), QSize(400, c.height));
        // The height picks out the full video case, the one with every row to show in the
        // screenshot.
        if (c.height == 420) {
            tickAll(page);
            saveScreenshot(window, QStringLiteral("export_take_full_video"));
        }
        // The dialog must be gone before the next case opens its own, or the two would stack in
        // the same window.
        page->closeRoute();
        ASSERT_TRUE(allClosed());
    }
}

TEST_F(ExportTakeDialogTest, ConfirmCopiesTheTickedFilesThenOpensTheFolderAndCountsThem)
{
    download(video);
    // A file of that name already there is replaced.
    std::ofstream(folder / "Forest_Take-2-backplate.mp4") << "old";
    // The number is changed after the download, since it shapes the exported name (Take-2) and not
    // the name in the store.
    video.sequenceNumber = 2;
    auto* page = open(video);
    // Rows 0 and 2 are Backplate and Depth, with Backplate Audio left unticked between them. Frame
    // Data is taken from the end because its index depends on whether the take offers a matte.
    QTest::mouseClick(page->rows()[0], Qt::LeftButton, {}, QPoint(8, 20)); // Backplate
    QTest::mouseClick(page->rows()[2], Qt::LeftButton, {}, QPoint(8, 20)); // Depth
    QTest::mouseClick(page->rows().back(), Qt::LeftButton, {}, QPoint(8, 20)); // Frame Data
    saveScreenshot(window, QStringLiteral("export_take_ticked"));
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    // The checks below rely on the copies, the opened folder and the toast all being done once the
    // dialog has closed.
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(picker->title, QStringLiteral("Choose a location to export capture files."));
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"Forest_Take-2-backplate.mp4", "Forest_Take-2-depth.zip",
                                                         "Forest_Take-2-frame_data.json"}));
    // The exported file must hold the backplate's store name, written there by download(). Finding
    // "old" would mean the existing file was kept, and another name that the wrong source was
    // copied.
    EXPECT_EQ(contentOf(folder / "Forest_Take-2-backplate.mp4"),
              core::toUtf8(core::pathFromUtf8(*video.getBackplatePath(core::toUtf8(store) + "/")).filename()));
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], core::toQString(folder));
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("3 files exported"))) << toastTexts().join(QLatin1Char('|')).toStdString();
    saveScreenshot(window, QStringLiteral("export_take_done_toast"));
}

TEST_F(ExportTakeDialogTest, FilesMissingFromTheStoreAreNamedAndNotCounted)
{
    // Nothing was downloaded.
    still.sequenceNumber = 4;
    auto* page = open(still);
    tickAll(page);
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(allClosed());
    EXPECT_TRUE(filesIn(folder).empty());
    // The folder is opened even though no file reached it, and the count toast appears beside the
    // error toast.
    ASSERT_EQ(opener->opened.size(), 1u);
    const QStringList texts = toastTexts();
    EXPECT_TRUE(texts.contains(QStringLiteral("0 files exported"))) << texts.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Export Error")));
    // The error text is searched for the exported name, not the store name, and the name may stand
    // anywhere in a longer message.
    const bool named = std::any_of(texts.begin(), texts.end(), [](const QString& t) {
        return t.contains(QStringLiteral("Forest_Take-4-backplate.png"));
    });
    EXPECT_TRUE(named) << texts.join(QLatin1Char('|')).toStdString();
    saveScreenshot(window, QStringLiteral("export_take_missing_files"));
}

TEST_F(ExportTakeDialogTest, NothingTickedStillCountsZeroAndNoFolderClosesSilently)
{
    auto* page = open(video);
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(allClosed());
    // Confirming with no ticks still runs the whole path: the picker is asked, the folder opens
    // and a zero is counted.
    EXPECT_EQ(picker->asked, 1);
    EXPECT_EQ(opener->opened.size(), 1u);
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("0 files exported")));
    // The first export's toasts are dismissed and given time to leave, so that the empty toast
    // list at the end speaks for the second export alone.
    for (auto* t : toasts().toasts()) {
        t->dismiss();
    }
    QTest::qWait(400);

    // An empty folder stands for a picker closed without a choice. The files are downloaded and
    // ticked this time, so an empty export folder cannot be explained by missing sources.
    picker->folder.reset();
    download(video);
    page = open(video);
    tickAll(page);
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(allClosed());
    EXPECT_EQ(picker->asked, 2);
    // Still the single opening from the first half.
    EXPECT_EQ(opener->opened.size(), 1u);
    EXPECT_TRUE(filesIn(folder).empty());
    EXPECT_TRUE(toasts().toasts().empty());
}

TEST_F(ExportTakeDialogTest, AChecksumThatNamesNoStoreFileEndsInAnErrorNotAStuckDialog)
{
    auto type = *still.takeType.still();
    type.stillArBackplateChecksum = "not base64 of sixteen bytes";
    still.takeType = type;
    auto* page = open(still);
    tickAll(page);
    QTest::mouseClick(page->confirmButton(), Qt::LeftButton);
    // An error that left the dialog open would stop the test here. Unlike a file missing from the
    // store, this failure ends the export before the folder is opened.
    ASSERT_TRUE(allClosed());
    EXPECT_TRUE(filesIn(folder).empty());
    EXPECT_TRUE(opener->opened.empty());
    EXPECT_TRUE(toastTexts().contains(QStringLiteral("Export Error"))) << toastTexts().join(QLatin1Char('|')).toStdString();
}

} // namespace
} // namespace qh::test

// The New Asset page in a real window against the local service: an asset
// created from a dropped model and picture, the drops and picks the source
// and thumbnail zones take or refuse, failed uploads that say why, a failed
// form check, and "Cancel" during an upload.

#include "asset_screens_fixture.h"
#include "core/files/path_text.h"
#include "ui/screens/assets/asset_upload_new_asset_page.h"
#include "ui/screens/assets/height_box.h"
#include "ui/screens/assets/picture_box.h"
#include "ui/widgets/accent_button.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>

namespace qh::ui::assets::test {
namespace {

using upload::AssetSrcUploadComplete;
using upload::AssetSrcUploading;
using upload::ImageUploadComplete;
using upload::ImageUploading;
using upload::WaitingForAssetSrcFile;

// Opens the page before each test and checks it from two sides: the form state behind the page,
// and the widgets looked up by object name. A drop or click goes in through a widget, then waitFor
// polls until the form or the widget reaches the expected value.
class NewAssetPageTest : public AssetScreensTest {
protected:
    void SetUp() override
    {
        AssetScreensTest::SetUp();
        page = AssetUploadNewAssetPage::push(&window, container);
        // The spy is attached right after the push, so a close later in the test is counted with
        // its argument.
        closed = std::make_unique<QSignalSpy>(page.data(), &AssetUploadNewAssetPage::closed);
    }
    // Returns a reference reached through page, so a test that compares before with after has to
    // copy the state first, and none may call this once the page is gone.
    const upload::AssetUploadDialogFormState& form() { return page->form()->state(); }
    FileDropZone* sourceZone() { return find<FileDropZone>("sourceZone"); }
    FileDropZone* thumbnailZone() { return find<FileDropZone>("thumbnailZone"); }
    HeightBox* statusBox() { return find<HeightBox>("_UploadStatusBox"); }

    // Drops one file and returns when its upload is complete. A failed ASSERT leaves only this
    // helper: the calling test runs on with the failure recorded.
    void uploadSource(const char* name = "chair.glb")
    {
        drop(sourceZone(), {makeFile(name, 30000)});
        ASSERT_TRUE(waitFor([&] { return form().assetSrcUploadState.is<AssetSrcUploadComplete>(); }))
            << form().toString();
    }
    // A click toggles the box, so a second call switches the thumbnail off again.
    void switchThumbnailOn() { QTest::mouseClick(find<QCheckBox>("thumbnailSwitch"), Qt::LeftButton); }

    // Turns null when the page object is deleted, which is how tests see that a closed page is
    // really gone.
    QPointer<AssetUploadNewAssetPage> page;
    // A spy is bound to one page object, so a test that pushes another page has to replace the spy
    // as well.
    std::unique_ptr<QSignalSpy> closed;
};

TEST_F(NewAssetPageTest, CreatesAnAssetFromADroppedModelAndPicture)
{
    EXPECT_TRUE(find<QWidget>("sourceHint")->isVisible());
    shot("new-asset-empty");
    // The storage answers late, so the upload shows while it runs.
    service.client().holdNext("/_upload/*", 1500);
    drop(sourceZone(), {makeFile("chair.glb", 60000)});
    ASSERT_TRUE(waitFor([&] { return form().assetSrcUploadState.is<AssetSrcUploading>(); }));
    // height() is the present size, not the one aimed at, so the test waits for it to arrive: 68
    // while uploading, 48 once complete.
    ASSERT_TRUE(waitFor([&] { return statusBox()->height() == 68; }));
    EXPECT_EQ(labelText("statusTitle"), "Uploading");
    EXPECT_EQ(labelText("sourceFileName"), "chair.glb");
    EXPECT_FALSE(find<QWidget>("sourceHint")->isVisible());
    shot("new-asset-uploading");
    ASSERT_TRUE(waitFor([&] { return form().assetSrcUploadState.is<AssetSrcUploadComplete>(); }));
    ASSERT_TRUE(waitFor([&] { return statusBox()->height() == 48; }));
    EXPECT_EQ(labelText("statusTitle"), "Upload Complete");

    QTest::keyClicks(find<QLineEdit>("_AssetName"), QStringLiteral("Chair"));
    QTest::keyClicks(find<QPlainTextEdit>("_AssetDescription"), QStringLiteral("A wooden chair"));
    EXPECT_EQ(form().name, "Chair");
    EXPECT_EQ(form().description, "A wooden chair");
    switchThumbnailOn();
    ASSERT_TRUE(form().thumbnailEnabled);
    auto* create = find<AccentButton>("createButton");
    EXPECT_FALSE(create->isEnabled()); // the switched-on thumbnail is still missing
    drop(thumbnailZone(), {picture("cover.png", QColor(184, 168, 200))});
    ASSERT_TRUE(waitFor([&] { return form().thumbnailUploadState.is<ImageUploadComplete>(); })) << form().toString();
    // The colour is optional; it is asserted here because the lines below dereference it.
    ASSERT_TRUE(form().backgroundHex);
    auto* shown = find<PictureBox>("thumbnailPicture");
    ASSERT_TRUE(shown->background());
    // QColor::name gives lower-case digits, "#b8a8c8" for QColor(184, 168, 200), while the form
    // keeps them in upper case, hence toUpper().
    EXPECT_EQ(shown->background()->name(QColor::HexRgb).toUpper().toStdString(), *form().backgroundHex);
    ASSERT_TRUE(waitFor([&] { return create->isEnabled(); }));
    shot("new-asset-filled");

    // Copied before the click, because a successful creation closes the page and form() reads
    // through it.
    const std::string hex = *form().backgroundHex;
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return closed->count() == 1; }));
    EXPECT_EQ(closed->at(0).at(0).toString().toStdString(), "created");
    const std::vector<core::Json> creations = sent("/graphql", "CreateComposable");
    ASSERT_EQ(creations.size(), 1u);
    // The body is searched as text, so the check holds wherever in the request the values sit.
    const std::string body = creations[0]["body"].dump();
    EXPECT_NE(body.find("\"Chair\""), std::string::npos) << body;
    EXPECT_NE(body.find("A wooden chair"), std::string::npos) << body;
    EXPECT_NE(body.find(hex), std::string::npos) << body;
}

// Each drop breaks one condition: a single file, a known extension, lower case. The form must come
// out equal to its copy, and no upload slot may have been requested.
TEST_F(NewAssetPageTest, SourceDropsThatAreNoOneModelChangeNothing)
{
    struct Case {
        const char* what;
        std::vector<std::string> names;
        // Two models at once are refused without a log line; a wrong extension logs one severe
        // line with the path.
        bool logsInvalid;
    };
    const std::vector<Case> cases = {
        {"two models at once", {"a.glb", "b.glb"}, false},
        {"a text file", {"notes.txt"}, true},
        {"an upper-case extension", {"chair.GLB"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> files;
        for (const std::string& n : c.names) {
            files.push_back(makeFile(n, 100));
        }
        // Created anew for each case, so the count below covers this drop alone.
        qh::test::LogCapture logs;
        const upload::AssetUploadDialogFormState before = form();
        drop(sourceZone(), files);
        // A refusal changes nothing that could be waited for, so a fixed pause gives late work the
        // chance to show.
        QTest::qWait(50);
        EXPECT_EQ(form(), before) << form().toString();
        EXPECT_EQ(logs.count(core::LogLevel::severe, "invalid file " + core::toUtf8(files.front())),
                  c.logsInvalid ? 1u : 0u);
    }
    EXPECT_TRUE(sent("/graphql", "CreateUploadSlot").empty());

    // The picker offers the four kinds; a cancelled pick does nothing.
    QTest::mouseClick(sourceZone(), Qt::LeftButton);
    // No answer was queued for the picker, so this call counts as the cancelled pick.
    ASSERT_TRUE(waitFor([&] { return pickers->calls.size() == 1; }));
    EXPECT_EQ(pickers->calls[0].title.toStdString(), "Choose a 3D model to upload");
    EXPECT_EQ(strings(pickers->calls[0].extensions), (std::vector<std::string>{"blend", "glb", "usdz", "zip"}));
    EXPECT_TRUE(form().assetSrcUploadState.is<WaitingForAssetSrcFile>());
}

TEST_F(NewAssetPageTest, ThumbnailZoneTakesAJpgAndOpensThePickerWhileItRefusesDrops)
{
    switchThumbnailOn();
    // The hold has to outlast the screenshot, the refused drop and the 100 ms pause below, or the
    // state would no longer be ImageUploading when it is checked.
    service.client().holdNext("/_upload/*", 2500);
    drop(thumbnailZone(), {picture("chair.jpg", QColor(120, 140, 90), "JPG")});
    ASSERT_TRUE(waitFor([&] { return form().thumbnailUploadState.is<ImageUploading>(); })) << form().toString();
    // The background colour is set while the upload still runs, not only at its end.
    EXPECT_TRUE(form().backgroundHex);
    EXPECT_EQ(labelText("thumbnailRowText"), "Uploading...");
    shot("new-asset-thumbnail-uploading");

    // Drops are refused while it uploads...
    drop(thumbnailZone(), {picture("other.png", QColor(20, 30, 200))});
    QTest::qWait(100);
    ASSERT_TRUE(form().thumbnailUploadState.is<ImageUploading>());
    // The path must still be the first picture's, which shows that the refused drop did not
    // replace it.
    EXPECT_NE(form().thumbnailUploadState.as<ImageUploading>()->thumbnailFilePath.find("chair.jpg"), std::string::npos);
    // ...but a click opens the picker, and what it gives starts a second upload,
    // from a folder named outside ASCII too.
    pickers->answers.push_back(
        core::toQString(picture("J\u00fcrgen \u00d8rsted \u65e5\u672c/picked.png", QColor(200, 60, 60))));
    // The answer is queued before the click, since the picker takes it when it opens.
    QTest::mouseClick(thumbnailZone(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return pickers->calls.size() == 1; }));
    EXPECT_EQ(pickers->calls[0].title.toStdString(), "Choose a thumbnail to upload");
    // The picker offers png alone, although the zone has just taken a jpg by drop.
    EXPECT_EQ(strings(pickers->calls[0].extensions), std::vector<std::string>{"png"});
    // Completion alone is not enough: the held upload of chair.jpg could finish too, so the path
    // must end with the picked name.
    ASSERT_TRUE(waitFor([&] {
        const auto* done = form().thumbnailUploadState.as<ImageUploadComplete>();
        return done && done->thumbnailFilePath.ends_with("picked.png");
    })) << form().toString();

    // Switching off hides the zone and keeps the picture.
    switchThumbnailOn();
    EXPECT_FALSE(thumbnailZone()->isVisible());
    switchThumbnailOn();
    EXPECT_TRUE(thumbnailZone()->isVisible());
    EXPECT_TRUE(find<PictureBox>("thumbnailPicture")->path().toStdString().ends_with("picked.png"));
}

TEST_F(NewAssetPageTest, APictureThatDoesNotDecodeIsNotUploaded)
{
    switchThumbnailOn();
    qh::test::LogCapture logs;
    // The extension is an accepted one, so the refusal has to come from the content.
    const fs::path broken = makeFile("broken.png", 2000);
    drop(thumbnailZone(), {broken});
    // The state is ImageWaiting before and after, so the log line is the only sign that the drop
    // has been handled.
    ASSERT_TRUE(
        waitFor([&] { return logs.contains(core::LogLevel::severe, "invalid thumbnail " + core::toUtf8(broken)); }));
    EXPECT_TRUE(form().thumbnailUploadState.is<upload::ImageWaiting>()) << form().toString();
    EXPECT_FALSE(form().backgroundHex);
    EXPECT_TRUE(sent("/graphql", "CreateUploadSlot").empty());
}

TEST_F(NewAssetPageTest, AFailedCreationKeepsTheFormAndShowsWhy)
{
    struct Case {
        const char* what;
        const char* description; // typed, or none
        std::function<void()> fault;
        std::string message; // the toast's message starts with it
        // 0 means that the page stopped before sending a request, 1 that the request went out and
        // was refused.
        std::size_t sentCreations;
    };
    const std::vector<Case> cases = {
        {"without a description", nullptr, [] {}, "Exception: Need description to create", 0},
        {"refused by the service",
         "A wooden chair",
         [this] {
             // The fault names the operation because other requests, such as the one for an upload
             // slot, use the same path.
             hook("fail-next", {{"path", "/graphql"}, {"operation", "CreateComposable"}, {"status", 503}});
         },
         "Exception: ",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty form. Waiting until the old page is deleted keeps find() from
        // meeting its widgets beside those of the new page.
        page->close();
        ASSERT_TRUE(waitFor([&] { return page.isNull(); }, 2s));
        page = AssetUploadNewAssetPage::push(&window, container);
        closed = std::make_unique<QSignalSpy>(page.data(), &AssetUploadNewAssetPage::closed);
        // The record of sent requests runs on across the cases, so only the difference counts.
        const std::size_t before = sent("/graphql", "CreateComposable").size();
        uploadSource();
        QTest::keyClicks(find<QLineEdit>("_AssetName"), QStringLiteral("Chair"));
        if (c.description) {
            QTest::keyClicks(find<QPlainTextEdit>("_AssetDescription"), QString::fromLatin1(c.description));
        }
        // Set after the upload and the typing, just before the press it is meant for.
        c.fault();
        auto* create = find<AccentButton>("createButton");
        // Enabled even without a description: that lack is reported on the press, not by a
        // disabled button.
        ASSERT_TRUE(create->isEnabled());
        // A toast left from earlier would satisfy the wait after the click, so the stack is
        // emptied first.
        for (Toast* t : ToastStack::of(&window)->toasts()) {
            t->dismiss();
        }
        ASSERT_TRUE(waitFor([&] { return toastTexts().empty(); }, 3s));
        QTest::mouseClick(create, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return !toastTexts().empty(); }));
        EXPECT_EQ(toastTexts().front().first, "Creation Error");
        EXPECT_TRUE(toastTexts().front().second.starts_with(c.message)) << toastTexts().front().second;
        EXPECT_EQ(closed->count(), 0);
        EXPECT_EQ(find<QLineEdit>("_AssetName")->text().toStdString(), "Chair");
        EXPECT_TRUE(form().assetSrcUploadState.is<AssetSrcUploadComplete>());
        EXPECT_TRUE(waitFor([&] { return create->isEnabled(); })); // it may be pressed again
        EXPECT_EQ(sent("/graphql", "CreateComposable").size() - before, c.sentCreations);
        shot(c.description ? "new-asset-creation-refused" : "new-asset-creation-error");
    }
}

TEST_F(NewAssetPageTest, AFailedSourceUploadShowsItsTextUnderTheZone)
{
    struct Case {
        const char* what;
        std::function<void()> fault;
        std::size_t bytes;
        std::string message; // the text under the zone starts with it
        const char* shot;
    };
    const std::vector<Case> cases = {
        {"refused by the storage",
         [this] { service.client().failNext("/_upload/*", 403, 1, "<Error><Code>AccessDenied</Code></Error>"); },
         30000,
         "Failed to upload src file (403)",
         "new-asset-upload-error"},
        {"a connection broken halfway",
         [this] {
             // The cut comes after 65536 bytes of a file of 3145728, so the connection breaks
             // while most of the file is still unsent.
             hook("cut-next", {{"path", "/_upload/*"}, {"bytes", 64 * 1024}});
         },
         3 * 1024 * 1024,
         "Upload failed: ",
         "new-asset-upload-cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault();
        drop(sourceZone(), {makeFile("chair.glb", c.bytes)});
        // A failed upload ends in AssetSrcLoaded with its error set, so both are required.
        ASSERT_TRUE(waitFor([&] {
            const auto* loaded = form().assetSrcUploadState.as<upload::AssetSrcLoaded>();
            return loaded && loaded->error;
        })) << form().toString();
        EXPECT_TRUE(find<QLabel>("errorText")->isVisible());
        EXPECT_TRUE(labelText("errorText").starts_with(c.message)) << labelText("errorText");
        // targetHeight() is the height the box is heading for, so it can be checked without
        // waiting for the box to get there.
        EXPECT_EQ(find<HeightBox>("_UploadErrorBox")->targetHeight(), 48);
        EXPECT_EQ(statusBox()->targetHeight(), 0);
        shot(c.shot);
        // The zone takes the next file.
        uploadSource();
        // The successful upload has to clear the error of the one before, which also leaves the
        // page ready for the next case.
        EXPECT_EQ(find<HeightBox>("_UploadErrorBox")->targetHeight(), 0);
    }
}

TEST_F(NewAssetPageTest, AFailedThumbnailUploadShowsWhyUnderThePicture)
{
    switchThumbnailOn();
    service.client().failNext("/_upload/*", 403, 1, "<Error><Code>AccessDenied</Code></Error>");
    drop(thumbnailZone(), {picture("cover.png", QColor(184, 168, 200))});
    // After the refusal the state is ImageFileLoaded: the picture stays on show, with its delete
    // button, and only the upload is undone.
    ASSERT_TRUE(waitFor([&] { return form().thumbnailUploadState.is<upload::ImageFileLoaded>(); }))
        << form().toString();
    ASSERT_TRUE(waitFor([&] { return find<QLabel>("thumbnailErrorText")->isVisible(); }));
    EXPECT_EQ(labelText("thumbnailErrorText"), "Failed to upload thumbnail (403)");
    EXPECT_TRUE(find<PictureBox>("thumbnailPicture")->isVisible());
    EXPECT_TRUE(find<QWidget>("thumbnailDeleteButton")->isVisible());
    EXPECT_FALSE(find<AccentButton>("createButton")->isEnabled());
    shot("new-asset-thumbnail-upload-refused");

    // Another picture tries again, and the reason goes with the failure.
    drop(thumbnailZone(), {picture("second.png", QColor(90, 160, 90))});
    ASSERT_TRUE(waitFor([&] { return form().thumbnailUploadState.is<ImageUploadComplete>(); })) << form().toString();
    EXPECT_FALSE(find<QLabel>("thumbnailErrorText")->isVisible());
}

TEST_F(NewAssetPageTest, CancelDuringTheUploadClosesAndCreatesNothing)
{
    service.client().holdNext("/_upload/*", 1500);
    drop(sourceZone(), {makeFile("chair.glb", 60000)});
    // A slot uid in the state shows that the slot has been granted, so the cancel falls into the
    // file transfer and not into the request before it.
    ASSERT_TRUE(waitFor([&] {
        const auto* up = form().assetSrcUploadState.as<AssetSrcUploading>();
        return up && !up->srcUploadSlotUid.empty();
    }));
    QTest::mouseClick(find<AccentButton>("cancelButton"), Qt::LeftButton);
    // Checked without waiting: the click itself has to emit the signal.
    ASSERT_EQ(closed->count(), 1);
    // An invalid value means closed without a result, where a finished creation passes "created".
    EXPECT_FALSE(closed->at(0).at(0).isValid());
    EXPECT_TRUE(waitFor([&] { return page.isNull(); }, 2s));
    // The held upload ends after the page went: nothing follows it.
    QTest::qWait(2000);
    // The 2000 ms pause is longer than the 1500 ms hold, so the upload's late answer had time to
    // cause a request.
    EXPECT_TRUE(sent("/graphql", "CreateComposable").empty());
}

TEST_F(NewAssetPageTest, WhileTheAssetIsCreatedTheButtonShowsItsSpinnerAlone)
{
    uploadSource();
    QTest::keyClicks(find<QLineEdit>("_AssetName"), QStringLiteral("Chair"));
    QTest::keyClicks(find<QPlainTextEdit>("_AssetDescription"), QStringLiteral("A wooden chair"));
    auto* create = find<AccentButton>("createButton");
    auto* spinner = find<QWidget>("createSpinner");
    ASSERT_TRUE(waitFor([&] { return create->isEnabled(); }));
    EXPECT_FALSE(spinner->isVisible());
    // Measured before the press, to show later that swapping the label for the spinner does not
    // resize the button.
    const int idleWidth = create->width();
    // The answer is held long enough for the checks, the pixel scan and the screenshot to happen
    // while the creation is pending.
    hook("hold-next", {{"path", "/graphql"}, {"operation", "CreateComposable"}, {"ms", 4000}});
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return form().composableCreationState.is<upload::CreatingComposable>(); }));

    EXPECT_FALSE(create->isEnabled());
    EXPECT_TRUE(create->isLoading());
    EXPECT_EQ(create->width(), idleWidth);
    // The label is not drawn now, but assistive tools must still find the button's name.
    EXPECT_EQ(create->accessibleName(), QStringLiteral("Create Asset"));
    ASSERT_TRUE(spinner->isVisible());
    EXPECT_EQ(spinner->size(), QSize(10, 10));
    // QRect::center() rounds to whole pixels, so a distance of 1 is allowed.
    EXPECT_LE((spinner->geometry().center() - create->rect().center()).manhattanLength(), 1);
    // Nothing of the label is drawn: beside the spinner the fill is all there is.
    const QImage drawn = create->grab().toImage();
    // The grabbed image is in device pixels and the widget's coordinates are not: at a ratio of 2,
    // x = 18 is read from column 36.
    const qreal ratio = drawn.devicePixelRatio();
    // Sampled at the middle, 3 pixels below the top edge, which is above the rows scanned for the
    // label.
    const QColor fill = drawn.pixelColor(int(create->width() / 2 * ratio), int(3 * ratio));
    // One pixel more on each side, 12 x 12 for the 10 x 10 spinner, keeps its soft edges out of
    // the count.
    const QRect around = spinner->geometry().adjusted(-1, -1, 1, 1);
    int labelPixels = 0;
    // The scan leaves out 18 pixels at either side and covers rows 8 to 21, so the button's border
    // and corners do not count as label.
    for (int x = 18; x < create->width() - 18; ++x) {
        for (int y = 8; y < 22; ++y) {
            if (around.contains(x, y)) {
                continue;
            }
            const QColor c = drawn.pixelColor(int(x * ratio), int(y * ratio));
            // The comparison binds tighter than +=, so each pixel adds 0 or 1. Channel differences
            // of 4, 4 and 4 sum to 12 and pass; 5, 4 and 4 make 13 and count.
            labelPixels += std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green())
                               + std::abs(c.blue() - fill.blue())
                           > 12;
        }
    }
    EXPECT_EQ(labelPixels, 0);
    shot("new-asset-creating");

    ASSERT_TRUE(waitFor([&] { return closed->count() == 1; }));
    EXPECT_EQ(closed->at(0).at(0).toString().toStdString(), "created");
}

} // namespace
} // namespace qh::ui::assets::test

// The source-version and thumbnail pages in the upload dialog, against the
// local service: a new version from a dropped model, "Retry" after a refused
// version, closing during the wait before the version, refused files, and a
// thumbnail upload the storage refuses.

#include "asset_screens_fixture.h"
#include "core/files/path_text.h"
#include "ui/screens/assets/asset_upload_dialog.h"
#include "ui/screens/assets/asset_upload_thumbnail_upload_dialog_page.h"
#include "ui/screens/assets/height_box.h"
#include "ui/screens/assets/picture_box.h"
#include "upload/asset_upload_controller.h"
#include "upload/image_update_controller.h"

#include <QPushButton>

namespace qh::ui::assets::test {
namespace {

// Used both to arm a refusal of the version request and to count how often it was sent.
constexpr char kVersionCreate[] = "/composable-api/v2/composable-versions/create";

// Opens the source page in its dialog and follows it through the upload controller taken from the
// same container. Tests drop a file, wait on the controller's state, then compare labels, box
// heights and the requests sent.
class SrcPageTest : public AssetScreensTest {
protected:
    void SetUp() override
    {
        AssetScreensTest::SetUp();
        route = openSrcUploadDialog(&window, container, 110, version(210));
        flow = container.read(upload::assetUploadProvider);
    }
    FileDropZone* zone() { return find<FileDropZone>("_DropBox"); }
    // Waits up to 5 seconds until the host has no open route, and returns the outcome so that the
    // caller can assert it.
    bool dialogClosed()
    {
        return waitFor([&] { return host().openRoutes().empty(); }, 5s);
    }
    DialogHost& host() { return *DialogHost::of(&window); }
    // Drops one model and polls until the given check holds. A state that is passed through
    // quickly must last long enough for a poll to see it.
    void uploadUntil(const std::function<bool(const upload::AssetUploadState&)>& reached)
    {
        drop(zone(), {makeFile("chair.glb", 30000)});
        ASSERT_TRUE(waitFor([&] { return reached(flow->state()); })) << flow->state().toString();
    }

    QPointer<DialogRoute> route;
    // Shared ownership keeps the controller readable after the dialog has closed, when tests check
    // that it is back to uninitialized.
    std::shared_ptr<upload::AssetUploadController> flow;
};

TEST_F(SrcPageTest, MakesANewVersionFromTheFirstDroppedFile)
{
    // The zone's full height is waited for, so the screenshot shows the page at its final size.
    ASSERT_TRUE(waitFor([&] { return zone()->height() == 208; }, 2s));
    EXPECT_EQ(find<HeightBox>("_StatusBox")->targetHeight(), 0);
    EXPECT_TRUE((labelText("_StatusText").find("browse") != std::string::npos));
    shot("src-page-waiting");
    // Holds the storage's answer so that both boxes can reach their uploading heights, 68 and 124,
    // before the upload ends.
    service.client().holdNext("/_upload/*", 1500);
    drop(zone(), {makeFile("chair.glb", 60000), makeFile("b.usdz", 10), makeFile("c.blend", 10)});
    ASSERT_TRUE(waitFor([&] { return flow->state().is<upload::SrcUploading>(); })) << flow->state().toString();
    // Three files were dropped; the path shows that the first one was taken.
    EXPECT_EQ(flow->state().as<upload::SrcUploading>()->srcFilePath, core::toUtf8(home.path() / "chair.glb"));
    ASSERT_TRUE(waitFor([&] { return find<HeightBox>("_StatusBox")->height() == 68 && zone()->height() == 124; }));
    EXPECT_EQ(labelText("statusTitle"), "Uploading");
    EXPECT_EQ(labelText("fileName"), "chair.glb");
    shot("src-page-uploading");
    // The zone takes nothing more now.
    drop(zone(), {makeFile("later.glb", 10)});
    EXPECT_TRUE(flow->state().is<upload::SrcUploading>());

    ASSERT_TRUE(waitFor([&] { return flow->state().is<upload::AssetUpdated>(); })) << flow->state().toString();
    EXPECT_EQ(labelText("statusTitle"), "Update Complete");
    EXPECT_EQ(labelText("_StatusText"), "Asset successfully updated.");
    shot("src-page-updated");
    // Neither the two other files nor the later drop may have led to a version of their own.
    EXPECT_EQ(sent(kVersionCreate).size(), 1u);
    ASSERT_TRUE(dialogClosed());
    // A closed dialog must leave no finished state behind in the controller for the next one to
    // start from.
    EXPECT_TRUE(flow->state().is<upload::AssetUploadUninitialized>());
}

TEST_F(SrcPageTest, RetryAfterARefusedVersion)
{
    // Only one request is refused, so the retry gets through without the fault being lifted.
    service.client().failNext(kVersionCreate, 500, 1, R"({"message":"The builder is busy","code":17})");
    uploadUntil([](const upload::AssetUploadState& s) { return s.is<upload::AssetUpdateFailed>(); });
    EXPECT_EQ(labelText("statusTitle"), "Update Error");
    auto* retry = find<QPushButton>("retryButton");
    ASSERT_TRUE(retry->isVisible());
    EXPECT_FALSE(labelText("_StatusText").empty());
    shot("src-page-update-error");
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return flow->state().is<upload::AssetUpdated>(); })) << flow->state().toString();
    // The refused request and the retry.
    EXPECT_EQ(sent(kVersionCreate).size(), 2u);
    EXPECT_TRUE(dialogClosed());
}

TEST_F(SrcPageTest, ClosingDuringTheWaitMakesNoVersion)
{
    // SrcUploadComplete lies between the end of the upload and the version request, and this is
    // the gap in which the dialog is closed.
    uploadUntil([](const upload::AssetUploadState& s) { return s.is<upload::SrcUploadComplete>(); });
    QTest::mouseClick(find<QPushButton>("exitButton"), Qt::LeftButton);
    ASSERT_TRUE(dialogClosed());
    // Gives a version request that survived the close time to be sent; without the pause the check
    // below would pass too early.
    QTest::qWait(1500);
    EXPECT_TRUE(sent(kVersionCreate).empty());
    EXPECT_TRUE(flow->state().is<upload::AssetUploadUninitialized>()) << flow->state().toString();
}

TEST_F(SrcPageTest, ARefusedFileShakesTheZoneAndKeepsTheHint)
{
    drop(zone(), {makeFile("notes.txt", 10)});
    // Read straight after the drop: the refusal keeps the waiting state and only sets its error.
    ASSERT_TRUE(flow->state().is<upload::WaitingForSrcFile>());
    EXPECT_TRUE(flow->state().as<upload::WaitingForSrcFile>()->error);
    EXPECT_TRUE(zone()->shaking());
    EXPECT_TRUE((labelText("_StatusText").find("browse") != std::string::npos));
}

// Opens the thumbnail page in its dialog. Here the controller belongs to the page and is not read
// from the container, so it is reached through the route.
class ThumbnailPageTest : public AssetScreensTest {
protected:
    void SetUp() override
    {
        AssetScreensTest::SetUp();
        route = openThumbnailUploadDialog(&window, container, version(212));
        // The page shows once the route's entry has played; a refusal that
        // comes back before that (a slow machine) would find it hidden.
        ASSERT_TRUE(waitFor([&] { return zone() && zone()->isVisible(); }));
    }
    FileDropZone* zone() { return find<FileDropZone>("_DropBox"); }
    // Looked up anew on each call and null once the route or the page is gone, so callers that may
    // outlive the dialog check it first.
    upload::ImageUpdateController* flow()
    {
        auto* page = route ? route->findChild<AssetUploadThumbnailUploadDialogPage*>() : nullptr;
        return page ? page->flow() : nullptr;
    }
    QPointer<DialogRoute> route;
};

TEST_F(ThumbnailPageTest, ReplacesTheThumbnailAndCloses)
{
    EXPECT_EQ(labelText("_Title"), "Upload a new Thumbnail");
    EXPECT_EQ(labelText("_StatusText"), "512 x 512\n.png");
    shot("thumbnail-page-waiting");
    drop(zone(), {picture("cover.png", QColor(184, 168, 200)), picture("other.png", QColor(1, 2, 3))});
    // The dialog closes by itself after the update, so flow() may turn null between two polls.
    ASSERT_TRUE(waitFor([&] { return flow() && flow()->state().is<upload::ImageUpdateUpdated>(); }));
    EXPECT_EQ(labelText("_StatusText"), "Thumbnail successfully updated.");
    EXPECT_TRUE(find<PictureBox>("_ThumbnailFileLoaded")->path().toStdString().ends_with("cover.png"));
    shot("thumbnail-page-updated");
    EXPECT_EQ(sent("/graphql", "UpdateComposableVersion").size(), 1u);
    // A route that is deleted or merely unmounted counts as closed, whichever is seen first.
    EXPECT_TRUE(waitFor([&] { return route.isNull() || !route->isMounted(); }, 3s));
}

TEST_F(ThumbnailPageTest, AnUpperCaseExtensionShakesAndKeepsTheLines)
{
    // The file holds a real picture, so only the case of its extension can be the reason for the
    // refusal.
    drop(zone(), {picture("cover.PNG", QColor(184, 168, 200))});
    ASSERT_TRUE(waitFor(
        [&] {
            return flow()->state().is<upload::ImageUpdateWaiting>()
                   && flow()->state().as<upload::ImageUpdateWaiting>()->error;
        },
        5s));
    EXPECT_TRUE(zone()->shaking());
    EXPECT_EQ(labelText("_StatusText"), "512 x 512\n.png");
}

TEST_F(ThumbnailPageTest, AStorageRefusalSaysWhyUnderThePictureAndTakesANewOne)
{
    service.client().failNext("/_upload/*", 403, 1, "<Error><Code>AccessDenied</Code></Error>");
    drop(zone(), {picture("cover.png", QColor(184, 168, 200))});
    // A refusal by the storage puts the state at ImageUpdateFileLoaded with an error, so the
    // picture stays visible while the zone takes drops again.
    ASSERT_TRUE(waitFor([&] {
        const auto* loaded = flow()->state().as<upload::ImageUpdateFileLoaded>();
        return loaded && loaded->error;
    })) << flow()->state().toString();
    EXPECT_EQ(labelText("_StatusText"), "Failed to upload thumbnail (403)");
    // The reason appears in the line that otherwise holds the size hint, so its colour has to mark
    // it as an error.
    EXPECT_EQ(find<QLabel>("_StatusText")->palette().color(QPalette::WindowText), theme::color(theme::kDark.error));
    EXPECT_TRUE(find<PictureBox>("_ThumbnailFileLoaded")->isVisible());
    EXPECT_TRUE(zone()->dropsAccepted());
    shot("thumbnail-page-upload-refused");
    drop(zone(), {picture("second.png", QColor(90, 160, 90))});
    ASSERT_TRUE(waitFor([&] { return flow()->state().is<upload::ImageUpdateUpdated>(); }))
        << flow()->state().toString();
    EXPECT_TRUE(waitFor([&] { return route.isNull() || !route->isMounted(); }, 3s));
}

} // namespace
} // namespace qh::ui::assets::test

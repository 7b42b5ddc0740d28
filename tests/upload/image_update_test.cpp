// The thumbnail of an existing asset against the local service: which files
// are taken, the background colour worked out from the picture, the
// UpdateComposableVersion the service receives and what it does with it, and
// a refused update.

#include "core/errors.h"
#include "core/files/path_text.h"
#include "core/text.h"
#include "upload/image_update_controller.h"
#include "upload/palette.h"
#include "upload_fixture.h"

#include <QImage>
#include <QPainter>

namespace qh::upload::test {
namespace {

class ImageUpdateTest : public UploadFixture {
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        holder = container.read(imageUpdateProvider, ImageUpdateType::thumbnail);
    }

    // Paints a square in two halves. With an odd side the right half takes the extra column: 101
    // gives 50 and 51. PNG keeps the colours exactly, so a test can count on the values it passed
    // in.
    fs::path picture(const std::string& name, QColor left, QColor right, int side = 100)
    {
        QImage image(side, side, QImage::Format_RGB32);
        QPainter p(&image);
        p.fillRect(0, 0, side / 2, side, left);
        p.fillRect(side / 2, 0, side - side / 2, side, right);
        // The painter has to be finished before the image it draws on is saved.
        p.end();
        const fs::path path = home.path() / name;
        image.save(core::toQString(path), "PNG");
        return path;
    }

    // Drops the file and waits for the state that follows it.
    ImageUpdateState drop(const fs::path& file)
    {
        // The picture is read after the call returns, so the helper waits for a state unequal to
        // this one. After 20 seconds it returns whatever state there is, so callers check the
        // type.
        const ImageUpdateState before = holder->state();
        holder->thumbnailDrop(core::toUtf8(file));
        qh::test::waitUntil([&] { return holder->state() != before; }, 20s);
        return holder->state();
    }

    // Returns the exception text, or an empty string when the update went through.
    std::string updateFailure(const model::ComposableVersion& old)
    {
        try {
            qh::test::runTask(holder->updateThumbnail(old), 30s);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    std::shared_ptr<ImageUpdateController> holder;
};

TEST_F(ImageUpdateTest, BackgroundColourOfThePicture)
{
    struct Case {
        const char* what;
        QColor left;
        QColor right;
        // Written with alpha first: 184, 168, 200 are B8, A8, C8 and give 0xFFB8A8C8. Alpha is not
        // compared.
        std::uint32_t expected;
    };
    // A light muted and a saturated dark blue: the light muted one wins; a
    // black square has no swatch at all and gets the grey.
    const std::vector<Case> cases = {
        {"two flat colours", QColor(184, 168, 200), QColor(20, 60, 200), 0xFFB8A8C8},
        {"black square", QColor(0, 0, 0), QColor(0, 0, 0), palette::kFallbackColor},
        {"only a muted colour", QColor(120, 100, 140), QColor(120, 100, 140), 0xFF78648C},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        holder = container.read(imageUpdateProvider, ImageUpdateType::thumbnail);
        // The counter gives each case a file of its own, p0.png, p1.png and so on.
        const ImageUpdateState s = drop(picture("p" + std::to_string(n++) + ".png", c.left, c.right));
        const auto* loaded = s.as<ImageUpdateFileLoaded>();
        ASSERT_TRUE(loaded) << s.toString();
        ASSERT_TRUE(loaded->backgroundHex);
        const std::uint32_t got = core::text::fromHexString(*loaded->backgroundHex);
        // The shifts pick red, green and blue in turn. Eight bits cut to five leave steps of 8,
        // hence the limit. The casts to int matter, as an unsigned difference would wrap when the
        // result is below the expected value.
        for (int shift : {16, 8, 0}) {
            // Within one step of the quantiser's five bits per channel.
            EXPECT_LE(std::abs(int((got >> shift) & 0xff) - int((c.expected >> shift) & 0xff)), 8)
                << *loaded->backgroundHex;
        }
        // The controller is let go and the event loop runs before the next read, to begin the next
        // case afresh. A second picture in a controller already used can come without a colour, as
        // a later test shows.
        holder.reset();
        qh::test::waitUntil([] { return false; }, 20ms);
    }
    holder = container.read(imageUpdateProvider, ImageUpdateType::thumbnail);
    // The loop allows a difference of 8; the grey for a picture without swatches has to match
    // exactly.
    EXPECT_EQ(drop(picture("black.png", Qt::black, Qt::black)).as<ImageUpdateFileLoaded>()->backgroundHex, "#8E8E93");
}

TEST_F(ImageUpdateTest, RefusesWhatIsNoPngPicture)
{
    // Not ".png" exactly, or a ".png" that does not decode: refused alike.
    holder->thumbnailDrop(core::toUtf8(home.path() / "cover.PNG"));
    const auto* refused = holder->state().as<ImageUpdateWaiting>();
    ASSERT_TRUE(refused && refused->error);
    EXPECT_EQ(refused->error->kind, ImageUploadError::Kind::invalidThumbnailFile);

    holder = container.read(imageUpdateProvider, ImageUpdateType::thumbnail);
    // This name passes, so the file is opened and fails at decoding, after the drop has returned;
    // hence the wait in drop().
    const ImageUpdateState s = drop(makeFile("broken.png", 3000));
    ASSERT_TRUE(s.is<ImageUpdateWaiting>()) << s.toString();
    ASSERT_TRUE(s.as<ImageUpdateWaiting>()->error);
    EXPECT_EQ(s.as<ImageUpdateWaiting>()->error->kind, ImageUploadError::Kind::invalidThumbnailFile);

    // Without a loaded picture an update is not handled. The text of the exception is compared
    // too, which EXPECT_THROW could not do.
    try {
        qh::test::runTask(holder->updateThumbnail(version(210)));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "unhandled " + s.toString());
    }
}

TEST_F(ImageUpdateTest, UpdatesTheVersionsThumbnailAndBackground)
{
    const model::ComposableVersion old = version(211);
    const ImageUpdateState loaded = drop(picture("cover.png", QColor(184, 168, 200), QColor(184, 168, 200)));
    const std::string hex = loaded.as<ImageUpdateFileLoaded>()->backgroundHex.value_or("");
    EXPECT_EQ(updateFailure(old), "");
    EXPECT_TRUE(holder->state().is<ImageUpdateUpdated>()) << holder->state().toString();

    const std::vector<Json> updates = sent("/graphql", "UpdateComposableVersion");
    ASSERT_EQ(updates.size(), 1u);
    // "/_upload/" has 9 characters; what follows in the path is the slot uid.
    const std::string slot = sent("/_upload/")[0]["path"].get<std::string>().substr(9);
    // previous_content_version names the content that the change is based on. The service refuses
    // an outdated one, as the last test shows.
    const Json expected = {{"uid", old.uid},
                           {"composable_version_in",
                            {{"composable_type_in",
                              {{"composable_type_key", "AssetComposableType"},
                               {"previous_content_version", old.contentVersion},
                               {"thumbnail_upload_slot_uid", slot},
                               {"background_hex", hex}}}}}};
    EXPECT_EQ(updates[0]["body"]["variables"], expected) << updates[0]["body"]["variables"].dump();
    // Read again under the same id: the update changes the version in place and makes no new one.
    const model::ComposableVersion now = version(211);
    const Json asset = now.toJson()["composable_type"]["asset_type"];
    EXPECT_EQ(asset.value("background_hex", Json()), hex);
    EXPECT_NE(asset.value("thumbnail_download_url", std::string()).find("upload-" + slot), std::string::npos);
}

TEST_F(ImageUpdateTest, ASecondPictureAfterAFailedUploadGoesWithoutBackground)
{
    const model::ComposableVersion old = version(212);
    // The first picture does get a colour, so the missing one below belongs to the second.
    drop(picture("first.png", QColor(184, 168, 200), QColor(20, 60, 200)));
    service.client().failNext("/_upload/*", 403, 1, "<Error><Code>AccessDenied</Code></Error>");
    EXPECT_EQ(updateFailure(old), "Failed to upload thumbnail (403) <Error><Code>AccessDenied</Code></Error>");
    // A failed upload returns to the loaded picture instead of ending the flow, so another try or
    // another picture is possible.
    ASSERT_TRUE(holder->state().is<ImageUpdateFileLoaded>());

    const ImageUpdateState second = drop(picture("second.png", QColor(184, 168, 200), QColor(184, 168, 200)));
    ASSERT_TRUE(second.is<ImageUpdateFileLoaded>());
    EXPECT_FALSE(second.as<ImageUpdateFileLoaded>()->backgroundHex);
    EXPECT_EQ(updateFailure(old), "");
    const Json typeIn = sent("/graphql", "UpdateComposableVersion")
                            .back()["body"]["variables"]["composable_version_in"]["composable_type_in"];
    // Without a colour the key is left out altogether, not sent as null.
    EXPECT_FALSE(typeIn.contains("background_hex")) << typeIn.dump();
}

TEST_F(ImageUpdateTest, ARefusedUpdateEndsTheFlowWithItsText)
{
    struct Case {
        const char* what;
        // A function rather than a value, because the version has to come from the running service
        // when its case begins.
        std::function<model::ComposableVersion()> version;
        std::function<void()> fault;
    };
    const std::vector<Case> cases = {
        {"answered with GraphQL errors",
         [this] { return version(213); },
         [this] {
             // The HTTP status is 200, so the refusal can be recognised only by the errors in the
             // body.
             hook("fail-next",
                  {{"path", "/graphql"},
                   {"operation", "UpdateComposableVersion"},
                   {"status", 200},
                   {"body", {{"data", nullptr}, {"errors", {{{"message", "Forbidden"}}}}}}});
         }},
        {"made from a stale content version",
         [this] {
             // Five ahead of what the service holds, which is enough to be refused without a fault
             // being set.
             model::ComposableVersion v = version(213);
             v.contentVersion += 5;
             return v;
         },
         [] {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        holder = container.read(imageUpdateProvider, ImageUpdateType::thumbnail);
        const model::ComposableVersion old = c.version();
        drop(picture("t" + std::to_string(n++) + ".png", QColor(184, 168, 200), QColor(20, 60, 200)));
        c.fault();
        // The thrown text may differ between the cases; the state shows the same fixed message for
        // both.
        EXPECT_NE(updateFailure(old), "");
        const auto* failed = holder->state().as<ImageUpdateFailed>();
        ASSERT_TRUE(failed) << holder->state().toString();
        EXPECT_EQ(failed->error.kind, ImageUploadError::Kind::thumbnailUpdateFailure);
        EXPECT_EQ(failed->error.message, "An unknown error occured during asset update.");
        // Unlike a failed upload, a refused update is final for this controller: it takes no
        // further picture.
        EXPECT_THROW(holder->thumbnailDrop("/x/a.png"), core::UnhandledStateError);
        holder.reset();
        qh::test::waitUntil([] { return false; }, 20ms);
    }
}

} // namespace
} // namespace qh::upload::test

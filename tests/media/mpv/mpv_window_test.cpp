// The stream drawn into a real window through libmpv's render API, inside the
// take display with its controls. Needs a display server with OpenGL (Xvfb:
// run-xvfb.sh); skipped on the offscreen platform.
#include "media/mpv/mpv_media_library.h"
#include "media/mpv/mpv_player.h"
#include "media/video_controller_manager.h"

#include "../../local-service/service_fixture.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "hls_fixture.h"
#include "support/temp_home.h"
#include "ui/screenshot.h"
#include "ui/theme.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/take_display.h"

#include <QGuiApplication>
#include <QOpenGLWidget>
#include <QTest>

namespace {

using namespace qh;
using namespace std::chrono_literals;

// Wires a real TakeDisplay to the service, with the container giving it the libmpv player. The
// members go in reverse order of declaration, so the window is gone before the container, and the
// container before the folders its image loader uses.
class MpvWindowTest : public localservice::test::ServiceTest {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
            // A skip leaves SetUp here and the test body does not run, but TearDown still does; it
            // has to cope with a service that was never started.
            GTEST_SKIP() << "needs a display server with OpenGL (tests/media/mpv/run-xvfb.sh)";
        }
        folder = std::make_unique<QTemporaryDir>();
        test::makeHlsFolder(folder->filePath(QStringLiteral("hls")), {.width = 1280, .height = 720, .seconds = 4});
        media::mpv::initMpvMediaLibrary();
        options.streamDir = folder->filePath(QStringLiteral("hls"));
        ServiceTest::SetUp();
        ui::theme::apply();
        // All the roots lie below the temporary home, so the image cache and the other folders
        // stay apart from those of the user who runs the test.
        folders = std::make_shared<core::Folders>(core::FolderRoots{home.path() / "support",
                                                                    home.path() / "cache",
                                                                    home.path() / "docs",
                                                                    home.path() / "systmp",
                                                                    home.path() / "config"});
        // Both overrides are in place before the display is made, since it gets its image loader
        // and its player through the container.
        container.overrideWith(ui::imageLoaderProvider, [this](core::Ref&) {
            return std::make_unique<ui::ImageLoader>(folders->ownImageCachePath(), folders);
        });
        container.overrideWith(media::videoPlayerFactoryProvider, [](core::Ref&) {
            // Only the sound goes to a null output. The video output keeps its default, as the
            // picture has to reach the widget.
            return std::make_unique<media::mpv::MpvPlayerFactory>(media::mpv::MpvOptions{.audioOutput = "null"});
        });
    }
    void TearDown() override
    {
        if (!service) {
            return;
        }
        // Deleted here, not with the window, so that the player's release runs while the service
        // and the event loop are still there. If the test ended before the display was made the
        // pointer is null, and delete does nothing.
        delete display;
        QTest::qWait(400); // the release after 300 ms
        ServiceTest::TearDown();
    }

    std::unique_ptr<QTemporaryDir> folder;
    test::TempHome home;
    std::shared_ptr<core::Folders> folders;
    core::ProviderContainer container;
    QWidget window;
    // The window is its parent and may delete it too; the QPointer turns null then, so TearDown
    // cannot delete it twice.
    QPointer<ui::TakeDisplay> display;
};

TEST_F(MpvWindowTest, TheStreamPlaysInTheTakeDisplayWithControls)
{
    const auto render = rest(QStringLiteral("/render-api/v2/renders/detail/401"), nullptr, creatorIdToken()).json();
    std::string stream;
    for (const auto& a : render.at("artifacts")) {
        if (a.at("artifact_type").at("type_key") == "HlsHqRenderArtifactType") {
            stream = a.at("download_url").get<std::string>();
        }
    }
    ASSERT_FALSE(stream.empty());
    // 640 x 360 is 16:9, like the 1280 x 720 stream and the aspect ratio below, so the picture can
    // fill the view without bars.
    window.resize(640, 360);
    ui::TakeDisplayOptions o;
    o.videoUrl = QString::fromStdString(stream);
    o.backgroundColor = QColor(0x34, 0x35, 0x38);
    o.aspectRatio = 16.0 / 9.0;
    o.uid = "r-demo-video";
    o.showControls = true;
    o.releasePlayerOnExit = true;
    display = new ui::TakeDisplay(container, o, &window);
    display->setGeometry(0, 0, 640, 360);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Read from the container the display was given, so this is the manager in which the display's
    // player shows up. The test makes no player itself.
    auto manager = container.read(media::videoControllerManagerProvider);
    const auto ready = [&] {
        const auto* e = manager->state().find(media::kSceneDetailKey);
        return e && e->playback.initialized;
    };
    ASSERT_TRUE(QTest::qWaitFor(ready, 15000));
    auto* view = display->findChild<QOpenGLWidget*>(QStringLiteral("TakeVideoView"));
    ASSERT_NE(view, nullptr);
    // The cast gives null for any other kind of player, which proves that the factory override was
    // used.
    auto* player = dynamic_cast<media::mpv::MpvPlayer*>(manager->getExistingPlayer().second.get());
    ASSERT_NE(player, nullptr);
    QTest::qWait(1000); // past the cross-fade, a second into the picture
    // The image is measured in device pixels, so the loops take their limits from the frame and
    // not from the widget's 640 x 360.
    const QImage frame = view->grabFramebuffer();
    int lit = 0;
    for (int y = 0; y < frame.height(); y += 8) {
        for (int x = 0; x < frame.width(); x += 8) {
            // The comparison adds 1 for a grey value above 40 and 0 otherwise.
            lit += qGray(frame.pixel(x, y)) > 40;
        }
    }
    // Every eighth pixel both ways gives about width * height / 64 samples, and more than a
    // quarter must be lit. For a 640 x 360 frame that is 80 * 45 = 3600 samples and a limit of
    // 900. EXPECT lets the test go on, so the pictures below are written for a dark frame too.
    EXPECT_GT(lit, frame.width() * frame.height() / 64 / 4) << "the video view stays black";
    ASSERT_NE(display->videoPlayer()->controls(), nullptr);
    EXPECT_TRUE(display->videoPlayer()->controls()->isVisible());
    test::saveScreenshot(window, QStringLiteral("take_display_mpv_stream"));
    frame.save(test::screenshotFolder() + QStringLiteral("/take_display_mpv_frame.png"));
}

} // namespace

// The media view of renders: images from the local service, the video from a
// fake player on a fake clock.
#include "ui/widgets/take_display.h"

#include "../local-service/service_fixture.h"
#include "core/clock.h"
#include "core/files/folders.h"
#include "media/fake_video_player.h"
#include "support/temp_home.h"
#include "ui/screenshot.h"
#include "ui/theme.h"
#include "ui/widgets/activity_indicator.h"
#include "ui/widgets/image_loader.h"
#include "ui/widgets/quorvel_network_image.h"

#include <QSlider>
#include <QTest>

#include <chrono>

namespace {

using namespace qh;
using namespace std::chrono_literals;
using Phase = ui::QuorvelNetworkImage::Phase;

// Shows one display at a time in a real window, with the image loader, the clock and the player
// factory replaced in the container. Two kinds of time are in play: player delays follow the fake
// clock and move only through advance(), while image loads and fades take real time and are
// awaited with qWaitFor.
class TakeDisplayTest : public localservice::test::ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        ui::theme::apply();
        // All five roots lie under the temporary home, so images cached by a test stay out of the
        // user's own folders.
        folders = std::make_shared<core::Folders>(core::FolderRoots{home.path() / "support",
                                                                    home.path() / "cache",
                                                                    home.path() / "docs",
                                                                    home.path() / "systmp",
                                                                    home.path() / "config"});
        loader = std::make_shared<ui::ImageLoader>(folders->ownImageCachePath(), folders);
        container.overrideWith(ui::imageLoaderProvider, [this](core::Ref&) {
            return std::make_unique<ui::ImageLoader>(folders->ownImageCachePath(), folders);
        });
        container.overrideWith(core::clockProvider, [this](core::Ref&) {
            auto c = std::make_unique<core::FakeClock>(core::Instant(std::chrono::hours(1)),
                                                       core::FakeClock::Mode::manual);
            // The container owns the clock and this pointer only observes it. The same holds for
            // the factory below.
            clock = c.get();
            return c;
        });
        container.overrideWith(media::videoPlayerFactoryProvider, [this](core::Ref&) {
            auto f = std::make_unique<test::FakePlayerFactory>();
            factory = f.get();
            return f;
        });
        // Overrides run when their provider is first read. Reading both here fills clock and
        // factory, which would otherwise still be null when a test uses them.
        container.read(core::clockProvider);
        container.read(media::videoPlayerFactoryProvider);
        token = creatorIdToken();
        window.resize(640, 360);
        window.setAutoFillBackground(true);
        QPalette p = window.palette();
        p.setColor(QPalette::Window, Qt::black);
        window.setPalette(p);
        window.show();
    }
    void TearDown() override
    {
        // The display goes first, while the clock and the container are alive, because leaving can
        // schedule a delayed release of its player. The hour then outlasts the 300 ms of that
        // delay, and the event pass delivers what it queued. Deleting is harmless where a test has
        // already done so, since the QPointer is null by then.
        delete display;
        clock->advance(1h);
        QCoreApplication::processEvents();
        ServiceTest::TearDown();
    }

    core::Json render(int id)
    {
        return rest(QStringLiteral("/render-api/v2/renders/detail/%1").arg(id), nullptr, token).json();
    }
    // Gives the download address of the first artifact with this type key, or an empty string when
    // the render has none, which callers should rule out before they rely on an image.
    QString artifactUrl(const core::Json& r, const char* typeKey)
    {
        for (const auto& a : r.at("artifacts")) {
            if (a.at("artifact_type").at("type_key") == typeKey) {
                return QString::fromStdString(a.at("download_url").get<std::string>());
            }
        }
        return {};
    }
    ui::TakeDisplay* show(ui::TakeDisplayOptions o, QSize size = {640, 360})
    {
        // The old display is destroyed before the new one is built, as when one page is left and
        // the next is opened. A player release that this schedules is therefore already pending
        // when the new display starts.
        delete display;
        display = new ui::TakeDisplay(container, std::move(o), &window);
        display->setGeometry(QRect(QPoint(0, 0), size));
        display->show();
        return display;
    }
    void advance(std::chrono::milliseconds by)
    {
        // The clock moves first, since timers that fall due may post events, which the next line
        // then delivers.
        clock->advance(by);
        QCoreApplication::processEvents();
    }
    // Null while the manager has no entry under the scene detail key: before a player is made and
    // again after its release. Ask again after each step instead of keeping the pointer.
    const media::VideoPlaybackState* playback()
    {
        const auto* e = container.read(media::videoControllerManagerProvider)->state().find(media::kSceneDetailKey);
        return e ? &e->playback : nullptr;
    }
    // Brings the fake player to "initialized".
    void makeReady(test::FakeVideoPlayer& player)
    {
        // Reports a width, some buffered video and playback, then lets 250 ms pass before
        // expecting the state to count as initialized.
        player.emitWidth(1280);
        player.emitBuffered(1500ms);
        player.emitPlaying(true);
        advance(250ms);
        // A failed ASSERT returns from this helper alone, so the calling test still runs on to its
        // own checks.
        ASSERT_TRUE(playback() && playback()->initialized);
    }
    // Returns a factory and not a widget because the display supplies the parent, which then owns
    // the indicator.
    static ui::OverlayFactory indicator(qreal radius)
    {
        return [radius](QWidget* parent) {
            auto* w = new ui::ActivityIndicator(radius, parent);
            return w;
        };
    }
    ui::TakeDisplayOptions videoOptions(const QString& poster)
    {
        ui::TakeDisplayOptions o;
        // The three query values matter: the player must receive them as cookies, which the video
        // test checks.
        o.videoUrl = QStringLiteral("https://s.cdn.test/r/master.m3u8?Policy=p&Signature=s&Key-Pair-Id=k");
        // One address serves as image and as placeholder. The tests about the player's lifetime
        // pass an empty one and so do without a poster.
        o.imageUrl = poster;
        o.placeholderImageUrl = poster;
        o.backgroundColor = QColor(0x34, 0x35, 0x38);
        o.aspectRatio = 16.0 / 9.0;
        o.uid = "r-demo-video";
        o.videoOverlay = indicator(25);
        o.showControls = true;
        o.releasePlayerOnExit = true;
        return o;
    }

    // Members are destroyed from the bottom up: the window before the container that its displays
    // read, and the container before the temporary home with the image cache.
    test::TempHome home;
    std::shared_ptr<core::Folders> folders;
    std::shared_ptr<ui::ImageLoader> loader;
    core::ProviderContainer container;
    core::FakeClock* clock = nullptr;
    test::FakePlayerFactory* factory = nullptr;
    std::string token;
    QWidget window;
    QPointer<ui::TakeDisplay> display;
};

TEST_F(TakeDisplayTest, AStillShowsTheThumbnailAtOnceThenTheImageWithItsOverlayAndZoomStopsAtThree)
{
    const auto r = render(400);
    const QString thumb = QString::fromStdString(r.at("thumbnail_download_url").get<std::string>());
    const QString full = artifactUrl(r, "BeautyPassOptimizedRenderArtifactType");
    ASSERT_FALSE(full.isEmpty());
    // The card showed the thumbnail before: it is in memory.
    auto cardLoader = container.read(ui::imageLoaderProvider);
    // The thumbnail under the image is decoded 256 high (a landscape render), the other side free.
    ASSERT_FALSE(qh::test::runTask(cardLoader->load(thumb,
                                                    QStringLiteral("render_square"),
                                                    QSize(1 << 20, int(window.devicePixelRatioF() * 256))))
                     .isNull());

    ui::TakeDisplayOptions o;
    o.imageUrl = full;
    o.placeholderImageUrl = thumb;
    o.backgroundColor = QColor(0x34, 0x35, 0x38);
    o.aspectRatio = 16.0 / 9.0;
    o.uid = "r-demo-still";
    o.zoom = ui::ZoomConfig{};
    o.imageLoadingOverlay = indicator(12);
    // No event is processed between this call and the two phase checks, so they see the very first
    // state: thumbnail loaded, full image still loading.
    auto* d = show(o);
    ASSERT_NE(d->imageDisplay(), nullptr);
    EXPECT_EQ(d->placeholder(), nullptr);
    auto* small = d->findChild<ui::QuorvelNetworkImage*>(QStringLiteral("ImageDisplayPlaceholder"));
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->phase(), Phase::loaded); // at once, from memory
    EXPECT_EQ(d->imageDisplay()->image()->phase(), Phase::loading);
    EXPECT_TRUE(d->imageLoadingOverlay()->isVisible());
    test::saveScreenshot(window, QStringLiteral("take_display_still_loading"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return d->imageDisplay()->image()->phase() == Phase::loaded; }, 10000));
    EXPECT_EQ(d->imageDisplay()->image()->image().size(), QSize(1920, 1080)); // no suffix: full size
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d->imageLoadingOverlay()->isVisible(); }, 2000));
    EXPECT_EQ(container.read(ui::imagePlayerStateProvider, std::string("scene-detail"))->state().toString(),
              "ImagePlayerState.viewing()");

    // Twenty notches of 120 are more than enough to reach the limit, so the scale has to stop at 3
    // and the image at 640 * 3 = 1920 wide.
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(QPointF(320, 180),
                          d->mapToGlobal(QPointF(320, 180)),
                          {},
                          QPoint(0, 120),
                          Qt::NoButton,
                          {},
                          Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(d->imageDisplay(), &wheel);
    }
    EXPECT_DOUBLE_EQ(d->imageDisplay()->scale(), 3.0);
    EXPECT_EQ(d->imageDisplay()->image()->width(), 640 * 3);
    // The factor multiplies the current scale: 3.0 * 0.01 = 0.03, which is raised to the lower
    // limit of 1.0. The 1.5 that follows then gives a visible zoom for the screenshot.
    d->imageDisplay()->zoomBy(0.01);
    EXPECT_DOUBLE_EQ(d->imageDisplay()->scale(), 1.0);
    d->imageDisplay()->zoomBy(1.5);
    QTest::qWait(300); // the image's fade over its thumbnail
    test::saveScreenshot(window, QStringLiteral("take_display_still_zoomed"));
}

TEST_F(TakeDisplayTest, AVideoShowsTheIndicatorThenThePosterThenCrossFadesToTheVideo)
{
    const QString thumb = QString::fromStdString(render(401).at("thumbnail_download_url").get<std::string>());
    auto* d = show(videoOptions(thumb));
    ASSERT_NE(d->videoPlayer(), nullptr);
    ASSERT_NE(d->placeholder(), nullptr); // the base under a video is the colour
    auto* indicatorView = qobject_cast<ui::ActivityIndicator*>(d->videoOverlay());
    ASSERT_NE(indicatorView, nullptr);
    EXPECT_EQ(indicatorView->radius(), 25);
    EXPECT_TRUE(indicatorView->isVisible()); // no playback state yet
    // Pins the start delay from both sides: no player after 299 ms, exactly one after 300 ms.
    advance(299ms);
    EXPECT_TRUE(factory->players.empty());
    advance(1ms);
    ASSERT_EQ(factory->players.size(), 1u);
    auto& player = *factory->players.back();
    // Each signing value of the address becomes a cookie with a CloudFront- prefix, so Policy=p
    // turns into CloudFront-Policy=p. The order and the closing semicolon are part of the
    // comparison.
    EXPECT_EQ(player.openedHeaders.at("Cookie"),
              "CloudFront-Policy=p;CloudFront-Signature=s;CloudFront-Key-Pair-Id=k;");
    EXPECT_EQ(playback()->commonKey, "r-demo-video");
    // A player exists by now but has reported nothing, so the indicator and the poster both have
    // to stay.
    EXPECT_TRUE(indicatorView->isVisible());
    EXPECT_TRUE(d->videoPlayer()->poster()->isVisible());
    EXPECT_FALSE(d->videoPlayer()->showsVideo());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Looked up again on every poll, so the wait also covers a poster whose image widget
            // does not exist yet.
            auto* img = d->videoPlayer()->poster()->findChild<ui::QuorvelNetworkImage*>(
                QStringLiteral("ImageDisplayImage"));
            return img && img->phase() == Phase::loaded;
        },
        10000));
    QTest::qWait(50);
    test::saveScreenshot(window, QStringLiteral("take_display_video_poster"));

    makeReady(player);
    EXPECT_FALSE(indicatorView->isVisible());
    EXPECT_TRUE(d->videoPlayer()->showsVideo());
    // Both hold at once: the video already counts as shown while it is still fading in. The fade
    // runs on real time, since the wait below ends it without moving the fake clock.
    EXPECT_TRUE(d->videoPlayer()->fading());
    ASSERT_NE(d->videoPlayer()->controls(), nullptr);
    EXPECT_TRUE(d->videoPlayer()->controls()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !d->videoPlayer()->fading(); }, 1000));
    QTest::qWait(50);
    test::saveScreenshot(window, QStringLiteral("take_display_video_playing"));
}

TEST_F(TakeDisplayTest, AStreamThatFailsKeepsThePosterWithoutTheIndicator)
{
    const QString thumb = QString::fromStdString(render(401).at("thumbnail_download_url").get<std::string>());
    auto* d = show(videoOptions(thumb));
    advance(300ms);
    ASSERT_EQ(factory->players.size(), 1u);
    // The checks follow the signal without an advance(), so the failure has to take effect at
    // once.
    Q_EMIT factory->players.back()->errorOccurred(QStringLiteral("HTTP error 403"));
    EXPECT_FALSE(d->videoOverlay()->isVisible());
    EXPECT_TRUE(d->videoPlayer()->poster()->isVisible());
    EXPECT_FALSE(d->videoPlayer()->showsVideo());
}

TEST_F(TakeDisplayTest, ReopeningRestartsTheExistingPlayerAndLeavingReleasesItLater)
{
    auto transition = videoOptions({});
    // With this off, destroying the first display leaves its player running, and that is the
    // player the second display should find.
    transition.releasePlayerOnExit = false; // the card's opening flight
    show(transition);
    advance(300ms);
    ASSERT_EQ(factory->players.size(), 1u);
    auto player = factory->players.back();

    show(videoOptions({})); // the page itself
    advance(300ms);
    EXPECT_EQ(factory->players.size(), 1u); // no second createPlayer
    // The second display takes the player over after its own 300 ms and rewinds it before playing,
    // so the page starts from the beginning.
    EXPECT_EQ(player->calls, (std::vector<std::string>{"seek 0", "play"}));

    delete display;
    // The release waits 300 ms as well: nothing is disposed after 299 ms, and one millisecond
    // later the player is disposed once and its playback entry is gone.
    advance(299ms);
    EXPECT_EQ(player->disposals, 0);
    advance(1ms);
    EXPECT_EQ(player->disposals, 1);
    EXPECT_EQ(playback(), nullptr);
}

// The page left and opened again within the release delay: the release wins,
// and the new page makes a player of its own instead of restarting a
// disposed one.
TEST_F(TakeDisplayTest, APlayerReleasedWhileTheNextPageWaitsIsReplaced)
{
    show(videoOptions({}));
    advance(300ms);
    // Copied before the second player is added, because back() would then give the new one.
    auto first = factory->players.back();
    // Two delays of 300 ms begin together here: the release of the old player and the start of the
    // new page. The single advance below makes both due.
    show(videoOptions({}));
    advance(300ms);
    EXPECT_EQ(first->disposals, 1);
    // Neither "seek 0" nor "play" reached the old player, so the new page did not try to restart
    // it.
    EXPECT_TRUE(first->calls.empty());
    ASSERT_EQ(factory->players.size(), 2u);
    EXPECT_NE(playback(), nullptr);
}

TEST_F(TakeDisplayTest, WithoutImageOrVideoOnlyTheColourShows)
{
    ui::TakeDisplayOptions o;
    o.backgroundColor = QColor(0x1C, 0x1C, 0x1C);
    o.videoOverlay = indicator(25);
    auto* d = show(o);
    ASSERT_NE(d->placeholder(), nullptr);
    EXPECT_EQ(d->placeholder()->color(), QColor(0x1C, 0x1C, 0x1C));
    EXPECT_EQ(d->imageDisplay(), nullptr);
    EXPECT_EQ(d->videoPlayer(), nullptr);
    // The overlay stays while no playback state exists.
    advance(1s);
    EXPECT_TRUE(d->videoOverlay()->isVisible());
    // Grabs the display itself and samples close to its corner, where the overlay leaves the base
    // colour uncovered.
    const QImage shot = d->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, 5), QColor(0x1C, 0x1C, 0x1C));
}

// A ratio below 1 fixes the width, above 1 the height, and exactly 1 both. The side without a
// value is left free: 256 at a pixel ratio of 2.0 gives 512, and at 1.5 it gives 384.
TEST(TakeDecodeSize, TheShorterSideIsDecodedAtTheSizeTimesThePixelRatio)
{
    struct Case {
        const char* name;
        qreal aspect;
        ui::DecodeSize expected;
    };
    const Case cases[] = {
        {"portrait", 0.75, {512, std::nullopt}},
        {"landscape", 16.0 / 9.0, {std::nullopt, 512}},
        {"square", 1.0, {512, 512}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ui::takeDecodeSize(c.aspect, 256, 2.0), c.expected);
    }
    EXPECT_EQ(ui::takeDecodeSize(0.5, 256, 1.5), (ui::DecodeSize{384, std::nullopt}));
}

TEST_F(TakeDisplayTest, TheThumbnailUnderTheImageIsDecodedAtTheDecodeSize)
{
    const auto r = render(400);
    ui::TakeDisplayOptions o;
    o.imageUrl = artifactUrl(r, "BeautyPassOptimizedRenderArtifactType");
    o.placeholderImageUrl = QString::fromStdString(r.at("thumbnail_download_url").get<std::string>());
    // The ratio given here decides which side is limited, not the picture's own shape: this
    // artifact is 1920x1080, yet at 0.75 its width is the side that is fixed.
    o.aspectRatio = 0.75;
    // The suffix makes the full image follow the decode size too. Without one, as in the still
    // test above, it arrives at its full 1920x1080.
    o.cacheSuffix = QStringLiteral("render_square");
    auto* d = show(o, {270, 360});
    const int side = static_cast<int>(d->devicePixelRatioF() * 256);
    auto* small = d->findChild<ui::QuorvelNetworkImage*>(QStringLiteral("ImageDisplayPlaceholder"));
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return small->phase() == Phase::loaded; }, 10000));
    EXPECT_EQ(small->image().width(), side); // a portrait render: limited in width only
    auto* fullImage = d->imageDisplay()->image();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fullImage->phase() == Phase::loaded; }, 10000));
    EXPECT_EQ(fullImage->image().width(), side);
}

TEST_F(TakeDisplayTest, ThePositionSliderSeeksWithTheArrowPageHomeAndEndKeys)
{
    const QString thumb = QString::fromStdString(render(401).at("thumbnail_download_url").get<std::string>());
    auto* d = show(videoOptions(thumb));
    advance(300ms);
    ASSERT_EQ(factory->players.size(), 1u);
    auto& player = *factory->players.back();
    makeReady(player);
    ASSERT_NE(d->videoPlayer()->controls(), nullptr);
    auto* position = d->videoPlayer()->controls()->findChild<QSlider*>(QStringLiteral("TakeVideoPosition"));
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(position->accessibleName(), QStringLiteral("Position"));
    // Keyboard focus needs an active window, so the test waits for activation before it gives the
    // slider the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    position->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(position->hasFocus());
    // Drops the calls made while the player started, so the list below holds the seeks of the keys
    // alone.
    player.calls.clear();
    // The fake is 4 s long and stays at 0 until told otherwise.
    for (const auto key :
         {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left, Qt::Key_End, Qt::Key_Home, Qt::Key_PageUp, Qt::Key_PageDown}) {
        // Each key moves on from the slider's own value, not from the player's position, which
        // stays at 0: two Rights give 1000 and 2000, and Left goes back to 1000. A page step
        // covers the whole 4 s, so PageUp from 0 lands on 4000 and PageDown returns to 0.
        QTest::keyClick(position, key);
    }
    EXPECT_EQ(player.calls,
              (std::vector<std::string>{
                  "seek 1000", "seek 2000", "seek 1000", "seek 4000", "seek 0", "seek 4000", "seek 0"}));
}

} // namespace

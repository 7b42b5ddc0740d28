// The render detail's media in the composed app, opened from a render card
// as a user opens it: a video's activity indicator until playback, its poster
// until the shared player is initialised, the cross-fade to the stream, the
// shared player restarted by a page that finds one and released after the
// page goes; a still's thumbnail, then its image with the loading overlay,
// zoomed up to three times; a render that cannot be loaded showing its
// message in the middle of the black page. The player is a fake that the
// tests drive (libmpv has its own window test).

#include "renders_fixture.h"

#include "media/fake_video_player.h"
#include "media/render_state_controller.h"
#include "media/video_controller_manager.h"
#include "ui/screens/scenes/renders/render_detail.h"
#include "ui/widgets/activity_indicator.h"
#include "ui/widgets/quorvel_network_image.h"
#include "ui/widgets/take_display.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

namespace qh::ui::test {
namespace {

using Phase = QuorvelNetworkImage::Phase;

class RenderDetailMedia : public RendersFixture {
protected:
    void SetUp() override
    {
        RendersFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        container.overrideWith(media::videoPlayerFactoryProvider, [this](core::Ref&) {
            auto f = std::make_unique<qh::test::FakePlayerFactory>();
            factory = f.get();
            return f;
        });
        manager = container.watch(media::videoControllerManagerProvider);
        ASSERT_NE(factory, nullptr) << "the manager was made before the fake was in place";
    }
    void TearDown() override
    {
        settle(1s); // the loads the cards started end while their holders exist
        manager = {};
        RendersFixture::TearDown();
    }

    // The Renders tab with the card of `uid` synced and showing its preview.
    RenderView* rendersWithCard(const char* uid)
    {
        openTab();
        RenderView* renders = openRendersTab();
        if (renders == nullptr || !cardsShown(renders, kCompleted)
            || !waitUntil([&] { return readyCard(renders, uid) != nullptr; })) {
            return nullptr;
        }
        return renders;
    }
    RenderDetail* openDetail(RenderView* renders, const char* uid)
    {
        clickCard(renders, uid);
        auto* page = qobject_cast<RenderDetail*>(tab->top());
        if (page == nullptr || !waitUntil([&] { return page->transition() == nullptr; })) {
            return nullptr;
        }
        return page;
    }
    const media::VideoPlaybackState* playback()
    {
        const auto* e = manager->state().find(media::kSceneDetailKey);
        return e ? &e->playback : nullptr;
    }
    // What a stream reports once it can be shown: its width, more than a
    // second buffered, playing; the holder then waits 250 ms.
    bool makeReady(qh::test::FakeVideoPlayer& player)
    {
        player.emitWidth(1280);
        player.emitBuffered(1500ms);
        player.emitPlaying(true);
        return waitUntil([&] { return playback() && playback()->initialized; });
    }
    // The peek of a render that no card has loaded.
    static model::RenderPeek unloadedVideo()
    {
        model::RenderPeek peek;
        peek.id = 401;
        peek.uid = kVideo;
        peek.aspectRatioAsFraction = 16.0 / 9.0;
        peek.renderTypeKey = "VideoRenderType";
        return peek;
    }
    static ActivityIndicator* videoIndicator(RenderDetail* page)
    {
        return page->findChild<ActivityIndicator*>(QStringLiteral("videoActivityIndicator"));
    }

    qh::test::FakePlayerFactory* factory = nullptr;
    core::Watch<media::VideoControllerManager> manager;
};

TEST_F(RenderDetailMedia, AVideoShowsTheIndicatorAndThePosterUntilInitialisedThenCrossFades)
{
    RenderView* renders = rendersWithCard(kVideo);
    ASSERT_NE(renders, nullptr);
    ASSERT_NE(readyCard(renders, kVideo)->streamArtifact(), nullptr);
    RenderDetail* page = openDetail(renders, kVideo);
    ASSERT_NE(page, nullptr);
    TakeDisplay* d = page->page()->display();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->videoPlayer(), nullptr);
    ActivityIndicator* indicator = videoIndicator(page);
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->radius(), 25);
    EXPECT_TRUE(indicator->isVisible());
    const QRect media = page->page()->mediaRect();
    EXPECT_NEAR(double(media.width()) / media.height(), 16.0 / 9.0, 0.01);
    EXPECT_NEAR(indicator->mapTo(page, indicator->rect().center()).x(), media.center().x(), 2) << "centred";

    // The shared player comes 300 ms after the page, on the signed stream.
    ASSERT_TRUE(waitUntil([&] { return factory->players.size() == 1u; }));
    auto& player = *factory->players.back();
    const QUrl opened(QString::fromStdString(player.openedUrl));
    EXPECT_EQ(opened.path(), QStringLiteral("/_streams/r-demo-video/master.m3u8"));
    EXPECT_TRUE(player.openedHeaders.at("Cookie").starts_with("CloudFront-Policy="));
    EXPECT_EQ(playback()->commonKey, kVideo);
    // Buffering and playing are not enough: the poster and the indicator stay
    // until the stream is initialised.
    player.emitPlaying(true);
    player.emitBuffered(500ms);
    settle(400ms);
    EXPECT_FALSE(playback()->initialized);
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_TRUE(d->videoPlayer()->poster()->isVisible());
    EXPECT_FALSE(d->videoPlayer()->showsVideo());
    // The video view under it does not show through the translucent colour.
    const QImage waiting = page->grab().toImage();
    const QColor poster = waiting.pixelColor(media.left() + 20, media.top() + 20);
    EXPECT_NE(poster, QColor(0x20, 0x80, 0x40));
    EXPECT_EQ(poster.red(), poster.green()) << "the grey of the colour over black";
    shot("render-detail-video-waiting");

    // The moment it is initialised the poster's picture starts to fade out
    // over the video (read by a watch made after the page's own).
    bool fadingAtOnce = false;
    int fadeMs = 0;
    QPointer<QWidget> fadePicture;
    auto seen = container.watch(media::videoControllerManagerProvider, [&] {
        if (playback() && playback()->initialized && fadePicture.isNull() && !fadingAtOnce) {
            fadingAtOnce = d->videoPlayer()->fading();
            fadePicture = d->findChild<QWidget*>(QStringLiteral("TakeVideoPosterFade"));
            if (auto* animation = fadePicture ? fadePicture->findChild<QVariantAnimation*>() : nullptr) {
                fadeMs = animation->duration();
            }
        }
    });
    QElapsedTimer fade;
    ASSERT_TRUE(makeReady(player));
    fade.start();
    EXPECT_TRUE(fadingAtOnce);
    EXPECT_EQ(fadeMs, 300);
    EXPECT_FALSE(indicator->isVisible());
    EXPECT_TRUE(d->videoPlayer()->showsVideo());
    EXPECT_FALSE(d->videoPlayer()->poster()->isVisible());
    ASSERT_NE(d->videoPlayer()->controls(), nullptr);
    EXPECT_TRUE(d->videoPlayer()->controls()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return fadePicture.isNull(); }, 5s));
    EXPECT_GE(fade.elapsed(), 250) << "the fade lasts its 300 ms";
    settle(100ms);
    shot("render-detail-video-playing");
    seen = {};
}

TEST_F(RenderDetailMedia, APageThatFindsTheSharedPlayerRestartsItAndLeavingReleasesIt300msLater)
{
    RenderView* renders = rendersWithCard(kVideo);
    ASSERT_NE(renders, nullptr);
    // A player left by a view that does not release it (as the opening flight of a card).
    const std::string stream = readyCard(renders, kVideo)->streamArtifact()->downloadUrl;
    qh::test::runTask(manager->createPlayer(kVideo, stream));
    ASSERT_EQ(factory->players.size(), 1u);
    auto existing = factory->players.back();

    RenderDetail* page = openDetail(renders, kVideo);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return existing->calls.size() == 2u; }));
    EXPECT_EQ(existing->calls, (std::vector<std::string>{"seek 0", "play"})) << "from the start";
    EXPECT_EQ(factory->players.size(), 1u) << "no second player";
    ASSERT_TRUE(makeReady(*existing));
    EXPECT_TRUE(page->page()->display()->videoPlayer()->showsVideo());

    // Back: the page goes, the player 300 ms later.
    QElapsedTimer left;
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    left.start();
    EXPECT_EQ(tab->top(), detail);
    EXPECT_EQ(existing->disposals, 0) << "not at once";
    // (qWaitFor: the page itself goes through a deferred delete.)
    ASSERT_TRUE(QTest::qWaitFor([&] { return existing->disposals == 1; }, 15000));
    EXPECT_GE(left.elapsed(), 250);
    EXPECT_EQ(playback(), nullptr);

    // Opened again after the release: a player of its own.
    page = openDetail(renders, kVideo);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return factory->players.size() == 2u; }));
    EXPECT_EQ(existing->calls.size(), 2u) << "the released one is left alone";
    ASSERT_TRUE(makeReady(*factory->players.back()));
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory->players.back()->disposals == 1; }, 15000));
}

TEST_F(RenderDetailMedia, AStreamThatFailsKeepsItsPosterAndStopsTheIndicator)
{
    RenderView* renders = rendersWithCard(kVideo);
    ASSERT_NE(renders, nullptr);
    RenderDetail* page = openDetail(renders, kVideo);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitUntil([&] { return factory->players.size() == 1u; }));
    Q_EMIT factory->players.back()->errorOccurred(QStringLiteral("HTTP error 403 Forbidden"));
    ASSERT_TRUE(playback() && playback()->error);
    TakeDisplay* d = page->page()->display();
    EXPECT_FALSE(videoIndicator(page)->isVisible()) << "it does not spin for ever";
    EXPECT_TRUE(d->videoPlayer()->poster()->isVisible());
    EXPECT_FALSE(d->videoPlayer()->showsVideo());
    // Nothing retries or reopens the stream.
    settle(400ms);
    EXPECT_EQ(factory->players.size(), 1u);
    EXPECT_EQ(factory->players.back()->opens, 1);
    EXPECT_TRUE(playback() && playback()->error);
    shot("render-detail-video-failed");
}

TEST_F(RenderDetailMedia, AStillShowsTheThumbnailThenTheImageWithItsOverlayAndZoomStopsAtThree)
{
    RenderView* renders = rendersWithCard(kStill);
    ASSERT_NE(renders, nullptr);
    // The image is slow to come, so the page is seen while it loads.
    service->client().holdNext("/_files/render-400-optimized.jpg", 1500);
    RenderDetail* page = openDetail(renders, kStill);
    ASSERT_NE(page, nullptr);
    TakeDisplay* d = page->page()->display();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->imageDisplay(), nullptr);
    EXPECT_EQ(d->videoPlayer(), nullptr);
    auto* thumbnail = d->findChild<QuorvelNetworkImage*>(QStringLiteral("ImageDisplayPlaceholder"));
    ASSERT_NE(thumbnail, nullptr);
    EXPECT_EQ(thumbnail->phase(), Phase::loaded) << "the card's thumbnail, at once";
    EXPECT_EQ(d->imageDisplay()->image()->phase(), Phase::loading);
    ASSERT_NE(d->imageLoadingOverlay(), nullptr);
    EXPECT_EQ(d->imageLoadingOverlay()->objectName(), QStringLiteral("ImageLoading"));
    EXPECT_TRUE(d->imageLoadingOverlay()->isVisible());
    shot("render-detail-still-loading");

    ASSERT_TRUE(waitUntil([&] { return d->imageDisplay()->image()->phase() == Phase::loaded; }, 15s));
    EXPECT_EQ(d->imageDisplay()->image()->image().size(), QSize(1920, 1080));
    ASSERT_TRUE(waitUntil([&] { return !d->imageLoadingOverlay()->isVisible(); }, 3s));

    const QPointF centre = QRectF(d->imageDisplay()->rect()).center();
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(centre,
                          d->imageDisplay()->mapToGlobal(centre),
                          {},
                          QPoint(0, 120),
                          Qt::NoButton,
                          {},
                          Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(d->imageDisplay(), &wheel);
    }
    EXPECT_DOUBLE_EQ(d->imageDisplay()->scale(), 3.0);
    settle(300ms);
    shot("render-detail-still-zoomed");
}

TEST_F(RenderDetailMedia, ARenderThatCannotBeLoadedShowsItsMessageCentredOnBlack)
{
    openTab();
    // A render no card has loaded, whose every fetch fails.
    service->client().failNext(
        "/render-api/v2/renders/detail/401", 500, 20, R"({"message": "The render farm is unreachable", "code": 500})");
    service->client().failNext("/render-api/v2/renders/detail-ws/401",
                               500,
                               20,
                               R"({"message": "The render farm is unreachable", "code": 500})");
    tab->push(new RenderDetail(container, unloadedVideo(), [this](QWidget* p) { tab->pop(p); }));
    auto* page = qobject_cast<RenderDetail*>(tab->top());
    ASSERT_NE(page, nullptr);
    auto holder = container.read(media::renderStateControllerProvider, std::int64_t(401));
    ASSERT_TRUE(waitUntil([&] { return page->page()->errorLabel() != nullptr; }, 30s)) << holder->state().toString();
    QLabel* error = page->page()->errorLabel();
    const auto* failure = holder->state().error();
    ASSERT_TRUE(failure && *failure);
    EXPECT_EQ(error->text().toStdString(), (*failure)->message);
    EXPECT_TRUE(error->text().contains(QStringLiteral("The render farm is unreachable")))
        << error->text().toStdString();
    EXPECT_EQ(error->alignment(), Qt::AlignCenter);
    EXPECT_EQ(error->geometry(), page->page()->rect());
    EXPECT_EQ(page->page()->display(), nullptr) << "no media in its place";
    EXPECT_TRUE(factory->players.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->transition() == nullptr; }, 5000)) << "the opening flight ends";
    settle(100ms);
    const QImage shown = page->grab().toImage();
    EXPECT_EQ(shown.pixelColor(page->width() - 5, page->height() - 5), QColor(Qt::black));
    shot("render-detail-error");
}

TEST_F(RenderDetailMedia, ALoadThatFailsAgainKeepsThePagesAndShowsItsNewMessage)
{
    openTab();
    const std::vector<std::string> paths = {"/render-api/v2/renders/detail/401",
                                            "/render-api/v2/renders/detail-ws/401"};
    for (const std::string& path : paths) {
        service->client().failNext(path, 500, 1, R"({"message": "The render farm is unreachable", "code": 500})");
    }
    tab->push(new RenderDetail(container, unloadedVideo(), [this](QWidget* p) { tab->pop(p); }));
    auto* page = qobject_cast<RenderDetail*>(tab->top());
    ASSERT_NE(page, nullptr);
    const QPointer<TakeDisplay> thumbnail = page->page()->display();
    ASSERT_NE(thumbnail, nullptr) << "the feed thumbnail while the render loads";
    ASSERT_TRUE(waitUntil([&] { return page->page()->errorLabel() != nullptr; }, 30s));
    const QPointer<QLabel> error = page->page()->errorLabel();
    EXPECT_TRUE(error->text().contains(QStringLiteral("The render farm is unreachable")));

    // The next load fails with another message: the same label tells it.
    for (const std::string& path : paths) {
        if (service->client().requestsTo(path) == 0) {
            service->client().get(QString::fromStdString(path)); // the first rule's turn, unused by the load
        }
        service->client().failNext(path, 500, 1, R"({"message": "The render farm is busy", "code": 500})");
    }
    auto holder = container.read(media::renderStateControllerProvider, std::int64_t(401));
    entity::Websockets again;
    again.alwaysRefresh = true;
    again.feedDataSource = entity::FeedDataSource::network;
    holder->load(again);
    ASSERT_TRUE(
        waitUntil([&] { return error && error->text().contains(QStringLiteral("The render farm is busy")); }, 30s))
        << holder->state().toString();
    EXPECT_EQ(page->page()->errorLabel(), error.data());
    EXPECT_TRUE(thumbnail) << "the thumbnail's page stays for the next load";
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->transition() == nullptr; }, 5000)) << "the opening flight ends";
    shot("render-detail-error-again");
}

} // namespace
} // namespace qh::ui::test

/*
 * Plays a generated stream from the local service through libmpv, with null video and audio
 * outputs, and compares the playback state with the requests the service recorded. The stream
 * folder is made once for the suite, while the service and the manager are set up again for each
 * test. A test gets a signed URL from the service, hands it to the manager, then runs the event
 * loop until a flag of the playback state is set. Only after that are the recorded requests read,
 * so they cover what the player asked for up to that state.
 */
#include "media/mpv/mpv_media_library.h"
#include "media/mpv/mpv_player.h"
#include "media/video_controller_manager.h"

#include "../../local-service/service_fixture.h"
#include "core/clock.h"
#include "hls_fixture.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>

namespace qh::media::mpv {
namespace {

using localservice::test::Json;

class MpvPlayerTest : public localservice::test::ServiceTest {
protected:
    // The ffmpeg run is the slow part, so the tests share its folder and only read from it.
    // initMpvMediaLibrary is the start-up step and does not load libmpv; the first player does.
    static void SetUpTestSuite()
    {
        folder = std::make_unique<QTemporaryDir>();
        test::makeHlsFolder(folder->filePath(QStringLiteral("hls")));
        initMpvMediaLibrary();
    }
    static void TearDownTestSuite() { folder.reset(); }

    void SetUp() override
    {
        // Set before ServiceTest::SetUp so that the folder is in place when the base class brings
        // the service up.
        options.streamDir = folder->filePath(QStringLiteral("hls"));
        ServiceTest::SetUp();
        manager = std::make_unique<VideoControllerManager>(
            std::make_shared<core::SystemClock>(),
            std::make_shared<MpvPlayerFactory>(MpvOptions{.videoOutput = "null", .audioOutput = "null"}));
    }
    void TearDown() override
    {
        // Lets a readiness wait that is still running end before the holder goes.
        QTest::qWait(300);
        // The manager goes while the service is still up, the reverse of the order in SetUp.
        manager.reset();
        ServiceTest::TearDown();
    }

    // Asks for the render as its creator and picks the HLS artifact's signed address. ASSERT
    // macros cannot be used in a function that returns a value, so a render without a stream is
    // recorded as a failure and an empty string goes back to the caller.
    std::string streamUrl()
    {
        const Json render = rest(QStringLiteral("/render-api/v2/renders/detail/401"), nullptr, creatorIdToken()).json();
        for (const auto& a : render.at("artifacts")) {
            if (a.at("artifact_type").at("type_key") == "HlsHqRenderArtifactType") {
                return a.at("download_url").get<std::string>();
            }
        }
        ADD_FAILURE() << "render 401 has no stream";
        return {};
    }
    // Null as long as the manager has no entry under kSceneDetailKey. The pointer leads into the
    // manager's state, so ask again after the event loop has run instead of keeping it.
    const VideoPlaybackState* playback() const
    {
        const auto* entry = manager->state().find(kSceneDetailKey);
        return entry ? &entry->playback : nullptr;
    }
    // The pointer to member lets one helper wait for initialized, completed or error. The state is
    // looked up afresh at each check, because the entry may appear or change while the event loop
    // runs; false means the time ran out.
    bool waitFor(bool VideoPlaybackState::*field, int ms)
    {
        return QTest::qWaitFor([&] { return playback() && playback()->*field; }, ms);
    }
    // Reads the service's own record of requests and keeps those whose path starts with
    // "/_streams/": rfind(text, 0) can match at position 0 only. This leaves out the REST calls
    // the test itself makes, and keeps the order of the record.
    std::vector<Json> streamRequests()
    {
        std::vector<Json> out;
        for (const auto& r : get(url(QStringLiteral("/_test/requests"))).json()) {
            if (r.at("path").get<std::string>().rfind("/_streams/", 0) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }

    static std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<VideoControllerManager> manager;
};

std::unique_ptr<QTemporaryDir> MpvPlayerTest::folder;

TEST_F(MpvPlayerTest, TheStreamPlaysToCompletedWithAValidCookieOnEveryRequest)
{
    const std::string url = streamUrl();
    ASSERT_NE(url.find("?Policy="), std::string::npos);
    // The first '=' after the start of the Policy value must be the one that ends "&Signature=".
    // In "?Policy=ab&Signature=cd" the value starts at 1 + 7 = 8, "&Signature=" at 10, and both
    // sides give 20. A padding '=' in the Policy value would be found sooner and make the left
    // side smaller.
    EXPECT_EQ(url.find('=', url.find("Policy=") + 7), url.find("&Signature=") + 10) << "no '=' inside a value";
    test::runTask(manager->createPlayer("r-demo-video", url));
    ASSERT_TRUE(waitFor(&VideoPlaybackState::initialized, 10000));
    ASSERT_TRUE(waitFor(&VideoPlaybackState::completed, 15000));
    EXPECT_FALSE(playback()->error);

    const auto requests = streamRequests();
    // A set, because only which files were asked for matters here, not how often or in what order.
    std::set<std::string> paths;
    for (const auto& r : requests) {
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r.at("stream_cookie"), "valid");
        paths.insert(r.at("path").get<std::string>());
    }
    // The playlist and the four segments that makeHlsFolder writes for its default 4 seconds.
    const std::set<std::string> expected = {"/_streams/r-demo-video/master.m3u8",
                                            "/_streams/r-demo-video/seg0.ts",
                                            "/_streams/r-demo-video/seg1.ts",
                                            "/_streams/r-demo-video/seg2.ts",
                                            "/_streams/r-demo-video/seg3.ts"};
    EXPECT_EQ(paths, expected);
}

// A video ordered now gets, once the service has made it, a stream of its
// own that plays as the demo render's does.
TEST_F(MpvPlayerTest, AnOrderedVideoOnceDonePlaysItsOwnStream)
{
    const std::string token = creatorIdToken();
    const Json created = rest(QStringLiteral("/render-api/v2/renders/create-video"),
                              {{"take_id", 301}, {"composable_version_id", 201}, {"frame_start", 0}, {"frame_end", 7}},
                              token)
                             .json();
    const qint64 id = created.at("id").get<qint64>();
    const std::string uid = created.at("uid").get<std::string>();
    std::string url;
    // The detail is read again after each step, and the loop ends as soon as the stream artifact
    // is there. The limit of 20 steps turns a render that never finishes into the failure below
    // instead of an endless loop.
    for (int step = 0; step < 20 && url.empty(); ++step) { // the stages, then the stream
        post(QStringLiteral("/_test/step-render"), {{"id", id}});
        const Json render = rest(QStringLiteral("/render-api/v2/renders/detail/%1").arg(id), nullptr, token).json();
        for (const auto& a : render.at("artifacts")) {
            if (a.at("artifact_type").at("type_key") == "HlsHqRenderArtifactType") {
                url = a.at("download_url").get<std::string>();
            }
        }
    }
    ASSERT_FALSE(url.empty()) << "the completed video has no stream";
    test::runTask(manager->createPlayer(uid, url));
    ASSERT_TRUE(waitFor(&VideoPlaybackState::initialized, 10000));
    ASSERT_TRUE(waitFor(&VideoPlaybackState::completed, 15000));
    EXPECT_FALSE(playback()->error);
    const auto requests = streamRequests();
    // Without this an empty list would pass the loop below with nothing checked.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        SCOPED_TRACE(r.dump());
        // The uid in the path tells this render's stream from the demo render's.
        EXPECT_EQ(r.at("path").get<std::string>().rfind("/_streams/" + uid + "/", 0), 0u);
        EXPECT_EQ(r.at("stream_cookie"), "valid");
    }
}

// The cookie is one header entry: a comma in it must not split it in two.
TEST_F(MpvPlayerTest, AHeaderValueWithACommaArrivesWhole)
{
    std::string url = streamUrl();
    const auto q = url.find('?');
    // Puts the extra parameter right behind the '?': "m.m3u8?Policy=p" becomes
    // "m.m3u8?x=a,b&Policy=p". The comma thus stands ahead of the signed values, which would be
    // cut off from the cookie's start if the header were split there.
    url = url.substr(0, q + 1) + "x=a,b&" + url.substr(q + 1);
    test::runTask(manager->createPlayer("r-demo-video", url));
    ASSERT_TRUE(waitFor(&VideoPlaybackState::initialized, 10000));
    EXPECT_FALSE(playback()->error);
    const auto requests = streamRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().at("stream_cookie"), "valid");
}

TEST_F(MpvPlayerTest, AnExpiredUrlGivesErrorAndNoRetry)
{
    // Must come before streamUrl(), which then hands out an address that ended five seconds ago.
    ASSERT_EQ(post(QStringLiteral("/_test/url-ttl"), {{"seconds", -5}}).status, 204);
    test::runTask(manager->createPlayer("r-demo-video", streamUrl()));
    ASSERT_TRUE(waitFor(&VideoPlaybackState::error, 10000));
    // Counted at the moment the error shows. The second of event loop that follows gives a late
    // retry the time to appear, and the two counts are then compared.
    const auto atError = streamRequests().size();
    QTest::qWait(1000);
    EXPECT_FALSE(playback()->initialized);
    EXPECT_TRUE(playback()->error);
    // Nothing is asked again once the error was reported, and nothing past
    // the playlist. (libmpv itself tries the playlist a second time, with
    // another opener, before it reports the error.)
    const auto requests = streamRequests();
    EXPECT_EQ(requests.size(), atError);
    EXPECT_LE(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.at("path"), "/_streams/r-demo-video/master.m3u8");
        EXPECT_NE(r.at("stream_cookie"), "valid");
    }
}

TEST_F(MpvPlayerTest, WithoutTheCookieTheServiceRefusesTheStream)
{
    const std::string signedUrl = streamUrl();
    // Cuts the address at the '?', so the signed values are gone and only the plain path is asked
    // for.
    const QUrl bare(QString::fromStdString(signedUrl.substr(0, signedUrl.find('?'))));
    EXPECT_EQ(get(bare).status, 403);
    // All three cookie names are there but their values are made up, which the service records as
    // "wrong", apart from the "missing" of the request without a cookie.
    EXPECT_EQ(get(bare, {{"Cookie", "CloudFront-Policy=x;CloudFront-Signature=y;CloudFront-Key-Pair-Id=z"}}).status,
              403);
    const auto requests = streamRequests();
    // No player is made in this test, so the two requests are the two calls above, in their order.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].at("stream_cookie"), "missing");
    EXPECT_EQ(requests[1].at("stream_cookie"), "wrong");
}

TEST_F(MpvPlayerTest, DisposingWhilePlayingEndsQuietly)
{
    test::runTask(manager->createPlayer("r-demo-video", streamUrl()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback() && playback()->playing; }, 10000));
    // Removed in the middle of playback, with the stream still running. The manager must forget
    // the player at once, and the wait below lets events still on their way arrive while the test
    // is running.
    manager->removeController();
    EXPECT_EQ(manager->getExistingPlayer().second, nullptr);
    QTest::qWait(200);
}

} // namespace
} // namespace qh::media::mpv

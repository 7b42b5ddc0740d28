// The render holder against the local service: where its rules differ from
// the take's (preview images and the stream in the refresh test, the update
// rules, the fetch gate and failures) and the two render orders.

#include "backend/rest/api_exception.h"
#include "core/cache_keys.h"
#include "core/files/path_text.h"
#include "holder_fixture.h"
#include "support/held_workers.h"

#include <filesystem>
#include <fstream>
#include <functional>

namespace qh::media::test {
namespace {

using State = RenderState;

class RenderHolder : public HolderFixture {
public:
    // Lets a render start from nothing: no holder, no cached row, and restCalls() counting from
    // here. Work still running must settle first, or it could write the row again after the
    // removal. The ASSERT leaves only this helper, so the caller goes on after a failure.
    void fresh(std::int64_t id)
    {
        ASSERT_TRUE(settle());
        container.invalidate(renderStateControllerProvider, id);
        db().renderWrappers().remove(id);
        mark();
    }
    // The file's place follows from the artifact's download URL and the suffix. The cases below
    // change only the expiry time, so a file made before or after that change has the same path.
    std::filesystem::path imageFile(const model::RenderArtifact& a, const char* suffix)
    {
        return container.read(core::foldersProvider)
            ->getCachedImagePath(core::CacheKeys::getCacheUrl(a.downloadUrl, std::string(suffix)));
    }
    // The content is no real picture; for the cases below it is enough that the file exists.
    static void touch(const std::filesystem::path& file)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "image";
    }
};

TEST_F(RenderHolder, PreviewImagesAndTheStreamDecideTheRefresh)
{
    using Edit = std::function<void(RenderHolder&, model::Render&, Instant past)>;
    // The edit changes the render, and the files on disk if needed, before the render is written
    // to the cache; refresh tells whether the load must then ask the service.
    struct Case {
        const char* name;
        bool video;
        Edit edit;
        bool refresh;
    };
    auto expireAll = [](model::Render& r, Instant past) {
        for (auto& a : r.artifacts) {
            a.downloadExpire = past;
        }
    };
    // Makes four files, two artifacts with two sizes each. Both artifacts are dereferenced, so the
    // render must have a still preview and an image view.
    auto bothFiles = [](RenderHolder& t, const model::Render& r) {
        for (const auto* a : {r.stillPreviewArtifact(), r.imageViewArtifact()}) {
            touch(t.imageFile(*a, "render_thumbnail"));
            touch(t.imageFile(*a, "render_square"));
        }
    };
    // For a still, a fetch needs two things together: a preview file that is missing and URLs that
    // have expired. Cached files make the URLs unimportant, and with valid URLs a missing file can
    // still be downloaded. For a video the stream's URL decides.
    const Case cases[] = {
        {"every preview file cached, URLs expired",
         false,
         [=](RenderHolder& t, model::Render& r, Instant past) {
             expireAll(r, past);
             bothFiles(t, r);
         },
         false},
        {"a thumbnail file missing, URLs expired",
         false,
         [=](RenderHolder& t, model::Render& r, Instant past) {
             expireAll(r, past);
             bothFiles(t, r);
             std::filesystem::remove(t.imageFile(*r.imageViewArtifact(), "render_thumbnail"));
         },
         true},
        {"a square file missing, URLs expired",
         false,
         [=](RenderHolder& t, model::Render& r, Instant past) {
             expireAll(r, past);
             bothFiles(t, r);
             std::filesystem::remove(t.imageFile(*r.stillPreviewArtifact(), "render_square"));
         },
         true},
        {"no preview file, URLs valid", false, [](RenderHolder&, model::Render&, Instant) {}, false},
        {"video, stream URL valid", true, [](RenderHolder&, model::Render&, Instant) {}, false},
        {"video, stream URL expired",
         true,
         [](RenderHolder&, model::Render& r, Instant past) {
             for (auto& a : r.artifacts) {
                 // streamArtifact() points at an element of r.artifacts, so comparing addresses
                 // finds the one to change. The other artifacts stay valid, which leaves the
                 // stream as the only reason to refresh.
                 if (&a == r.streamArtifact()) {
                     a.downloadExpire = past;
                 }
             }
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The still cases use the same render and so the same file names; a file left by one case
        // would hide that it is missing in the next.
        std::filesystem::remove_all(container.read(core::foldersProvider)->imageCachePath());
        model::Render r = render400;
        if (c.video) {
            // The stream is added through JSON, with an expiry one hour ahead of the fake clock.
            // The last case then moves it into the past.
            Json j = render401.toJson();
            j["artifacts"].push_back(
                Json{{"download_url", "https://d1.cloudfront.net/r/master.m3u8?Policy=p&Signature=s"},
                     {"download_expire", core::DateTimeHelpers::toIso8601(fake->now() + 1h)},
                     {"checksum", "AAAAAAAAAAAAAAAAAAAAAA=="},
                     {"artifact_type", {{"type_key", "HlsHqRenderArtifactType"}}}});
            r = model::Render::fromJson(j);
            ASSERT_NE(r.streamArtifact(), nullptr);
        }
        fresh(r.id);
        // The cached row and peekUpdatedAt below carry this same time, so the version gives no
        // reason to fetch and the artifacts alone decide.
        r.updatedAt = fake->now() - 1h;
        c.edit(*this, r, fake->now() - 1s);
        RenderStateController::writeToCache(r, db(), r.updatedAt);
        auto holder = render(r.id);
        holder->load(CacheFirstNetworkFallback{.peekUpdatedAt = r.updatedAt});
        ASSERT_TRUE(settle());
        const auto detail = "renders/detail/" + std::to_string(r.id);
        EXPECT_EQ(restCalls(), c.refresh ? std::vector<std::string>{detail} : std::vector<std::string>{});
        EXPECT_TRUE(holder->state().isSynced());
    }
    EXPECT_EQ(logs.count(core::LogLevel::finer, "render_thumbnail"), 0u) << "files are named by the hash of their key";
    EXPECT_GE(logs.count(core::LogLevel::finer, " does not exist"), 2u);
    EXPECT_EQ(logs.count(core::LogLevel::finer, " needs refreshing"), 1u);
    // The signed part of the stream URL must not show up in the log.
    EXPECT_EQ(logs.count(core::LogLevel::finer, "Signature=s"), 0u);
}

TEST_F(RenderHolder, UpdateRules)
{
    // One holder goes through the whole test, and each step starts from the state and the cached
    // row the step before has left, so the order of the steps matters.
    auto holder = render(400);
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().isSynced());
    EXPECT_EQ(holder->state().toString().find("signature="), std::string::npos) << holder->state().toString();

    // A full update older than the cached row is dropped; one with the same
    // time is applied, and its kind becomes the source.
    auto older = render400;
    older.updatedAt -= 1h;
    older.takeName = "Older";
    holder->fullUpdate(older);
    auto same = render400;
    same.takeName = "Same time";
    holder->fullUpdate(same);
    ASSERT_TRUE(settle());
    // Exactly one warning: the update an hour older is refused, the one with the same time is not.
    EXPECT_EQ(logs.count(core::LogLevel::warning, "r-400 full update is older than cache"), 1u);
    EXPECT_EQ(holder->state().synced()->data.takeName, std::optional<std::string>("Same time"));
    EXPECT_EQ(holder->state().synced()->loadSource, entity::LoadSource(load_source::WebsocketFullUpdate{}));

    // A delta waits 10 ms first, then stores the merged JSON as it is (a key
    // the render does not read is kept) without full stamps.
    const auto at = core::DateTimeHelpers::toIso8601(render400.updatedAt);
    // Its updated_at equals the cached row's time, which is not earlier, so the delta is accepted.
    holder->deltaUpdate({"c", 400, Json{{"take_name", "Delta"}, {"updated_at", at}, {"extra_key", 7}}});
    // A condition that is never true just runs the event loop for 50 ms of real time. The fake
    // clock stands still meanwhile, so the delta must not be applied yet: its delay is measured on
    // the fake clock. The steps are 0 ms and 9 ms with the old name, then 9 + 1 = 10 ms with the
    // new one.
    qh::test::waitUntil([] { return false; }, 50ms);
    EXPECT_EQ(holder->state().synced()->data.takeName, std::optional<std::string>("Same time"));
    fake->advance(9ms);
    qh::test::waitUntil([] { return false; }, 30ms);
    EXPECT_EQ(holder->state().synced()->data.takeName, std::optional<std::string>("Same time"));
    fake->advance(1ms);
    ASSERT_TRUE(qh::test::waitUntil(
        [&] { return holder->state().synced()->data.takeName == std::optional<std::string>("Delta"); }, 2s));
    EXPECT_EQ(holder->state().synced()->loadSource, entity::LoadSource(load_source::WebsocketDeltaUpdate{}));
    const auto row = db().renderWrappers().get(400);
    EXPECT_EQ(Json::parse(row->data)["extra_key"], 7);
    EXPECT_FALSE(row->fullUpdatedAt.has_value());
    EXPECT_FALSE(row->fullCacheStoredAt.has_value());

    // An earlier delta is dropped; one without a row too.
    holder->deltaUpdate({"c", 400, Json{{"updated_at", core::DateTimeHelpers::toIso8601(render400.updatedAt - 1s)}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(logs.count(core::LogLevel::warning, "r-400 update ("), 1u);
    // Without the row there is nothing to merge the delta into. The holder keeps the last data it
    // had, as the final check shows.
    db().renderWrappers().remove(400);
    holder->deltaUpdate({"c", 400, Json{{"take_name", "Lost"}}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(logs.count(core::LogLevel::warning, "render wrapper not found r-400"), 1u);
    EXPECT_EQ(holder->state().synced()->data.takeName, std::optional<std::string>("Delta"));
}

TEST_F(RenderHolder, AnsweredFetchFailuresEndInTheStateAndTheGateHasItsOwnWarning)
{
    auto holder = render(400);
    qh::test::runTask(holder->fetchLatestData());
    ASSERT_TRUE(holder->state().isSynced());

    failNext("/render-api/v2/renders/detail/400", 500, "Internal Server Error");
    EXPECT_NO_THROW(qh::test::runTask(holder->fetchLatestData()));
    const auto* error = holder->state().error();
    // A non-null pointer means the state is a failure, and the optional behind it holds the
    // details; both are needed before the message can be read.
    ASSERT_TRUE(error != nullptr && error->has_value()) << holder->state().toString();
    EXPECT_EQ((*error)->message, "An internal server error occured.");
    // A failed fetch must give its id back too. If it stayed in the set, the gate could turn away
    // later loads of this render, such as the first one below.
    EXPECT_FALSE(container.read(renderQueuesProvider)->fetchingIds()->contains(400));

    mark();
    // The answer is held back so that the second load arrives while the first fetch is still under
    // way. It is turned away with the warning, and the service sees one request.
    service.client().holdNext("/render-api/v2/renders/detail-ws/400", 300);
    holder->load(Websockets{});
    holder->load(Websockets{});
    ASSERT_TRUE(settle());
    EXPECT_EQ(restCalls(), std::vector<std::string>{"renders/detail-ws/400"});
    EXPECT_EQ(logs.count(core::LogLevel::warning, "render already in fetch queue"), 1u);
}

TEST_F(RenderHolder, OrdersSendTheirBodiesAndCacheTheNewRender)
{
    // The dialog's last frame of a 120-frame take.
    auto video = *take301.takeType.video();
    // A copy of the take's video data with another frame count. Frames are numbered from 0, so the
    // last frame is 120 - 1 = 119, the frame_end of the body below.
    video.frameCount = 120;
    const auto created = qh::test::runTask(
        RenderStateController::createVideoRender(container,
                                                 take301.id,
                                                 201,
                                                 video.frameCount - 1,
                                                 model::RendererResolutionKey::renderResolution4k,
                                                 model::RendererFrameFileFormat::openExr));
    // The whole body is compared as text, so a key that is added, missing or in another place
    // fails the check as well as a wrong value.
    EXPECT_EQ(
        lastRequestTo("/render-api/v2/renders/create-video")["body"].dump(),
        R"({"take_id":301,"composable_version_id":201,"frame_start":0,"frame_end":119,)"
        R"("render_resolution":"RenderResolution4k","render_frame_file_format":"OpenExrRenderBatchFrameFormatType"})");
    const auto row = db().renderWrappers().get(created.id);
    ASSERT_TRUE(row.has_value());
    // The answer to the order is stored as a full version, stamped with the render's own
    // updatedAt.
    EXPECT_EQ(row->fullUpdatedAt, std::optional<Instant>(created.updatedAt));
    EXPECT_EQ(logs.count(core::LogLevel::finer, "done creating render for t-301"), 1u);
    // No holder was touched.
    EXPECT_EQ(render(created.id)->state(), State{});

    // The 120 frames spent the balance: the still order is refused, and its
    // failure reaches the caller as a plain error with the failure's text.
    try {
        // Depends on the video order above: that one has to be placed first for the balance to be
        // spent and the service to answer 402.
        qh::test::runTask(RenderStateController::createStillRender(container,
                                                                   take300.id,
                                                                   201,
                                                                   model::RendererResolutionKey::renderResolution1080,
                                                                   model::RendererFrameFileFormat::png));
        ADD_FAILURE() << "the order succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("402"), std::string::npos) << e.what();
    }
    // The refused order was still sent, so its body can be read. A still has a frame_start but no
    // frame_end.
    EXPECT_EQ(
        lastRequestTo("/render-api/v2/renders/create-still")["body"].dump(),
        R"({"take_id":300,"composable_version_id":201,"frame_start":0,)"
        R"("render_resolution":"RenderResolution1080","render_frame_file_format":"PngRenderBatchFrameFormatType"})");
}

TEST_F(RenderHolder, RetryAndCancelAskTheServiceAndKeepItsRefusal)
{
    mark();
    qh::test::runTask(RenderStateController::retryRender(container, render400.id));
    qh::test::runTask(RenderStateController::cancelRender(container, render400.id));
    const std::string id = std::to_string(render400.id);
    // The extra parentheses keep the commas of the braced list from being taken as more arguments
    // of the macro.
    EXPECT_EQ(restCalls(), (std::vector<std::string>{"renders/" + id + "/retry", "renders/" + id + "/cancel"}));

    failNext("/render-api/v2/renders/" + id + "/retry", 409, Json{{"message", "Not failed"}, {"code", 409}});
    try {
        qh::test::runTask(RenderStateController::retryRender(container, render400.id));
        // Reached only when nothing was thrown. An exception of another type passes the catch
        // below and fails the test too.
        ADD_FAILURE() << "the retry succeeded";
    } catch (const backend::ApiException& e) {
        EXPECT_EQ(e.statusCode(), 409);
        // The text for the user is the service's message followed by the code in brackets.
        EXPECT_EQ(backend::userTextOf(e), "Not failed (409)");
    }
}

// Two loads of one render asked back to back: the second starts once the
// first has decided, so the cache is read once and one fetch is asked for.
TEST_F(RenderHolder, TwoLoadsOfOneRenderRunOneAfterTheOther)
{
    fresh(400);
    model::Render r = render400;
    r.updatedAt = fake->now() - 1h;
    RenderStateController::writeToCache(r, db(), r.updatedAt);
    auto holder = render(400);
    // Holds the background work back, so the first load stays undecided for as long as the test
    // needs.
    qh::test::HeldWorkers workers;
    workers.hold(); // the first load's image check waits here
    // The fake clock moves only a few steps of 50 ms in this test, so a second load that starts
    // after the first is far inside the hour of minTimeSinceLoad.
    const auto behaviour = NetworkFirstWebsocketEager{
        .peekUpdatedAt = r.updatedAt, .skipCacheSet = true, .minTimeSinceLoad = 1h};
    holder->load(behaviour);
    holder->load(behaviour);
    // The clock may move only once the first load has read the cache; before that, the steps below
    // would not fall between its read and its decision.
    ASSERT_TRUE(qh::test::waitUntil([&] { return logs.contains(core::LogLevel::finest, "cache-load r-400"); }, 15s));
    // Moves the fake clock by 5 * 50 = 250 ms with the event loop running in between. A second
    // load that did not wait for the first would get its chance to start here.
    for (int i = 0; i < 5; ++i) {
        fake->advance(50ms);
        qh::test::waitUntil([] { return false; }, 10ms);
    }
    workers.release();
    ASSERT_TRUE(settle());
    // A second cache-load line would mean that the loads overlapped. The missing queue warning
    // shows that the second load never asked for a fetch, not merely that the gate turned it away.
    EXPECT_EQ(logs.count(core::LogLevel::finest, "cache-load r-400"), 1u);
    EXPECT_EQ(logs.count(core::LogLevel::warning, "already in fetch queue"), 0u);
    EXPECT_EQ(restCalls(), std::vector<std::string>{"renders/detail-ws/400"});
}

} // namespace
} // namespace qh::media::test

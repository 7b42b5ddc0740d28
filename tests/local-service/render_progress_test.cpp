// Ordered renders that move on by themselves: every stage a render delta with
// its jobs event, the frames counting up, then the artifacts (a playable
// stream for a video) and the scene's grown completed take count. A cancel
// stops the road and a retry starts it again. Without the timer a test moves
// the render on itself, one stage a call.

#include "service_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace qh::localservice::test {
namespace {

// Ids of rows the service must already hold: a take for stills, a take for videos, and the scene
// whose completed_take_count the tests compare before and after a render.
constexpr qint64 kStillTake = 300;
constexpr qint64 kVideoTake = 301;
constexpr qint64 kScene = 100;

// Starts the service with a small stream folder and a render timer, then listens to the creator's
// events. The tests judge a render by the deltas collected in events rather than by polling its
// status, so a short stage is not missed.
class RenderProgressTest : public ServiceTest {
protected:
    // The options are filled before the base SetUp, which works with them. stepMs() is virtual and
    // is called here rather than in a constructor, so a derived fixture's override takes effect.
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with half
        // of this in place.
        ASSERT_TRUE(folder.isValid());
        // A playlist and one segment are all the service looks at.
        QDir().mkpath(folder.filePath(QStringLiteral("hls")));
        writeFile(QStringLiteral("hls/master.m3u8"),
                  "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nseg0.ts\n#EXT-X-ENDLIST\n");
        writeFile(QStringLiteral("hls/seg0.ts"), QByteArray(188, 'G'));
        options.streamDir = folder.filePath(QStringLiteral("hls"));
        options.renderStepMs = stepMs();
        ServiceTest::SetUp();
        token = creatorIdToken();
        ASSERT_FALSE(token.empty());
        Json subs = Json::array();
        // Render, jobs and scene events, each limited to owner 1. Json::array spells out that
        // oneOf is a list, which nested braces alone would leave open.
        for (const char* t : {"render-delta-update", "jobs-full-update", "composable-delta-update"}) {
            subs.push_back({{"eventType", t}, {"oneOf", Json::array({{{"owner_id", 1}}})}});
        }
        events = openStream(subs);
        // The confirmation has to arrive before anything is ordered. Otherwise the first deltas
        // could go out before the subscription exists, and the exact lists of stages below would
        // miss them.
        ASSERT_TRUE(waitForEvent(*events, "rig.subscriptions_set"));
    }

    // Milliseconds between two stages. A derived fixture slows the render down with a larger value
    // or turns the timer off with 0.
    virtual int stepMs() const { return 20; }

    // Writes below the temporary folder. A subfolder in the name must exist already, because
    // opening a file does not create it. The assertion leaves only this helper, not its caller.
    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Orders a video when frameEnd is given and a still when it is not. The last frame is
    // included, so 0 to 7 makes 8 frames. The status is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    Json order(qint64 take, std::optional<qint64> frameEnd)
    {
        Json body = {{"take_id", take}, {"composable_version_id", 201}, {"frame_start", 0}};
        if (frameEnd) {
            body["frame_end"] = *frameEnd;
        }
        const Reply r = rest(frameEnd ? QStringLiteral("/render-api/v2/renders/create-video")
                                      : QStringLiteral("/render-api/v2/renders/create-still"),
                             body,
                             token);
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
        return r.json();
    }

    // The statuses the render's deltas carried, in order, in a short form:
    // the status type without its suffix, with the frames while rendering.
    std::vector<std::string> road(qint64 id) const
    {
        std::vector<std::string> out;
        for (const Json& e : events->events("render-delta-update")) {
            const Json& data = e["data"];
            // Skips other renders and deltas that change something besides the status. The
            // contains check must come before the access below, since reading a missing key of a
            // const Json is undefined.
            if (data["render_id"] != id || !data["result_diff"].contains("status")) {
                continue;
            }
            const Json& s = data["result_diff"]["status"];
            std::string text = s["status_type"].get<std::string>();
            // Cuts the 12 characters of the suffix: PreparingRenderStatus has 21, so the first 9
            // stay and give "Preparing".
            text = text.substr(0, text.size() - std::string("RenderStatus").size());
            if (s.contains("rendered_frames")) {
                text += " " + std::to_string(s["rendered_frames"].get<qint64>()) + "/"
                        + std::to_string(s["total_frames"].get<qint64>());
            }
            out.push_back(text);
        }
        return out;
    }
    // Waits up to 15 seconds for the newest status to be the given one. Only the end is compared
    // here; the tests then check the whole road, which keeps the stages passed between two polls.
    bool roadEndsWith(qint64 id, const std::string& last)
    {
        return qh::test::waitUntil(
            [&] {
                const auto r = road(id);
                return !r.empty() && r.back() == last;
            },
            std::chrono::seconds(15));
    }
    // Whether the latest jobs event lists the render among the processing jobs.
    bool lastJobsEventLists(const std::string& renderUid) const
    {
        // With no jobs event yet the answer is false as well, so a false result means something
        // only once events are known to have come.
        const auto jobs = events->events("jobs-full-update");
        if (jobs.empty()) {
            return false;
        }
        for (const Json& job : jobs.back()["data"]["processing_jobs"]) {
            // Jobs of another kind may have no render_uid. The default then gives an empty text,
            // which does not equal the uid of an ordered render.
            if (job["job_type"].value("render_uid", std::string()) == renderUid) {
                return true;
            }
        }
        return false;
    }
    Json detail(qint64 id)
    {
        return rest(QStringLiteral("/render-api/v2/renders/detail/%1").arg(id), nullptr, token).json();
    }
    // Read from the service each time, so tests compare against the count they started with
    // instead of a fixed number.
    qint64 completedTakeCount()
    {
        return rest(QStringLiteral("/composable-api/v2/composables/detail/%1").arg(kScene), nullptr, token)
            .json()["completed_take_count"]
            .get<qint64>();
    }

    // Must live as long as the test, because the service reads the stream files from it while the
    // test runs. The folder is deleted with the object.
    QTemporaryDir folder;
    std::string token;
    std::unique_ptr<Stream> events;
};

TEST_F(RenderProgressTest, AnOrderedVideoGoesThroughEveryStageToItsArtifactsAndTheScenesCount)
{
    const qint64 before = completedTakeCount();
    const Json created = order(kVideoTake, 7); // 8 frames: about four steps of two
    const qint64 id = created["id"].get<qint64>();
    const std::string uid = created["uid"].get<std::string>();
    EXPECT_EQ(created["status"]["status_type"], "QueuedRenderStatus");

    ASSERT_TRUE(roadEndsWith(id, "Default")) << ::testing::PrintToString(road(id));
    // Queued is missing because the order's own answer carried it; the deltas start with the first
    // move. Frames 0 to 7 are 8, counted up by two, which gives five rendering entries and eight
    // entries in all.
    EXPECT_EQ(road(id),
              (std::vector<std::string>{"Preparing",
                                        "Rendering 0/8",
                                        "Rendering 2/8",
                                        "Rendering 4/8",
                                        "Rendering 6/8",
                                        "Rendering 8/8",
                                        "Packaging",
                                        "Default"}));
    // Each step came with its jobs event: processing until the end, then gone from it.
    ASSERT_TRUE(qh::test::waitUntil([&] { return events->events("composable-delta-update").size() == 1; }));
    // At least one jobs event for each of the eight statuses above; more are allowed.
    EXPECT_GE(events->events("jobs-full-update").size(), 8u);
    EXPECT_FALSE(lastJobsEventLists(uid));

    // The pushed delta and a fresh read must both show exactly one more completed take.
    const Json delta = events->events("composable-delta-update").front()["data"];
    EXPECT_EQ(delta["composable_id"], kScene);
    EXPECT_EQ(delta["result_diff"]["completed_take_count"], before + 1);
    EXPECT_EQ(completedTakeCount(), before + 1);

    const Json r = detail(id);
    EXPECT_EQ(r["status"]["status_type"], "DefaultRenderStatus");
    EXPECT_FALSE(r["thumbnail_download_url"].is_null());
    std::string stream;
    std::vector<std::string> kinds;
    // Collects the artifact types in the order they are listed and picks out the stream's address
    // on the way.
    for (const Json& a : r["artifacts"]) {
        kinds.push_back(a["artifact_type"]["type_key"].get<std::string>());
        if (kinds.back() == "HlsHqRenderArtifactType") {
            stream = a["download_url"].get<std::string>();
        }
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{
                  "VideoRenderArtifactType", "HlsHqRenderArtifactType", "ThumbnailRenderArtifactType"}));
    // The stream is the render's own, behind the CDN's cookies.
    ASSERT_FALSE(stream.empty());
    // The signed values come in the query of the address, but the stream is served by cookie. The
    // test does what a player must do: it moves the three values into cookies and asks for the
    // address without its query.
    const QUrl streamUrl(QString::fromStdString(stream));
    EXPECT_EQ(streamUrl.path(), QStringLiteral("/_streams/%1/master.m3u8").arg(QString::fromStdString(uid)));
    const QUrlQuery query(streamUrl);
    const QByteArray cookie = "CloudFront-Policy=" + query.queryItemValue(QStringLiteral("Policy")).toUtf8()
                              + "; CloudFront-Signature=" + query.queryItemValue(QStringLiteral("Signature")).toUtf8()
                              + "; CloudFront-Key-Pair-Id="
                              + query.queryItemValue(QStringLiteral("Key-Pair-Id")).toUtf8();
    QUrl bare = streamUrl;
    bare.setQuery(QString());
    const Reply playlist = get(bare, {{"Cookie", cookie}});
    EXPECT_EQ(playlist.status, 200);
    EXPECT_TRUE(playlist.body.startsWith("#EXTM3U"));
    EXPECT_EQ(get(bare).status, 403) << "not without the cookies";
    // The playlist names its segment by a relative path, so the segment is looked up beside it and
    // the same cookies must open it too.
    QUrl segment = bare;
    segment.setPath(QStringLiteral("/_streams/%1/seg0.ts").arg(QString::fromStdString(uid)));
    EXPECT_EQ(get(segment, {{"Cookie", cookie}}).status, 200);
}

TEST_F(RenderProgressTest, AStillRendersItsOneFrameAndGetsItsImages)
{
    const Json created = order(kStillTake, std::nullopt);
    const qint64 id = created["id"].get<qint64>();
    ASSERT_TRUE(roadEndsWith(id, "Default")) << ::testing::PrintToString(road(id));
    EXPECT_EQ(road(id),
              (std::vector<std::string>{"Preparing", "Rendering 0/1", "Rendering 1/1", "Packaging", "Default"}));
    std::vector<std::string> kinds;
    // Kept in a variable because the loop holds references into it; looping over a part of a
    // temporary would leave them dangling.
    const Json r = detail(id);
    for (const Json& a : r["artifacts"]) {
        kinds.push_back(a["artifact_type"]["type_key"].get<std::string>());
        // Unlike the video's stream, these images are fetched with their address alone, without
        // cookies.
        EXPECT_EQ(get(QUrl(QString::fromStdString(a["download_url"].get<std::string>()))).status, 200);
    }
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"BeautyPassRenderArtifactType",
                                        "BeautyPassOptimizedRenderArtifactType",
                                        "BeautyPass1KRenderArtifactType",
                                        "ThumbnailRenderArtifactType"}));
}

// Steps long enough that a cancel sent right after the order lands long
// before the render could have finished, however slow the machine.
class RenderCancelTest : public RenderProgressTest {
protected:
    // At 300 ms a stage, the cancel request has time to arrive while the render is still under
    // way.
    int stepMs() const override { return 300; }
};

TEST_F(RenderCancelTest, ACancelStopsTheRoadAndARetryStartsItAgain)
{
    const qint64 before = completedTakeCount();
    const Json created = order(kVideoTake, 47);
    const qint64 id = created["id"].get<qint64>();
    ASSERT_EQ(rest(QStringLiteral("/render-api/v2/renders/%1/cancel").arg(id), nullptr, token).status, 200);
    ASSERT_TRUE(roadEndsWith(id, "Cancelled"));
    // Also marks where the retry's part of the road begins, since the list of deltas keeps
    // growing.
    const std::size_t stepsSoFar = road(id).size();
    // Past several more steps: nothing moved by itself.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    // The wait of 1000 ms covers three steps of 300 ms, so a timer still running would have added
    // entries.
    EXPECT_EQ(road(id).size(), stepsSoFar);
    EXPECT_EQ(detail(id)["status"]["status_type"], "CancelledRenderStatus");
    EXPECT_EQ(completedTakeCount(), before);

    ASSERT_EQ(rest(QStringLiteral("/render-api/v2/renders/%1/retry").arg(id), nullptr, token).status, 200);
    ASSERT_TRUE(roadEndsWith(id, "Default")) << ::testing::PrintToString(road(id));
    const auto whole = road(id);
    // Drops everything up to the cancel. The retry announces Queued by a delta, unlike the first
    // order, and then runs to the end.
    const std::vector<std::string> afterRetry(whole.begin() + static_cast<long>(stepsSoFar), whole.end());
    EXPECT_EQ(afterRetry.front(), "Queued");
    EXPECT_EQ(afterRetry.back(), "Default");
    // One more in total: the cancelled run added nothing.
    EXPECT_EQ(completedTakeCount(), before + 1);
}

// No timer: the render stays queued until the hook moves it on.
class RenderStepHookTest : public RenderProgressTest {
protected:
    int stepMs() const override { return 0; }
    // Asks the service to move the render on by one stage and returns the HTTP status. statusType
    // is written only on a 200, so after a refusal it still holds the stage before.
    int step(qint64 id, std::string* statusType = nullptr)
    {
        const Reply r = post(QStringLiteral("/_test/step-render"), {{"id", id}});
        if (statusType && r.status == 200) {
            *statusType = r.json()["status"]["status_type"].get<std::string>();
        }
        return r.status;
    }
};

TEST_F(RenderStepHookTest, EachCallMovesTheRenderOnByOneStage)
{
    const qint64 id = order(kStillTake, std::nullopt)["id"].get<qint64>();
    // Ten steps of the base fixture's 20 ms, long enough to show that no timer is running.
    qh::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(road(id).empty());
    EXPECT_EQ(detail(id)["status"]["status_type"], "QueuedRenderStatus");
    std::vector<std::string> answered;
    std::string statusType;
    // Steps until the first refusal. The five answers are preparing, frames 0/1, frames 1/1,
    // packaging and finished, so Rendering appears twice for one frame.
    while (step(id, &statusType) == 200) {
        answered.push_back(statusType);
    }
    EXPECT_EQ(answered,
              (std::vector<std::string>{"PreparingRenderStatus",
                                        "RenderingRenderStatus",
                                        "RenderingRenderStatus",
                                        "PackagingRenderStatus",
                                        "DefaultRenderStatus"}));
    // The events travel on their own connection and may arrive after the answers, so this waits
    // instead of comparing at once.
    EXPECT_TRUE(roadEndsWith(id, "Default"));
    EXPECT_EQ(step(id), 409) << "finished";
    EXPECT_EQ(step(400), 409) << "a seeded render is not on its way";
    // A call without an id gets the same 409 as a render that cannot be moved.
    EXPECT_EQ(post(QStringLiteral("/_test/step-render"), Json::object()).status, 409);
}

} // namespace
} // namespace qh::localservice::test

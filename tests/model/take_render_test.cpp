// Takes, renders and jobs: the decisions their records make beyond reading
// and writing JSON (unknown kinds, paths in the store, file names, display
// texts, GraphQL rows) and the ways malformed input is refused.

#include "core/errors.h"
#include "core/files/file_download_request.h"
#include "model/job.h"
#include "model/render.h"
#include "model/take.h"

#include "model_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unordered_set>

namespace qh::model {
namespace {

using core::Json;
using test::loadFixture;

// The base64 of 0x01 followed by 15 zero bytes.
constexpr const char* kChecksum = "AQAAAAAAAAAAAAAAAAAAAA==";
// The store text ends with its separator because the expected paths below are made by plain
// appending.
constexpr const char* kStore = "deps/";

// The index picks the kind of take: 0 is a still, 1 a video, 2 a placeholder and 3 a take of
// unknown kind. The file is read anew on each call, so no test sees another's changes, and at()
// throws on an index past the end.
Take fixtureTake(std::size_t index) { return Take::fromJson(loadFixture("takes.json").at(index)); }

// ---------------------------------------------------------------- malformed input

struct MalformedCase {
    const char* name;
    // The parse is held back in a closure so that it runs inside the loop's try block. Run while
    // the table is built, its exception would end the test before the first case.
    std::function<void()> parse;
    const char* messagePart; // the field the message must name
};

// Starts from the valid video take and lets the caller spoil one thing, so a refusal can only come
// from that edit. Each call loads a fresh copy, and edits never add up.
Json takeWith(const std::function<void(Json&)>& edit)
{
    Json j = loadFixture("takes.json").at(1);
    edit(j);
    return j;
}

// The same for the first render of its fixture, whose artifact list and renderer settings the
// cases below change.
Json renderWith(const std::function<void(Json&)>& edit)
{
    Json j = loadFixture("renders.json").at(0);
    edit(j);
    return j;
}

// Each case breaks one field and asks that the error name it. Without the field in the message, a
// report of a refused record would not tell which part of a large answer was at fault.
TEST(TakeRenderMalformed, EveryRefusalNamesTheField)
{
    // An index in a message counts from zero. The take has two artifacts, so the string pushed
    // behind them is "Take.artifacts[2]". The braces in {1} and {"x"} make one-element arrays, so
    // the bad element there is [0].
    const MalformedCase cases[] = {
        {"id as text", [] { Take::fromJson(takeWith([](Json& j) { j["id"] = "5"; })); }, "Take.id"},
        {"no artifacts", [] { Take::fromJson(takeWith([](Json& j) { j.erase("artifacts"); })); }, "Take.artifacts"},
        {"artifact not an object",
         [] { Take::fromJson(takeWith([](Json& j) { j["artifacts"].push_back("x"); })); }, "Take.artifacts[2]"},
        {"human occlusion unknown",
         [] { Take::fromJson(takeWith([](Json& j) { j["take_type"]["human_occlusion"] = "Always"; })); },
         "human_occlusion: unhandled HumanOcclusionPreference.unknown()"},
        {"human occlusion null",
         [] { Take::fromJson(takeWith([](Json& j) { j["take_type"]["human_occlusion"] = nullptr; })); },
         "TakeType.human_occlusion: missing"},
        {"video without record format",
         [] { Take::fromJson(takeWith([](Json& j) { j["take_type"].erase("record_format"); })); },
         "TakeType.record_format"},
        {"experimental feature a number",
         [] { Take::fromJson(takeWith([](Json& j) { j["take_config"]["experimental_features"] = {1}; })); },
         "TakeConfig.experimental_features[0]"},
        {"failed take status without error",
         [] { TakeStatus::fromJson(Json::parse(R"({"status_type":"FailedTakeStatus"})")); }, "TakeStatus.error"},
        {"take status key a number", [] { TakeStatus::fromJson(Json::parse(R"({"status_type":5})")); },
         "TakeStatus.status_type"},
        {"bad time", [] { Take::fromJson(takeWith([](Json& j) { j["created_at"] = "yesterday"; })); },
         "Take.created_at"},
        {"settings without frame format",
         [] { Render::fromJson(renderWith([](Json& j) { j["renderer_settings"].erase("render_frame_file_format"); })); },
         "RendererSettings.render_frame_file_format"},
        {"settings frame format a number",
         [] { Render::fromJson(renderWith([](Json& j) { j["renderer_settings"]["render_frame_file_format"] = 2; })); },
         "RendererSettings.render_frame_file_format"},
        {"artifacts holding a string",
         [] { Render::fromJson(renderWith([](Json& j) { j["artifacts"] = {"x"}; })); }, "Render.artifacts[0]"},
        {"artifact without checksum",
         [] { Render::fromJson(renderWith([](Json& j) { j["artifacts"][0].erase("checksum"); })); },
         "RenderArtifact.checksum"},
        {"artifact kind a number", [] { RenderArtifactType::fromJson(Json::parse(R"({"type_key":7})")); },
         "RenderArtifactType.type_key"},
        {"render status key a number", [] { RenderStatus::fromJson(Json::parse(R"({"status_type":7})")); },
         "RenderStatus.status_type"},
        {"rendering without total",
         [] { RenderStatus::fromJson(Json::parse(R"({"status_type":"RenderingRenderStatus","rendered_frames":3})")); },
         "RenderStatus.total_frames"},
        {"failed render without error",
         [] { RenderStatus::fromJson(Json::parse(R"({"status_type":"FailedRenderStatus"})")); }, "RenderStatus.error"},
        {"failed render message a number",
         [] {
             // The error is present here, so the reader gets past it and reaches the message,
             // which may be absent but may not be a number.
             RenderStatus::fromJson(Json::parse(R"({"status_type":"FailedRenderStatus","error":"x","message":1})"));
         },
         "RenderStatus.message"},
        {"video without start",
         [] { RenderType::fromJson(Json::parse(R"({"render_type_key":"VideoRenderType","frame_index":3})")); },
         "RenderType.frame_start"},
        {"thumbnail without index", [] { RenderType::fromJson(Json::parse(R"({"render_type_key":"ThumbnailRenderType"})")); },
         "RenderType.frame_index"},
        {"take name a number", [] { Render::fromJson(renderWith([](Json& j) { j["take_name"] = 3; })); },
         "Render.take_name"},
        {"render job without take uid",
         [] {
             // Jobs have no helper of their own, so the edit is done in place. The expected
             // message is a chain: the job's field comes first, then the field inside it, each
             // level adding its own name in front.
             Json j = loadFixture("jobs.json").at(0);
             j["job_type"].erase("take_uid");
             Job::fromJson(j);
         },
         "Job.job_type: JobType.take_uid: missing"},
        {"job without kind", [] { Job::fromJson(Json::object()); }, "Job.job_type"},
        {"take row status missing",
         [] {
             // The row's status lies two levels down, which checks that the path is still passed
             // outward from a record nested inside the job type.
             Json j = loadFixture("jobs.json").at(1);
             j["job_type"]["take_peek"].erase("status");
             Job::fromJson(j);
         },
         "JobType.take_peek: TakePeek.status: missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.parse();
            // Reached only when the parse did not throw. Without this line a record accepted by
            // mistake would pass the test silently.
            ADD_FAILURE() << "accepted";
        } catch (const core::TypeError& e) {
            // The message is searched, not compared whole, since the text around the field name
            // differs between cases. Two handlers are needed because a refusal may be a TypeError
            // or a FormatError, and the table does not say which. An exception of another type
            // leaves the loop and fails the test.
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        } catch (const core::FormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
        }
    }
}

// The received text comes first, so a reader sees at once what the service
// sent; where it sat follows.
TEST(TakeRenderMalformed, AnUnknownOrientationOrDirectionLeadsWithTheReceivedText)
{
    const struct {
        const char* name;
        std::function<void()> parse;
        // The whole message, unlike the part used in the table above, because the order within it
        // is what is being tested.
        const char* message;
    } cases[] = {
        {"orientation in a take",
         [] { Take::fromJson(takeWith([](Json& j) { j["frame_settings"]["orientation"] = "sideways"; })); },
         "unhandled sideways at Take.frame_settings: FrameSettings.orientation"},
        {"capture direction in a take",
         [] {
             Take::fromJson(takeWith([](Json& j) { j["frame_settings"]["orientation_capture_direction"] = "left"; }));
         },
         "unhandled left at Take.frame_settings: FrameSettings.orientation_capture_direction"},
        {"orientation in the settings alone",
         [] {
             // The edit does nothing; the helper only supplies a valid take whose frame settings
             // are copied out. Parsed alone, the settings have no take around them, so the message
             // lacks the "Take.frame_settings: " part.
             Json settings = takeWith([](Json&) {})["frame_settings"];
             // "Portrait" is the display form that orientationString gives for a take. As JSON
             // input it is refused, so the two forms must not be mixed up.
             settings["orientation"] = "Portrait";
             FrameSettings::fromJson(settings);
         },
         "unhandled Portrait at FrameSettings.orientation"},
        {"orientation text", [] { takeOrientationFromJsonString("upside down"); }, "unhandled upside down"},
        {"capture direction text", [] { takeOrientationCaptureDirectionFromJsonString(""); }, "unhandled "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.parse();
            ADD_FAILURE() << "accepted";
        } catch (const core::TypeError& e) {
            // Equality also covers the empty text, where the message is just "unhandled " with the
            // space still at its end.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// ---------------------------------------------------------------- numbers and absent values

TEST(TakeRenderNumbers, NumbersAreTruncatedOrWidenedAndNullsWrittenBack)
{
    // The three edits cover both directions: the whole number 3 goes into a real field, while 2.0
    // and 240.9 go into integer fields and come out as 2 and 240.
    const Take take = Take::fromJson(takeWith([](Json& j) {
        j["default_render_flow_consumed"] = 3;
        j["render_count"] = 2.0;
        j["take_type"]["frame_count"] = 240.9;
    }));
    EXPECT_EQ(take.defaultRenderFlowConsumed, 3.0);
    EXPECT_EQ(take.renderCount, 2);
    EXPECT_EQ(take.takeType.video()->frameCount, 240);
    // 3 and 3.0 compare equal, so the type is checked on the written JSON to show that the field
    // goes out as a real even when it came in as an integer.
    EXPECT_TRUE(take.toJson()["default_render_flow_consumed"].is_number_float());

    const Render render = Render::fromJson(renderWith([](Json& j) {
        j["flow_consumed"] = 12;
        j["take_id"] = 41.7;
        // One optional is erased and the next is set to null. Both must read as no value, and both
        // must be written as null below.
        j.erase("thumbnail_id");
        j["take_name"] = nullptr;
    }));
    EXPECT_EQ(render.takeId, 41);
    EXPECT_FALSE(render.thumbnailId);
    const Json written = render.toJson();
    EXPECT_TRUE(written["flow_consumed"].is_number_float());
    // contains() is asked first because the operator[] used after it has no defined result on a
    // const object when the key is missing; && stops before that happens.
    EXPECT_TRUE(written.contains("thumbnail_id") && written["thumbnail_id"].is_null());
    EXPECT_TRUE(written["take_name"].is_null());

    // Parses a small configuration and hands back only its list, so the cases below can differ in
    // a single text.
    const auto features = [](const char* text) {
        return TakeConfig::fromJson(Json::parse(text)).experimentalFeatures;
    };
    // A missing list and a null list both read as no list. That is kept apart from a list that
    // exists but has an empty element, which is the next case.
    EXPECT_FALSE(features(R"({"auto_render":true})"));
    EXPECT_FALSE(features(R"({"auto_render":true,"experimental_features":null})"));
    // A null inside the list is kept as an empty element and not dropped, so the size stays 2 and
    // later elements keep their places.
    const auto kept = features(R"({"auto_render":true,"experimental_features":["HumanGeoNodes",null]})");
    ASSERT_TRUE(kept);
    // Stops the test before the second element is read from a list that might be shorter.
    ASSERT_EQ(kept->size(), 2u);
    EXPECT_FALSE((*kept)[1]);
}

TEST(TakeRenderNumbers, SparseStillTypeWritesEveryKey)
{
    const auto type = TakeType::fromJson(Json::parse(
        R"({"take_type_key":"StillARTakeType","frame_data_checksum":"a","still_ar_backplate_checksum":"b","human_occlusion":"None"})"));
    // The input has four keys and the output 14: the fields that were not given are written as
    // nulls, so a reader finds the same keys for each still take.
    const Json written = type.toJson();
    EXPECT_EQ(written.size(), 14u);
    EXPECT_TRUE(written["still_ar_depth_download_url"].is_null());
    EXPECT_EQ(written.items().begin().key(), "frame_data_checksum");
    // Stepping back from end() gives the last key written. The kind's key closes the object, after
    // the fields of the kind, and the exact texts in the tables below rely on that order.
    EXPECT_EQ((--written.end()).key(), "take_type_key");
}

// ---------------------------------------------------------------- unknown kinds

template<class U>
std::function<bool(const Json&, const Json&)> sameValue()
{
    // Both inputs become records before they are compared, so keys which the record does not read,
    // and unknown texts which its comparison passes over, do not count.
    return [](const Json& a, const Json& b) { return U::fromJson(a) == U::fromJson(b); };
}

// One read followed by one write. The tables store an instance of this template for each record
// type, which lets a single loop run rows of different types.
template<class U>
Json rewrite(const Json& j)
{
    return U::fromJson(j).toJson();
}

// A kind that is not known must not lose its name: the received text is kept and written back. The
// text is only carried along, though, so two unknown kinds are equal whatever they were called.
TEST(TakeRenderUnknown, UnknownKeysSurviveAndCompareEqual)
{
    struct Row {
        const char* name;
        std::function<Json(const Json&)> rewrite;
        std::function<bool(const Json&, const Json&)> same;
        const char* input;
        const char* written;
        const char* other;
    };
    // Fields beside an unknown key are dropped, such as "x" or "frame_start"; only the key's text
    // is kept. Names are matched by exact case, so "videoRenderType" counts as unknown and keeps
    // its small v. When there is no key at all, a fixed name such as "unknownTakeType" is written.
    const Row rows[] = {
        {"take type", rewrite<TakeType>, sameValue<TakeType>(), R"({"take_type_key":"LidarTakeType","x":1})",
         R"({"take_type_key":"LidarTakeType"})", "{}"},
        {"take type empty", rewrite<TakeType>, sameValue<TakeType>(), "{}", R"({"take_type_key":"unknownTakeType"})",
         "{}"},
        {"take status", rewrite<TakeStatus>, sameValue<TakeStatus>(), R"({"status_type":"ArchivedTakeStatus"})",
         R"({"status_type":"ArchivedTakeStatus"})", "{}"},
        {"take status lower case", rewrite<TakeStatus>, sameValue<TakeStatus>(),
         R"({"status_type":"processingTakeStatus"})", R"({"status_type":"processingTakeStatus"})", "{}"},
        {"take artifact type", rewrite<TakeArtifactType>, sameValue<TakeArtifactType>(),
         R"({"type_key":"DepthPreview"})", R"({"type_key":"DepthPreview"})", R"({"type_key":"Other"})"},
        {"render type", rewrite<RenderType>, sameValue<RenderType>(), R"({"render_type_key":"SplatRenderType"})",
         R"({"render_type_key":"SplatRenderType"})", "{}"},
        {"render type lower case", rewrite<RenderType>, sameValue<RenderType>(),
         R"({"render_type_key":"videoRenderType","frame_start":0})", R"({"render_type_key":"videoRenderType"})", "{}"},
        {"render status with Vod", rewrite<RenderStatus>, sameValue<RenderStatus>(),
         R"({"status_type":"QueuedForVodPackagingRenderStatus"})",
         R"({"status_type":"QueuedForVodPackagingRenderStatus"})", R"({"status_type":null})"},
        {"render artifact type", rewrite<RenderArtifactType>, sameValue<RenderArtifactType>(),
         R"({"type_key":"GaussianSplatSplatArtifactType"})", R"({"type_key":"GaussianSplatSplatArtifactType"})",
         "{}"},
        {"job kind", rewrite<JobType>, sameValue<JobType>(), R"({"job_type_key":"SplatJobType"})",
         R"({"job_type_key":"SplatJobType"})", "{}"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Json input = Json::parse(r.input);
        EXPECT_EQ(r.rewrite(input).dump(), Json::parse(r.written).dump());
        // The other input has a different key, a null or none at all, and still has to give an
        // equal record.
        EXPECT_TRUE(r.same(input, Json::parse(r.other)));
    }
}

// The counterpart of the test before: values from a fixed set, such as error names, do not keep a
// text they do not know. It is replaced by the set's own unknown name.
TEST(TakeRenderUnknown, ClosedTextSetsNormaliseWhatTheyDoNotKnow)
{
    struct Row {
        const char* name;
        std::function<Json(const Json&)> rewrite;
        const char* input;
        const char* written;
    };
    // "NewTakeError" is written as "UnknownTakeError", while the known error in the next row
    // passes through unchanged, so the replacement touches unknown names only. Fields that belong
    // to another kind are dropped, like the message of a cancelled render or the frame_start of a
    // thumbnail. 12.9 rendered frames become 12.
    const Row rows[] = {
        {"failed take error", rewrite<TakeStatus>, R"({"status_type":"FailedTakeStatus","error":"NewTakeError"})",
         R"({"error":"UnknownTakeError","stack_trace":null,"message":null,"status_type":"FailedTakeStatus"})"},
        {"failed take known error", rewrite<TakeStatus>,
         R"({"status_type":"FailedTakeStatus","error":"ProcessingUploadFailedTakeError"})",
         R"({"error":"ProcessingUploadFailedTakeError","stack_trace":null,"message":null,"status_type":"FailedTakeStatus"})"},
        {"failed render error", rewrite<RenderStatus>, R"({"status_type":"FailedRenderStatus","error":"Meteor"})",
         R"({"error":"UnknownRendererRenderError","stack_trace":null,"message":null,"status_type":"FailedRenderStatus"})"},
        {"cancel message dropped", rewrite<RenderStatus>, R"({"status_type":"CancelledRenderStatus","message":"user"})",
         R"({"status_type":"CancelledRenderStatus"})"},
        {"rendering truncated", rewrite<RenderStatus>,
         R"({"status_type":"RenderingRenderStatus","rendered_frames":12.9,"total_frames":240})",
         R"({"rendered_frames":12,"total_frames":240,"status_type":"RenderingRenderStatus"})"},
        {"placeholder unknown", rewrite<TakeType>,
         R"({"take_type_key":"PlaceholderTakeType","placeholder_type":"LidarPlaceholder"})",
         R"({"placeholder_type":"UnknownARTakePlaceholderType","take_type_key":"PlaceholderTakeType"})"},
        {"settings unknown", rewrite<RendererSettings>,
         R"({"render_resolution":"renderResolution720","render_frame_file_format":"OpenExrMultilayerRenderBatchFrameFormatType"})",
         R"({"render_resolution":"UnknownRendererResolution","render_frame_file_format":"OpenExrMultilayerRenderBatchFrameFormatType"})"},
        {"thumbnail extra key", rewrite<RenderType>,
         R"({"render_type_key":"ThumbnailRenderType","frame_index":2,"frame_start":1})",
         R"({"frame_index":2,"render_type_key":"ThumbnailRenderType"})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Parsing and dumping the expected text evens out its spacing but keeps its key order, so
        // the order of the written keys is checked too.
        EXPECT_EQ(r.rewrite(Json::parse(r.input)).dump(), Json::parse(r.written).dump());
    }
}

TEST(TakeRenderEquality, FieldsDecideAndKeptKeysDoNot)
{
    const auto status = [](const char* text) { return RenderStatus::fromJson(Json::parse(text)); };
    // The two differ only in the total, 2 against 3, so a comparison that looked at the kind alone
    // would call them equal.
    EXPECT_FALSE(status(R"({"status_type":"RenderingRenderStatus","rendered_frames":1,"total_frames":2})") ==
                 status(R"({"status_type":"RenderingRenderStatus","rendered_frames":1,"total_frames":3})"));
    // The error "x" is unknown in both and reads as the same value; the message alone has to tell
    // them apart.
    EXPECT_FALSE(TakeStatus::fromJson(Json::parse(R"({"status_type":"FailedTakeStatus","error":"x","message":"a"})")) ==
                 TakeStatus::fromJson(Json::parse(R"({"status_type":"FailedTakeStatus","error":"x","message":"b"})")));
    // Both hold frame 7, so the kind must take part in the comparison along with the fields.
    EXPECT_FALSE(RenderType(RenderTypeStill{7}) == RenderType(RenderTypeTest{7}));

    // Still and video takes sharing their frame-data fields are different kinds.
    StillARTakeType still;
    still.frameDataChecksum = kChecksum;
    VideoARTakeType video;
    video.frameDataChecksum = kChecksum;
    EXPECT_FALSE(TakeType(still) == TakeType(video));

    // Artifacts differing only in the unknown text of their kind are equal and hash alike.
    Json a = loadFixture("takes.json").at(1)["artifacts"][0];
    Json b = a;
    // This works because the fixture's artifact is itself of an unknown kind. With a known kind
    // there, the two records would differ and both checks below would fail.
    b["artifact_type"]["type_key"] = "SomethingElse";
    EXPECT_TRUE(TakeArtifact::fromJson(a) == TakeArtifact::fromJson(b));
    // Equal values must have equal hashes, or an unordered_set would keep both. If the hash took
    // in the kept text, it would break that rule while the comparison still held.
    EXPECT_EQ(std::hash<TakeArtifact>{}(TakeArtifact::fromJson(a)), std::hash<TakeArtifact>{}(TakeArtifact::fromJson(b)));
}

TEST(TakeRenderEquality, JobSetsSeeAChangedRow)
{
    const Json jobs = loadFixture("jobs.json");
    const Job take = Job::fromJson(jobs.at(1));
    Json changed = jobs.at(1);
    // The change is deep inside: only the time of the take row in the job's type is new. The
    // comparison of jobs has to reach down to it.
    changed["job_type"]["take_peek"]["updated_at"] = "2024-06-01T00:00:00.000Z";
    const Job later = Job::fromJson(changed);
    EXPECT_FALSE(take == later);

    // The three sets hold the same jobs, apart from the changed row in the last. The second lists
    // them in another order, which an unordered_set must ignore, so before equals same but not
    // after.
    const std::unordered_set<Job> before{Job::fromJson(jobs.at(0)), take, Job::fromJson(jobs.at(2))};
    const std::unordered_set<Job> same{Job::fromJson(jobs.at(2)), Job::fromJson(jobs.at(0)), Job::fromJson(jobs.at(1))};
    const std::unordered_set<Job> after{Job::fromJson(jobs.at(0)), later, Job::fromJson(jobs.at(2))};
    EXPECT_EQ(before, same);
    EXPECT_NE(before, after);
    // Every unknown job is the same job.
    EXPECT_TRUE(Job::fromJson(Json::parse(R"({"job_type":{}})")) == Job::fromJson(jobs.at(2)));
    // With no key in the input there is no text to keep, and the fixed name "unknown" is written.
    EXPECT_EQ(Job::fromJson(Json::parse(R"({"job_type":{}})")).toJson().dump(),
              R"({"job_type":{"job_type_key":"unknown"}})");
}

// ---------------------------------------------------------------- text forms

TEST(TakeRenderText, TextFormsCarryNoSignedUrl)
{
    std::vector<std::string> texts;
    for (const auto& j : loadFixture("takes.json")) {
        texts.push_back(Take::fromJson(j).toString());
    }
    for (const auto& j : loadFixture("renders.json")) {
        texts.push_back(Render::fromJson(j).toString());
    }
    for (const auto& j : loadFixture("jobs.json")) {
        texts.push_back(Job::fromJson(j).toString());
    }
    for (const auto& text : texts) {
        // Stricter than the text forms of composables, which print an address up to its query: for
        // takes, renders and jobs not even the host may appear.
        EXPECT_EQ(text.find("files.example.test"), std::string::npos) << text;
        EXPECT_EQ(text.find("Signature"), std::string::npos) << text;
    }
}

TEST(TakeRenderText, ShapesOfTheTextForms)
{
    // A TakeType made without arguments is a still take with empty fields. The 49 characters reach
    // into the name of the second field, which is enough to show the kind, the empty checksum and
    // the separator.
    EXPECT_EQ(TakeType().toString().substr(0, 49), "TakeType.stillARTakeType(frameDataChecksum: , fra");
    EXPECT_EQ(TakeType(UnknownTakeType{}).toString(), "TakeType.unknownTakeType()");
    EXPECT_EQ(TakeType(PlaceholderTakeType{TakePlaceholderType::videoAr}).toString(),
              "TakeType.placeholderTakeType(placeholderType: TakePlaceholderType.videoAr())");
    // An empty optional is printed as the word null, and a text is printed without quotes, so m is
    // the message itself.
    EXPECT_EQ(TakeStatus(TakeStatusFailed{TakeErrorType::stale, std::nullopt, std::string("m")}).toString(),
              "TakeStatus.failedStatus(error: TakeErrorType.stale(), stackTrace: null, message: m)");
    EXPECT_EQ(RenderStatus(RenderStatusRendering{12, 240}).toString(),
              "RenderStatus.rendering(renderedFrames: 12, totalFrames: 240)");
    EXPECT_EQ(RenderType(RenderTypeVideo{0, 119}).toString(), "RenderType.video(frameStart: 0, frameEnd: 119)");
    EXPECT_EQ(RenderArtifactType(RenderArtifactTypeMaster{}).toString(), "RenderArtifactType.master()");
    const RendererSettings settings{RendererResolutionKey::unknown, RendererFrameFileFormat::openExrMultiplayer};
    // The text form uses the names of the enum values, not the JSON names: the same resolution is
    // "UnknownRendererResolution" when written as JSON.
    EXPECT_EQ(settings.toString(),
              "RendererSettings(renderResolution: RendererResolutionKey.unknown(), renderFrameFileFormat: "
              "RendererFrameFileFormat.openExrMultiplayer())");
    EXPECT_EQ(toString(TakeOrientationCaptureDirection::down), "TakeOrientationCaptureDirection.down()");
    // A default job holds a render job type, not the unknown one that an empty JSON object gives.
    EXPECT_EQ(Job{}.toString().substr(0, 34), "Job(jobType: JobType.render(render");

    // Times inside a take type print with a space between date and time.
    const auto still = fixtureTake(0).takeType.toString();
    EXPECT_NE(still.find("frameDataDownloadExpire: 2024-05-02 10:00:00.000Z"), std::string::npos) << still;
    const auto artifact = fixtureTake(0).artifacts[0].toString();
    // The expiry comes first in an artifact's text, so the start of the text is enough to pin the
    // order.
    EXPECT_EQ(artifact.rfind("TakeArtifact(downloadExpire: ", 0), 0u) << artifact;
}

// ---------------------------------------------------------------- display

TEST(TakeDisplay, NamesAndLabels)
{
    struct Row {
        const char* name;
        std::function<void(Json&)> edit;
        std::size_t fixture;
        const char* takeName;
        const char* format;
    };
    // The label depends on the height: 1920 is still 1080p and 1921 is already 4K. For videos the
    // recording format is added, and "HEVC" shows as H264. Stills and the other kinds have no such
    // ending.
    const Row rows[] = {
        {"still 1080p", [](Json&) {}, 0, "Golden hour", "Still \u2022 1080p"},
        {"still 1921 high", [](Json& j) { j["frame_settings"]["backplate_resolution"]["y"] = 1921; }, 0, "Golden hour",
         "Still \u2022 4K"},
        {"video ProRes 4K", [](Json& j) { j["frame_settings"]["backplate_resolution"]["y"] = 2160; }, 1, "Take 2",
         "Video \u2022 4K ProRes"},
        {"video H264", [](Json& j) { j["take_type"]["record_format"] = "HEVC"; }, 1, "Take 2",
         "Video \u2022 4K H264"},
        {"placeholder, empty name", [](Json&) {}, 2, "", "Placeholder \u2022 1080p"},
        {"unknown, 1920 high", [](Json& j) { j["frame_settings"]["backplate_resolution"]["y"] = 1920; }, 3, "Lidar",
         "Unknown \u2022 1080p"},
        {"no name, sequence 7",
         [](Json& j) {
             // A null name falls back to the sequence number, giving "Take 7". The placeholder row
             // above shows that an empty name is a name: it is returned as it is and does not fall
             // back.
             j["name"] = nullptr;
             j["sequence_number"] = 7;
         },
         0, "Take 7", "Still \u2022 1080p"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The edit is made on a copy read for this row, before the record is built, so the labels
        // come from values that went through the normal reader.
        Json j = loadFixture("takes.json").at(r.fixture);
        r.edit(j);
        const Take take = Take::fromJson(j);
        EXPECT_EQ(take.takeName(), r.takeName);
        EXPECT_EQ(take.formatString(), r.format);
    }
    EXPECT_EQ(fixtureTake(0).frameSettings.orientationString(), "Portrait");
    EXPECT_EQ(fixtureTake(1).frameSettings.orientationString(), "Landscape");
}

// ---------------------------------------------------------------- paths

// The fixtures' checksums are the base64 of one byte followed by 15 zeros.
std::string hexOf(int firstByte)
{
    // Room for two hex digits and the closing zero. The byte must be from 0 to 255, as snprintf
    // would cut a longer number to its first two digits. For example 11 gives "0b", and with the
    // 30 zeros that makes the 32 digits of a 16-byte checksum.
    char head[3];
    std::snprintf(head, sizeof head, "%02x", firstByte);
    return std::string(head) + std::string(30, '0');
}

// The name of a file in the store: the hex checksum, the bracketed tag and the extension, put
// straight behind the store text. stored(2, ".png") starts with "deps/02" and ends with "].png".
std::string stored(int firstByte, const char* ext) { return std::string(kStore) + hexOf(firstByte) + "[Quorvel]" + ext; }

// Each row asks one take for one file. The fixtures give their files checksums with different
// first bytes, so a path built from the wrong field shows up as a wrong number.
TEST(TakePaths, EachCaptureFileByTakeType)
{
    using Op = std::function<std::optional<std::string>(const Take&)>;
    struct Row {
        const char* name;
        std::size_t fixture;
        Op op;
        std::optional<std::string> expected;
    };
    const Op backplate = [](const Take& t) { return t.getBackplatePath(kStore); };
    const Op audio = [](const Take& t) { return t.getBackplateAudioPath(kStore); };
    const Op frame = [](const Take& t) { return t.getFrameData(kStore); };
    const Op depth = [](const Take& t) { return t.getDepthPath(kStore); };
    // The second argument asks for the unzipped folder in place of the archive, and the third,
    // used in the next line, names one frame within that folder.
    const Op depthUnzipped = [](const Take& t) { return t.getDepthPath(kStore, true); };
    const Op depthFrame = [](const Take& t) { return t.getDepthPath(kStore, true, "frame_000000.exr"); };
    const Op humanDepth = [](const Take& t) { return t.getHumanDepthPath(kStore); };
    const Op humanDepthFrame = [](const Take& t) { return t.getHumanDepthPath(kStore, true, "frame_000000.exr"); };
    const Op matte = [](const Take& t) { return t.getHumanMattePath(kStore); };
    // A still's depth is a single .exr, so the unzip arguments change nothing there. A video's
    // depth is a zip, and unzipped it becomes a folder named by the hex digits alone, without tag
    // or extension. A file that the take lacks gives nullopt, not an error, as for the still's
    // human depth and the placeholder's matte.
    const Row rows[] = {
        {"still backplate", 0, backplate, stored(2, ".png")},
        {"still frame data", 0, frame, stored(1, ".json")},
        {"still depth", 0, depth, stored(3, ".exr")},
        {"still depth ignores unzipping", 0, depthFrame, stored(3, ".exr")},
        {"still human depth absent", 0, humanDepth, std::nullopt},
        {"still matte", 0, matte, stored(9, ".png")},
        {"video backplate", 1, backplate, stored(5, ".mp4")},
        {"video audio", 1, audio, stored(6, ".wav")},
        {"video frame data", 1, frame, stored(4, ".json")},
        {"video depth zip", 1, depth, stored(7, ".zip")},
        {"video depth folder", 1, depthUnzipped, std::string(kStore) + hexOf(7)},
        {"video depth frame", 1, depthFrame, std::string(kStore) + hexOf(7) + "/frame_000000.exr"},
        {"video human depth frame", 1, humanDepthFrame, std::string(kStore) + hexOf(8) + "/frame_000000.exr"},
        {"video matte after unknown artifact", 1, matte, stored(11, ".mp4")},
        {"placeholder without matte", 2, matte, std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.op(fixtureTake(r.fixture)), r.expected);
    }
}

TEST(TakePaths, MissingPartsAndUnhandledTypes)
{
    Json noExpiry = loadFixture("takes.json").at(1);
    // The backplate needs its expiry as well: the checksum is left in place, yet no path is
    // returned. For the audio the missing checksum alone is enough.
    noExpiry["take_type"]["video_ar_backplate_download_expire"] = nullptr;
    noExpiry["take_type"]["video_ar_audio_checksum"] = nullptr;
    const Take video = Take::fromJson(noExpiry);
    EXPECT_EQ(video.getBackplatePath(kStore), std::nullopt);
    EXPECT_EQ(video.getBackplateAudioPath(kStore), std::nullopt);

    Json noDepthChecksum = loadFixture("takes.json").at(1);
    noDepthChecksum["take_type"]["video_ar_depth_checksum"] = nullptr;
    // The unzipped depth folder is named by the checksum alone, so without one the call throws.
    // This differs from the backplate and audio above, where a missing part gives nullopt, and
    // callers have to expect both.
    EXPECT_THROW(Take::fromJson(noDepthChecksum).getDepthPath(kStore, true), core::ArgumentError);

    // A checksum that is not 16 bytes of base64 names no file.
    Json badChecksum = loadFixture("takes.json").at(0);
    // "AAAA" is valid base64 but decodes to only 3 bytes. The read accepts the text or the path
    // getter does; in either case no path may come out.
    badChecksum["take_type"]["still_ar_backplate_checksum"] = "AAAA";
    EXPECT_THROW(Take::fromJson(badChecksum).getBackplatePath(kStore), core::FormatError);

    const Take still = fixtureTake(0);
    // A try block is used because the message is checked too, not just the type of the exception.
    try {
        still.getBackplateAudioPath(kStore);
        ADD_FAILURE() << "still take has no audio";
    } catch (const core::UnhandledStateError& e) {
        // The message carries the text form of the whole take type, so what that text form leaves
        // out, such as signed addresses, stays out of the error as well.
        EXPECT_EQ(std::string(e.what()), "unhandled " + still.takeType.toString());
    }
    // The placeholder and the unknown take have no capture files, so asking for one is a caller's
    // mistake and throws. The matte is not in this list, because for the placeholder it answers
    // nullopt.
    for (std::size_t fixture : {2u, 3u}) {
        const Take take = fixtureTake(fixture);
        // The closures hold the take by reference; it lives in the loop body, longer than the list
        // built here.
        for (const auto& op : std::vector<std::function<void()>>{
                 [&] { take.getBackplatePath(kStore); }, [&] { take.getFrameData(kStore); },
                 [&] { take.getDepthPath(kStore); }, [&] { take.getHumanDepthPath(kStore); }}) {
            EXPECT_THROW(op(), core::UnhandledStateError);
        }
    }
    // The loop above already demands that this call throws for the same fixture. This block only
    // looks at the text, which for an unknown take has empty brackets.
    try {
        fixtureTake(3).getFrameData(kStore);
    } catch (const core::UnhandledStateError& e) {
        EXPECT_STREQ(e.what(), "unhandled TakeType.unknownTakeType()");
    }
}

// ---------------------------------------------------------------- render artifacts

TEST(RenderArtifacts, FileNameOfEveryKind)
{
    // The names are matched by position with the artifacts of the first render in the fixture, so
    // adding or moving an artifact there means changing this list in the same way.
    const char* expected[] = {
        "beauty_pass.jpg",        "beauty_pass_optimized.jpg", "beauty_pass_1k.jpg",
        "beauty_pass_512.jpg",    "blend_zip.zip",             "blend_zst.zip",
        "video.mp4",              "prores_video.mov",          "stabilized_video.mp4",
        "stabilized_hls_hq.m3u8", "thumbnail.jpg",             "hls_hq.m3u8",
        "hls_720p_no_audio.m3u8", "master.m3u8",               "audio_mixdown_linear_pcm.wav",
        "multilayer_exr_frames_zip.zip", "multilayer_exr_frame.exr", "unknown.jpg",
    };
    const Render render = Render::fromJson(loadFixture("renders.json").at(0));
    // Different lengths would make the loop read past the end of the list, so the test stops here.
    ASSERT_EQ(render.artifacts.size(), std::size(expected));
    for (std::size_t i = 0; i < render.artifacts.size(); ++i) {
        const auto& artifact = render.artifacts[i];
        SCOPED_TRACE(artifact.artifactType.discriminator);
        EXPECT_EQ(artifact.filename(), expected[i]);
        const auto request = artifact.downloadRequest();
        EXPECT_EQ(request.checksum, artifact.checksum);
        EXPECT_EQ(request.url, artifact.downloadUrl);
        EXPECT_EQ(request.urlExpiresAt, artifact.downloadExpire);
        // Render artifacts are fetched as plain files: even the zip kinds leave the path for
        // unpacking empty.
        EXPECT_FALSE(request.extractZipPath);
        // A second request made from the same artifact is equal to the first, so a request depends
        // on nothing but the artifact's own fields.
        EXPECT_EQ(request, artifact.downloadRequest());
    }
}

// Each artifact of the REST fixture is rebuilt as a GraphQL item and read through fromGql. If the
// two readers agree, both records write the same JSON.
TEST(RenderArtifacts, GraphQlItemsReadLikeTheRestForm)
{
    const Render render = Render::fromJson(loadFixture("renders.json").at(0));
    for (const auto& artifact : render.artifacts) {
        SCOPED_TRACE(artifact.artifactType.discriminator);
        Json item = Json::object();
        item["__typename"] = "BatchExportArtifact";
        item["artifact_type"] = Json::object();
        // The kind's REST name moves from "type_key" to "__typename" inside the nested object. The
        // outer "__typename" names the item, not the kind.
        item["artifact_type"]["__typename"] = artifact.artifactType.discriminator;
        item["download_url"] = artifact.downloadUrl;
        // The expiry is a fixed text, not taken from the artifact, and has no milliseconds. The
        // comparison below therefore holds only while the fixture's artifacts expire at this time,
        // and it shows that the missing fraction is written as .000.
        item["download_expire"] = "2024-05-02T10:00:00Z";
        item["checksum"] = artifact.checksum;
        const RenderArtifact fromGql = RenderArtifact::fromGql(item);
        // These two kinds are not known to the GraphQL reader. There the received name is not
        // kept, as it is when reading REST JSON, but replaced by "unknown", and the file name
        // follows from that.
        if (artifact.artifactType.is<RenderArtifactTypeBlendZst>() ||
            artifact.artifactType.is<RenderArtifactTypeUnknown>()) {
            EXPECT_TRUE(fromGql.artifactType.is<RenderArtifactTypeUnknown>());
            EXPECT_EQ(fromGql.artifactType.discriminator, "unknown");
            EXPECT_EQ(fromGql.filename(), "unknown.jpg");
        } else {
            EXPECT_EQ(fromGql.toJson().dump(), artifact.toJson().dump());
        }
    }
    // The other fields are good enough to be read, so the FormatError comes from the time "soon".
    Json bad = Json::parse(R"({"artifact_type":{},"download_url":"u","download_expire":"soon","checksum":"c"})");
    EXPECT_THROW(RenderArtifact::fromGql(bad), core::FormatError);
}

TEST(RenderArtifacts, LookUpsByRenderType)
{
    const auto artifact = [](const char* kind, const char* checksum) {
        Json a = Json::object();
        a["download_url"] = "https://x.test/a";
        a["download_expire"] = "2024-05-02T10:00:00.000Z";
        a["checksum"] = checksum;
        a["artifact_type"] = Json::object();
        a["artifact_type"]["type_key"] = kind;
        return a;
    };
    // The frame fields of all render types are set at once, so one helper serves every key: each
    // type reads the fields it needs and ignores the others.
    const auto render = [&](const char* typeKey, std::vector<Json> artifacts) {
        Json j = loadFixture("renders.json").at(0);
        j["render_type"] = Json::object();
        j["render_type"]["render_type_key"] = typeKey;
        j["render_type"]["frame_index"] = 0;
        j["render_type"]["frame_start"] = 0;
        j["render_type"]["frame_end"] = 1;
        j["artifacts"] = Json(artifacts);
        return Render::fromJson(j);
    };
    // Two artifacts have the streaming kind, and the first of them in list order wins, so the
    // answer is "A". The thumbnail in front shows that the search goes by kind, not by position.
    const Render video = render("VideoRenderType", {artifact("ThumbnailRenderArtifactType", "t"),
                                                    artifact("HlsHqRenderArtifactType", "A"),
                                                    artifact("HlsHqRenderArtifactType", "B")});
    // The look-up returns a null pointer when nothing fits, so this must hold before the next line
    // reads through it.
    ASSERT_NE(video.streamArtifact(), nullptr);
    EXPECT_EQ(video.streamArtifact()->checksum, "A");
    EXPECT_EQ(video.imageViewArtifact(), nullptr);
    EXPECT_EQ(video.stillPreviewArtifact(), nullptr);

    // Here the kind decides and not the order: the image view takes the optimized picture although
    // it is last, and the preview takes the 1K one. The plain beauty pass comes first and is
    // chosen by neither.
    const Render still = render("StillRenderType", {artifact("BeautyPassRenderArtifactType", "p"),
                                                    artifact("BeautyPass1KRenderArtifactType", "k"),
                                                    artifact("BeautyPassOptimizedRenderArtifactType", "o")});
    EXPECT_EQ(still.streamArtifact(), nullptr);
    EXPECT_EQ(still.imageViewArtifact()->checksum, "o");
    EXPECT_EQ(still.stillPreviewArtifact()->checksum, "k");

    // These renders contain artifacts that would fit all three look-ups, yet each answers null.
    // The render type is decisive, and "SplatRenderType" stands for the types that are not known.
    for (const char* type : {"ThumbnailRenderType", "TestRenderType", "SplatRenderType"}) {
        SCOPED_TRACE(type);
        const Render other = render(type, {artifact("HlsHqRenderArtifactType", "h"),
                                           artifact("BeautyPassOptimizedRenderArtifactType", "o"),
                                           artifact("BeautyPass1KRenderArtifactType", "k")});
        EXPECT_EQ(other.streamArtifact(), nullptr);
        EXPECT_EQ(other.imageViewArtifact(), nullptr);
        EXPECT_EQ(other.stillPreviewArtifact(), nullptr);
    }
}

// ---------------------------------------------------------------- GraphQL rows

TEST(GraphQlRows, PeeksStatusesAndJobs)
{
    const Json jobs = loadFixture("jobs.json");
    // A take row as the fragment gives it: extra fields, a typed status.
    Json takeRow = jobs.at(1)["job_type"]["take_peek"];
    // The added name and content version are not fields of the row, and reading must ignore them.
    // The status changes its shape as well, with "__typename" in place of "status_type".
    takeRow["__typename"] = "TakePeek";
    takeRow["content_version"] = 3;
    takeRow["status"] = Json::parse(R"({"__typename":"ProcessingTakeStatus"})");
    const TakePeek takePeek = TakePeek::fromGql(takeRow);
    EXPECT_TRUE(takePeek == TakePeek::fromJson(jobs.at(1)["job_type"]["take_peek"]));

    Json renderRow = jobs.at(0)["job_type"]["render_peek"];
    // The two keys are removed altogether, and the row still has to equal the one read from the
    // fixture. A missing key and a null thus read alike, and both are written as null.
    renderRow.erase("thumbnail_download_url");
    renderRow.erase("render_duration_seconds");
    renderRow["thumbnail_download_expire"] = "2024-05-02T10:00:00.000Z";
    // A running render has no message field, so the extra "message" must not disturb the
    // comparison with the fixture's status.
    renderRow["status"] =
        Json::parse(R"({"__typename":"RenderingRenderStatus","rendered_frames":3,"total_frames":120,"message":"m"})");
    const RenderPeek renderPeek = RenderPeek::fromGql(renderRow);
    EXPECT_TRUE(renderPeek == RenderPeek::fromJson(jobs.at(0)["job_type"]["render_peek"]));
    EXPECT_TRUE(renderPeek.toJson()["thumbnail_download_url"].is_null());
    EXPECT_TRUE(renderPeek.toJson()["render_duration_seconds"].is_null());

    // A whole job is put together from the GraphQL row, and its dump must match the REST job key
    // for key. The keys removed from the row above therefore have to come back as nulls in the
    // right places.
    Json renderJob = Json::object();
    renderJob["uid"] = "job1";
    renderJob["job_type"] = Json::object();
    renderJob["job_type"]["__typename"] = "RenderJobType";
    renderJob["job_type"]["render_uid"] = "render1";
    renderJob["job_type"]["take_uid"] = "take2";
    renderJob["job_type"]["render_peek"] = renderRow;
    EXPECT_EQ(Job::fromGql(renderJob).toJson().dump(), jobs.at(0).dump());
    // A job type that is not known still gives a job, with the unknown type, so one new kind does
    // not make a whole answer unreadable.
    EXPECT_TRUE(Job::fromGql(Json::parse(R"({"uid":"j","job_type":{"__typename":"SplatJobType"}})"))
                    .jobType.is<JobTypeUnknown>());

    struct StatusRow {
        const char* object;
        const char* written;
    };
    // A missing stack trace is written as null, and the message of a status without that field is
    // dropped. An unknown name becomes plain "unknown" here, whereas fromJson keeps the received
    // text.
    const StatusRow renderStatuses[] = {
        {R"({"__typename":"FailedRenderStatus","error":"StaleRenderError","message":"m"})",
         R"({"error":"StaleRenderError","stack_trace":null,"message":"m","status_type":"FailedRenderStatus"})"},
        {R"({"__typename":"VODPackagingRenderStatus","message":"x"})", R"({"status_type":"VODPackagingRenderStatus"})"},
        {R"({"__typename":"ExpiredRenderStatus"})", R"({"status_type":"unknown"})"},
    };
    for (const auto& r : renderStatuses) {
        SCOPED_TRACE(r.object);
        EXPECT_EQ(RenderStatus::fromGql(Json::parse(r.object)).toJson().dump(), Json::parse(r.written).dump());
    }
    // "ArchivedTakeStatus" shows the difference between the two readers: fromJson, in the table of
    // unknown keys, writes the name back, while fromGql gives "unknown".
    const StatusRow takeStatuses[] = {
        {R"({"__typename":"FailedTakeStatus","error":"TimeoutTakeError","stack_trace":"s"})",
         R"({"error":"TimeoutTakeError","stack_trace":"s","message":null,"status_type":"FailedTakeStatus"})"},
        {R"({"__typename":"PendingDeleteTakeStatus"})", R"({"status_type":"PendingDeleteTakeStatus"})"},
        {R"({"__typename":"ArchivedTakeStatus"})", R"({"status_type":"unknown"})"},
    };
    for (const auto& r : takeStatuses) {
        SCOPED_TRACE(r.object);
        EXPECT_EQ(TakeStatus::fromGql(Json::parse(r.object)).toJson().dump(), Json::parse(r.written).dump());
    }
}

} // namespace
} // namespace qh::model

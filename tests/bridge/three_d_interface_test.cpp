// The bridge's message records: the golden wire form of every outbound
// message, strict decoding of every inbound one, and the text forms.

#include "bridge/protocol/bridge_messages.h"
#include "bridge_golden.h"
#include "core/errors.h"

#include <gtest/gtest.h>

#include <functional>

namespace qh::bridge::protocol {
namespace {

using test::golden;
using test::goldenText;
using test::stillTake;
using test::videoTake;

// Fixes every field of the summary but the message and the updating flag, so these two are all
// that separates the info response from the three push messages built with it.
ComposableInfoResult demoSummary(std::string message, bool updating)
{
    return {"Demo Scene", 3, "2026-03-04T05:06:07.678Z", updating, std::move(message), std::nullopt};
}

// Builds each message in code, wraps it for sending and compares the dumped JSON with a stored
// text. A renamed key, a changed key order or a differently printed number shows up as a failing
// row under its file name.
TEST(ThreeDInterfaceGolden, EveryOutboundMessageWritesItsGoldenBytes)
{
    // These values stand for the @ names of the golden files. They repeat what the rows build in,
    // c-1 as the connection id and comp-9 in the not-found text, so one cannot change without the
    // other.
    const std::map<std::string, std::string> ids{{"@connection_id", "c-1"}, {"@composable_uid", "comp-9"}};
    struct Row {
        const char* file;
        OutboundHandler message;
    };
    // OutboundHandler::of picks the family and the event from the type of the message alone: a
    // HeartBeatResponse, for example, lands in the connection family as its heartbeat response.
    // The three push rows share one type and differ only in their message text.
    const std::vector<Row> rows{
        {"connection_response.json",
         OutboundHandler::of(ConnectionResponse{true, "1.4.2 (57)", std::string(kCompositorVersion), "c-1"})},
        {"heartbeat_response.json", OutboundHandler::of(HeartBeatResponse{})},
        {"composable_info_response.json",
         OutboundHandler::of(ComposableInfoResponse{demoSummary("Default", false), std::nullopt})},
        {"composable_info_response_not_found.json",
         OutboundHandler::of(ComposableInfoResponse{std::nullopt, "Error: composable not found"})},
        {"composable_save_response_accepted.json", OutboundHandler::of(ComposableSaveResponse::accepted())},
        {"composable_save_response_refused.json", OutboundHandler::of(ComposableSaveResponse::refused())},
        {"push_creating_delta.json",
         OutboundHandler::of(ComposableVersionUpdatedNotifier{demoSummary("Creating Delta", true)})},
        {"push_moving_files.json",
         OutboundHandler::of(ComposableVersionUpdatedNotifier{demoSummary("Moving Files", true)})},
        {"push_updating.json", OutboundHandler::of(ComposableVersionUpdatedNotifier{demoSummary("Updating", true)})},
        {"take_feed_response.json",
         OutboundHandler::of(TakeFeedResponse{{stillTake(), videoTake()}, false, std::nullopt})},
        {"take_feed_response_not_found.json",
         OutboundHandler::of(TakeFeedResponse{{}, false, "Unable to fetch composable comp-9"})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // Byte for byte: key order and the decimal point of reals are the wire.
        EXPECT_EQ(row.message.toJson().dump(), goldenText(row.file, ids));
    }
}

// Checks both directions for each request: the golden JSON must decode to a value built by hand,
// and that value must write the same bytes again.
TEST(ThreeDInterfaceGolden, EveryAddOnRequestDecodesAndWritesBack)
{
    const std::map<std::string, std::string> ids{{"@connection_id", "c-1"},
                                                 {"@composable_uid", "comp-9"},
                                                 {"@version_uid", "ver-3"},
                                                 {"@blend_file_path", "/scenes/s/scene.blend"}};
    // The expected value nests three levels, family, event and request, in the same order as the
    // wire form.
    struct Row {
        const char* file;
        InboundHandler expected;
    };
    const std::vector<Row> rows{
        {"requests/connection_request.json",
         {InboundHandler::Connection{
             {InboundConnectionJdi::ConnectionRequestEvent{{SoftwarePlatform{}, "comp-9", "c-1", 49152}}}}}},
        {"requests/heartbeat_request.json",
         {InboundHandler::Connection{{InboundConnectionJdi::HeartbeatRequestEvent{{"c-1"}}}}}},
        {"requests/composable_info_request.json",
         {InboundHandler::Composable{{InboundComposableJdi::ComposableInfoRequestEvent{{"comp-9", "ver-3"}}}}}},
        {"requests/composable_save_request.json",
         {InboundHandler::Composable{
             {InboundComposableJdi::ComposableSaveRequestEvent{{"comp-9", "/scenes/s/scene.blend"}}}}}},
        {"requests/take_feed_request.json",
         {InboundHandler::Take{{InboundTakeJdi::TakeFeedRequestEvent{{"comp-9", "ver-3", "/scenes/s/scene.blend"}}}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // The comparison with a hand-built value is needed beside the round trip below: a decoder
        // and an encoder that swapped the same two fields would cancel out and still reproduce the
        // bytes.
        const auto decoded = InboundHandler::fromJson(golden(row.file, ids));
        EXPECT_EQ(decoded, row.expected);
        // Dumped and compared as text, so a field that was read but not written back, or written
        // in another order, fails.
        EXPECT_EQ(decoded.toJson().dump(), goldenText(row.file, ids));
    }
}

// Builds the envelope that inbound messages share: the family outside, the event key and its data
// one level in. withData("TakeJdi", "dummy_request", d) gives jdi_key "TakeJdi" and an event
// holding key "dummy_request" and data d.
core::Json withData(const char* family, const char* key, core::Json data)
{
    return {{"jdi_key", family}, {"event", {{"key", key}, {"data", std::move(data)}}}};
}

// Feeds malformed bodies to the decoder and checks the exception type and its whole text. The
// texts name the record and the wire key at which decoding stopped, so renaming either changes
// them.
TEST(ThreeDInterfaceDecoding, RefusesWhatIsNotTheWireFormWithANamedError)
{
    // A complete request that the connection rows start from; each removes or replaces one field,
    // so the expected error can come from that field only.
    const core::Json request = golden("requests/connection_request.json");
    // The JSON is taken by value, here and in the next helper, so editing it leaves the shared
    // request whole for the rows that follow.
    auto without = [](core::Json j, const char* key) {
        j["event"]["data"].erase(key);
        return j;
    };
    auto with = [](core::Json j, const char* key, core::Json v) {
        j["event"]["data"][key] = std::move(v);
        return j;
    };
    // The flag separates two kinds of refusal: an unknown, missing or mistyped union tag is a
    // FormatError, while a missing or mistyped field, or a number out of range, is a TypeError.
    struct Row {
        const char* name;
        core::Json body;
        bool unionError; // FormatError with the union message, else TypeError
        std::string message;
    };
    // The rows go from the outside in: family tag, event, event key, data, then single fields. A
    // bad tag is shown as it was received, so a missing one reads "null" and the number 5 reads
    // "5". The last row lacks two fields and is refused for composable_version_uid, which fixes
    // that it is checked before blend_file_path.
    const std::vector<Row> rows{
        {"no jdi_key", core::Json::object(), true, "InboundHandler.jdi_key: Invalid union type \"null\"!"},
        {"jdi_key in another case",
         {{"jdi_key", "connectionjdi"}},
         true,
         "InboundHandler.jdi_key: Invalid union type \"connectionjdi\"!"},
        {"jdi_key not a text", {{"jdi_key", 5}}, true, "InboundHandler.jdi_key: Invalid union type \"5\"!"},
        {"family without event", {{"jdi_key", "ConnectionJdi"}}, false, "InboundHandler.event: missing"},
        {"event not an object",
         {{"jdi_key", "TakeJdi"}, {"event", "x"}},
         false,
         "InboundHandler.event: expected an object, got \"x\""},
        {"unknown event key",
         withData("ComposableJdi", "composable_delete_request", core::Json::object()),
         true,
         "InboundComposableJdi.key: Invalid union type \"composable_delete_request\"!"},
        {"no event key",
         {{"jdi_key", "ConnectionJdi"}, {"event", core::Json::object()}},
         true,
         "InboundConnectionJdi.key: Invalid union type \"null\"!"},
        {"data not an object",
         withData("ConnectionJdi", "heartbeat_request", core::Json::array()),
         false,
         "InboundConnectionJdi.data: expected an object, got []"},
        {"heartbeat without id",
         withData("ConnectionJdi", "heartbeat_request", core::Json::object()),
         false,
         "HeartBeatRequest.connection_id: missing"},
        {"no plugin port", without(request, "plugin_port"), false, "ConnectionRequest.plugin_port: missing"},
        {"text plugin port",
         with(request, "plugin_port", "8123"),
         false,
         "ConnectionRequest.plugin_port: expected a number, got \"8123\""},
        {"plugin port beyond 64 bits",
         with(request, "plugin_port", 1e30),
         false,
         "ConnectionRequest.plugin_port: number out of range: 1e+30"},
        {"platform not an object",
         with(request, "software_platform", "blender"),
         false,
         "ConnectionRequest.software_platform: expected an object, got \"blender\""},
        {"info request without version uid",
         withData("ComposableJdi", "composable_info_request", {{"composable_uid", "u"}}),
         false,
         "ComposableInfoRequest.composable_version_uid: missing"},
        {"take feed without blend file path",
         withData("TakeJdi", "take_feed_request", {{"composable_uid", "u"}, {"composable_version_uid", "v"}}),
         false,
         "TakeFeedRequest.blend_file_path: missing"},
        {"dummy request without a whole take feed request",
         withData("TakeJdi", "dummy_request", {{"composable_uid", "u"}}),
         false,
         "TakeFeedRequest.composable_version_uid: missing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Exactly one of three things happens per row: no exception, which is reported as a
        // failure, or one of the two expected types. An exception of another type leaves the loop
        // and fails the test at once.
        try {
            (void)InboundHandler::fromJson(row.body);
            ADD_FAILURE() << "decoded";
        } catch (const core::FormatError& e) {
            // The flag is checked as well as the text, so an error with the right words but the
            // wrong type still fails.
            EXPECT_TRUE(row.unionError);
            EXPECT_EQ(e.what(), row.message);
        } catch (const core::TypeError& e) {
            EXPECT_FALSE(row.unionError);
            EXPECT_EQ(e.what(), row.message);
        }
    }
}

// The counterpart of the refusals above: input that looks odd but has to be accepted, namely
// fractional, negative and large ports, a platform with content, a dummy body and unknown keys.
TEST(ThreeDInterfaceDecoding, AcceptsWhatTheWireAllows)
{
    auto connection = [](core::Json data) {
        return InboundHandler::fromJson(withData("ConnectionJdi", "connection_request", std::move(data)));
    };
    // Sends one port value through the full decoder and returns the request inside. The platform
    // carries two extra entries, so each call also checks that such content does not stop
    // decoding.
    auto port = [&](core::Json value) {
        const auto m = connection({{"software_platform", {{"name", "blender"}, {"v", 4}}},
                                   {"composable_uid", "u"},
                                   {"connection_id", "c"},
                                   {"plugin_port", std::move(value)}});
        // Unwraps two variants, the family and then the event. std::get throws if the message was
        // decoded as anything else, which fails the test instead of giving a wrong request.
        return std::get<InboundConnectionJdi::ConnectionRequestEvent>(
                   std::get<InboundHandler::Connection>(m.value).event.value)
            .requestData;
    };
    // Truncation toward zero, and no cut to 16 bits: 70000 stays 70000.
    EXPECT_EQ(port(8123.9).pluginPort, 8123);
    // Rounding down would give -2 here. The case also shows that a negative port is not refused at
    // this level.
    EXPECT_EQ(port(-1.5).pluginPort, -1);
    // Cut to 16 bits this would be 70000 - 65536 = 4464, and the next value, 65536, would become
    // 0.
    EXPECT_EQ(port(70000).pluginPort, 70000);
    EXPECT_EQ(port(65536).pluginPort, 65536);
    // A platform with content reads like {} and writes back as {}.
    EXPECT_EQ(port(1).toJson()["software_platform"].dump(), "{}");

    // The dummy family reads nothing else, and extra keys are ignored.
    const auto dummy = InboundHandler::fromJson({{"jdi_key", "dummy"}, {"event", 42}});
    // The event was the number 42, which the other families refuse as not being an object, so the
    // dummy family must be settled before the event is looked at.
    EXPECT_EQ(dummy.toString(), "InboundHandler.dummy()");
    // Unknown keys are put at three levels, in the data, beside the family tag and inside the
    // event, and each of them has to be ignored.
    core::Json heartbeat = withData("ConnectionJdi", "heartbeat_request", {{"connection_id", "c"}, {"extra", 1}});
    heartbeat["more"] = true;
    heartbeat["event"]["also"] = "x";
    EXPECT_EQ(InboundHandler::fromJson(heartbeat),
              (InboundHandler{InboundHandler::Connection{{InboundConnectionJdi::HeartbeatRequestEvent{{"c"}}}}}));
}

TEST(ThreeDInterfaceText, PrintsUnionsAndRecordsAsTheLogsShowThem)
{
    // dummy_request is an event of the take family and not the dummy family: it needs a full take
    // feed request and prints it as its own content.
    const auto dummyRequest = InboundHandler::fromJson(
        withData("TakeJdi",
                 "dummy_request",
                 {{"composable_uid", "u"}, {"composable_version_uid", "v"}, {"blend_file_path", "p"}}));
    EXPECT_EQ(dummyRequest.toString(),
              "InboundHandler.take(event: InboundTakeJdi.dummyRequest(requestData: TakeFeedRequest(composableUid: u, "
              "composableVersionUid: v, blendFilePath: p)))");
    // The texts use the camel case member names, such as pluginPort, where the wire has
    // plugin_port.
    EXPECT_EQ((ConnectionRequest{{}, "u", "c", 9}).toString(),
              "ConnectionRequest(softwarePlatform: SoftwarePlatform.blender(), composableUid: u, connectionId: c, "
              "pluginPort: 9)");
    // An absent optional is still printed, as null, though the JSON form leaves some absent values
    // out altogether.
    EXPECT_EQ((ConnectionResponse{true, "1.0.0 (1)", "x", std::nullopt}).toString(),
              "ConnectionResponse(accepted: true, hubVersion: 1.0.0 (1), compositorVersion: x, connectionId: null)");
    EXPECT_EQ(ComposableSaveResponse::accepted().toString(),
              "ComposableSaveResponse(success: true, errorMessage: null)");
    EXPECT_EQ((JdiVector2Int{1, 2}).toString(), "JdiVector2Int(x: 1, y: 2)");
    // A whole real keeps its decimal point in the text too: 1.0 and not 1.
    EXPECT_EQ((JdiComposableValueOverrides{1.0, false}).toString(),
              "JdiComposableValueOverrides(hdriIntensity: 1.0, sunEnabled: false)");
    EXPECT_EQ(toString(JdiTakeType::arVideo), "JdiTakeType.arVideo()");
    EXPECT_EQ(toString(JdiTakeOrientationCaptureDirection::down), "JdiTakeOrientationCaptureDirection.down()");
    EXPECT_EQ(toString(JdiHumanOcclusionType::stencil), "JdiHumanOcclusionType.stencil()");
    EXPECT_EQ(toString(JdiTakeExperimentalFeature::humanGeoNodes), "JdiTakeExperimentalFeature.humanGeoNodes()");
    // The name is matched with its exact case. Any change in case falls back to unknown and does
    // not throw, so an unfamiliar feature cannot stop a take from being written.
    EXPECT_EQ(experimentalFeatureFromTake("HumanGeoNodes"), JdiTakeExperimentalFeature::humanGeoNodes);
    EXPECT_EQ(experimentalFeatureFromTake("humangeonodes"), JdiTakeExperimentalFeature::unknown);
    // The record is long, so only its beginning and its closing feature list are checked; the
    // closing bracket and parenthesis in the searched text fix that the list comes last.
    EXPECT_TRUE(stillTake().toString().starts_with("JdiTake(uid: take-still-300, frameDataPath: "));
    EXPECT_NE(stillTake().toString().find("experimentalFeatures: [JdiTakeExperimentalFeature.humanGeoNodes(), "
                                          "JdiTakeExperimentalFeature.unknown()])"),
              std::string::npos);
    // Shows all three levels of nesting at once, and that a default HeartBeatResponse already
    // carries its message.
    EXPECT_EQ(OutboundHandler::of(HeartBeatResponse{}).toString(),
              "OutboundHandler.connection(event: OutboundConnectionJdi.heartbeatResponse(responseData: "
              "HeartBeatResponse(message: :heartbeat:)))");
}

// Two separately built takes must agree in value and hash, and reordering their feature list must
// change both, unlike the connection sets of the plugin state, which ignore order.
TEST(ThreeDInterfaceText, EqualRecordsHashAlikeAndListsCompareInOrder)
{
    JdiTake a = stillTake();
    JdiTake b = stillTake();
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashOf(a), hashOf(b));
    // stillTake() lists humanGeoNodes and then unknown. The same two entries are swapped here, so
    // only their order differs from a.
    b.experimentalFeatures = std::vector{JdiTakeExperimentalFeature::unknown,
                                         JdiTakeExperimentalFeature::humanGeoNodes};
    EXPECT_NE(a, b);
    // Different values may share a hash in general; this holds for these two inputs and shows that
    // the order of the list enters the hash.
    EXPECT_NE(hashOf(a), hashOf(b));
}

TEST(ThreeDInterfaceGolden, ABareTakeLeavesItsOptionalsOut)
{
    // Starts from a full video take and clears four optionals. The exact key list below also
    // requires that no other optional was set in it.
    JdiTake t = videoTake();
    t.depthPath.reset();
    t.humanOcclusionType.reset();
    t.environmentHdri.reset();
    t.experimentalFeatures.reset();
    const auto json = t.toJson();
    std::vector<std::string> keys;
    // Collects the keys in the order the object stores them, which is the order they are written
    // in.
    for (const auto& [k, v] : json.items()) {
        keys.push_back(k);
    }
    // Comparing vectors checks presence and order together: a missing key, an extra one or two
    // swapped ones all fail.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"uid",
                                        "frame_data_path",
                                        "backplate_path",
                                        "compositor_filepath",
                                        "compositor_version",
                                        "take_type",
                                        "frame_settings",
                                        "sequence_number",
                                        "exposure_offset",
                                        "exposure_scale_value",
                                        "direction_light_intensity",
                                        "direct_sun_hdri_intensity_multiplier"}));
    EXPECT_EQ(json["frame_settings"]["input_version"], 1);
    // A default response still writes takes as [] and downloading as false, and only the absent
    // error is left out. The envelope puts event before jdi_key, and data before key.
    EXPECT_EQ(OutboundHandler::of(TakeFeedResponse{}).toJson().dump(),
              R"({"event":{"data":{"takes":[],"downloading":false},"key":"take_feed_response"},"jdi_key":"TakeJdi"})");
}

} // namespace
} // namespace qh::bridge::protocol

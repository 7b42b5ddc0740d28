/*
 * Loads expected bridge messages from the test data folder as text or JSON, and builds in code two
 * takes to compare with them. goldenText reads the file and fills in the placeholders, and golden
 * parses that result. The default arguments of the take builders are themselves placeholder texts,
 * so a take built without arguments keeps the markers in its paths. A caller that fills in real
 * values must give the same ones to the message and to the take, or the two differ.
 */
#pragma once
// The golden bridge messages of tests/data/bridge, with their placeholders
// filled in.

#include "bridge/protocol/connection_messages.h"
#include "bridge/protocol/take_messages.h"
#include "core/json.h"

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qh::bridge::test {

inline std::string goldenText(const std::string& name, const std::map<std::string, std::string>& values = {})
{
    // A file that cannot be opened raises nothing here: the text stays empty, and it is the JSON
    // parse in golden that then throws.
    std::ifstream in(std::string(QH_TEST_DATA_DIR) + "/bridge/" + name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Only line ends at the very end go, so "{}\r\n" becomes "{}" while line breaks inside the
    // message stay.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    for (const auto& [placeholder, value] : values) {
        // The search goes on behind the inserted value, so a value that contains its own
        // placeholder is not replaced again without end.
        for (auto at = text.find(placeholder); at != std::string::npos;
             at = text.find(placeholder, at + value.size())) {
            text.replace(at, placeholder.size(), value);
        }
    }
    return text;
}

inline core::Json golden(const std::string& name, const std::map<std::string, std::string>& values = {})
{
    return core::Json::parse(goldenText(name, values));
}

// The two takes of take_feed_response.json.
using namespace protocol;

inline protocol::JdiTake stillTake(const std::string& store = "@store", const std::string& compositor = "@compositor")
{
    JdiTake t;
    t.uid = "take-still-300";
    t.frameDataPath = store + "/9a0364b9e99bb480dd25e1f0284c8555[Quorvel].json";
    t.backplatePath = store + "/1b2cf535f27731c974343645a3985328[Quorvel].png";
    t.depthPath = store + "/3c59dc048e8850243be8079a5c74d079[Quorvel].exr";
    t.humanDepthPath = store + "/b6d767d2f8ed5d21a44b0e5886680cb9[Quorvel].exr";
    t.humanMattePath = store + "/37693cfc748049e45d87b8c7d8b9aacd[Quorvel].png";
    t.humanOcclusionType = JdiHumanOcclusionType::depth;
    t.compositorFilepath = compositor;
    t.compositorVersion = std::string(kCompositorVersion);
    // Both environment paths begin with "//", Blender's prefix for a path relative to the open
    // .blend file, so the store argument does not reach them.
    t.environmentHdri = "//light_captures/d3d9446802a44259755d38e6d163e820[Quorvel].hdr";
    t.environmentMeshPath = "//environment_captures/6512bd43d9caa6e02c990b0a82652dca[Quorvel].glb";
    t.takeType = JdiTakeType::arStill;
    // Filled by position, so the order must follow the struct's fields; 1920 by 1440 agrees with
    // the 4 to 3 ratio given after it.
    t.frameSettings = {
        {1920, 1440}, JdiTakeOrientation::landscape, JdiTakeOrientationCaptureDirection::up, {4, 3}, 0.0, 30, 1};
    t.sequenceNumber = 3;
    t.arSkyCaptureConfig = JdiArSkyCaptureConfig{
        {100.0, 0.01}, {0.0, 0.0, -1.0}, std::vector<double>{0.5, 0.5, 0.0}, 0.3127, 0.329, 6500.0, 0.0};
    t.valueOverrides = JdiComposableValueOverrides{1.5, true};
    t.composableVersionTakeClipFrameCount = 120;
    t.exposureOffset = 0.0;
    t.exposureScaleValue = 1.0;
    t.directionLightIntensity = 3.5;
    t.directSunHdriIntensityMultiplier = 2.0;
    t.experimentalFeatures = std::vector{JdiTakeExperimentalFeature::humanGeoNodes,
                                         JdiTakeExperimentalFeature::unknown};
    return t;
}

inline protocol::JdiTake videoTake(const std::string& store = "@store", const std::string& compositor = "@compositor")
{
    JdiTake t;
    t.uid = "take-video-301";
    t.frameDataPath = store + "/c20ad4d76fe97759aa27a0c99bff6710[Quorvel].json";
    t.backplatePath = store + "/c51ce410c124a10e0db5e4b97fc2af39[Quorvel].mp4";
    // Video depth is a folder of frames named by the checksum, and the path names its first frame,
    // where the still take has a single file.
    t.depthPath = store + "/aab3238922bcc25a6f606eb525ffdc56/frame_000000.exr";
    // With occlusion disabled the human depth and matte paths are left unset.
    t.humanOcclusionType = JdiHumanOcclusionType::disabled;
    t.compositorFilepath = compositor;
    t.compositorVersion = std::string(kCompositorVersion);
    t.environmentHdri = store + "/d3d9446802a44259755d38e6d163e820[Quorvel].hdr";
    t.takeType = JdiTakeType::arVideo;
    t.frameSettings = {
        {1080, 1920}, JdiTakeOrientation::portrait, JdiTakeOrientationCaptureDirection::down, {9, 16}, 0.25, 60, 1};
    t.sequenceNumber = 7;
    t.exposureOffset = 0.5;
    t.exposureScaleValue = 1.25;
    t.directionLightIntensity = 3.5;
    t.directSunHdriIntensityMultiplier = 2.0;
    t.experimentalFeatures = std::vector<JdiTakeExperimentalFeature>{};
    return t;
}

} // namespace qh::bridge::test

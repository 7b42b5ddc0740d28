/*
 * Decodes the take feed request and writes the response, which carries the takes with all their
 * nested settings. toJson and toString both descend the same tree: response, take, frame settings
 * and sky capture, then vectors and enums. Enums go through toWire for JSON and through the free
 * toString functions for text. Optional members vanish from the JSON when unset but print as null
 * in the text, so the two forms differ in which fields they show.
 */
#include "bridge/protocol/take_messages.h"

#include "bridge/protocol/wire_fields_p.h"

namespace qh::bridge::protocol {

using namespace detail;

namespace {

// An enum travels as an object, not as a bare string: JdiTakeOrientation::portrait becomes
// {"value": "portrait"}. The toWire overload is chosen by E, so an enum passed here must have one.
template <typename E>
core::Json valueObject(E v)
{
    core::Json j = core::Json::object();
    j["value"] = std::string(toWire(v));
    return j;
}

// Prints an enum like a union case without a field: "JdiTakeOrientation" and "portrait" give
// "JdiTakeOrientation.portrait()".
std::string enumText(std::string_view type, std::string_view variant)
{
    return std::string(type) + "." + std::string(variant) + "()";
}

// Starts from an explicit array, so that an empty vector still comes out as [].
core::Json reals(const std::vector<double>& values)
{
    core::Json j = core::Json::array();
    for (double v : values) {
        j.push_back(v);
    }
    return j;
}

std::string realsText(const std::vector<double>& values)
{
    return listText(values, [](double v) { return realText(v); });
}

std::string optionalReal(const std::optional<double>& v)
{
    return v ? realText(*v) : "null";
}

} // namespace

std::string_view toWire(JdiTakeType v)
{
    // Everything but arStill goes out as "ar_video". The other two-way choices below work alike,
    // so an enumerator added to one of these enums needs its own test or it takes the second name.
    return v == JdiTakeType::arStill ? "ar_still" : "ar_video";
}
std::string_view toWire(JdiTakeOrientation v)
{
    return v == JdiTakeOrientation::portrait ? "portrait" : "landscape";
}
std::string_view toWire(JdiTakeOrientationCaptureDirection v)
{
    return v == JdiTakeOrientationCaptureDirection::up ? "up" : "down";
}
std::string_view toWire(JdiHumanOcclusionType v)
{
    // Has no default label, which lets a compiler warn when an enumerator is added without a case.
    switch (v) {
    case JdiHumanOcclusionType::disabled:
        return "disabled";
    case JdiHumanOcclusionType::depth:
        return "depth";
    case JdiHumanOcclusionType::stencil:
        return "stencil";
    }
    // Reached only by a value outside the named enumerators, such as one cast from an integer; it
    // is then sent as "disabled".
    return "disabled";
}
std::string_view toWire(JdiTakeExperimentalFeature v)
{
    return v == JdiTakeExperimentalFeature::humanGeoNodes ? "human_geo_nodes" : "unknown";
}

std::string toString(JdiTakeType v)
{
    // Spelled out here because the wire names have an underscore: "ar_still" on the wire is
    // "arStill" in the text.
    return enumText("JdiTakeType", v == JdiTakeType::arStill ? "arStill" : "arVideo");
}
std::string toString(JdiTakeOrientation v)
{
    // For this enum the wire name and the variant name are the same word, so toWire serves both.
    // Changing the wire name would change the text form, too. The capture direction and the
    // occlusion type share this arrangement.
    return enumText("JdiTakeOrientation", toWire(v));
}
std::string toString(JdiTakeOrientationCaptureDirection v)
{
    return enumText("JdiTakeOrientationCaptureDirection", toWire(v));
}
std::string toString(JdiHumanOcclusionType v)
{
    return enumText("JdiHumanOcclusionType", toWire(v));
}
std::string toString(JdiTakeExperimentalFeature v)
{
    return enumText("JdiTakeExperimentalFeature",
                    v == JdiTakeExperimentalFeature::humanGeoNodes ? "humanGeoNodes" : "unknown");
}

JdiTakeExperimentalFeature experimentalFeatureFromTake(std::string_view text)
{
    // Matches the take's own spelling, exactly and by case. The wire name "human_geo_nodes" is not
    // recognised here and gives unknown, as does any other text: a new feature name does not fail
    // the way an unknown message key does.
    return text == "HumanGeoNodes" ? JdiTakeExperimentalFeature::humanGeoNodes : JdiTakeExperimentalFeature::unknown;
}

TakeFeedRequest TakeFeedRequest::fromJson(const core::Json& json)
{
    constexpr std::string_view r = "TakeFeedRequest";
    // Stands ahead of the three lookups, each of which needs an object. All three fields are
    // required, and the first one that fails ends the decoding.
    requireObjectValue(json, r);
    TakeFeedRequest out;
    out.composableUid = requireString(json, r, "composable_uid");
    out.composableVersionUid = requireString(json, r, "composable_version_uid");
    out.blendFilePath = requireString(json, r, "blend_file_path");
    return out;
}

core::Json TakeFeedRequest::toJson() const
{
    core::Json j = core::Json::object();
    j["composable_uid"] = composableUid;
    j["composable_version_uid"] = composableVersionUid;
    j["blend_file_path"] = blendFilePath;
    return j;
}

std::string TakeFeedRequest::toString() const
{
    return TextForm("TakeFeedRequest")
        .field("composableUid", composableUid)
        .field("composableVersionUid", composableVersionUid)
        .field("blendFilePath", blendFilePath)
        .str();
}

core::Json JdiVector2Int::toJson() const
{
    core::Json j = core::Json::object();
    j["x"] = x;
    j["y"] = y;
    return j;
}

std::string JdiVector2Int::toString() const
{
    return TextForm("JdiVector2Int").field("x", std::to_string(x)).field("y", std::to_string(y)).str();
}

core::Json JdiFrameSettings::toJson() const
{
    core::Json j = core::Json::object();
    j["backplate_resolution"] = backplateResolution.toJson();
    // Goes through valueObject, so a reader finds the text one level down, under "value".
    j["orientation"] = valueObject(orientation);
    j["orientation_capture_direction"] = valueObject(orientationCaptureDirection);
    j["aspect_ratio"] = aspectRatio.toJson();
    j["animation_time_offset"] = animationTimeOffset;
    j["frame_rate"] = frameRate;
    j["input_version"] = inputVersion;
    return j;
}

std::string JdiFrameSettings::toString() const
{
    // Inside a member function the name toString finds the class's own member and hides the free
    // overloads for the enums. Hence the protocol:: in front of those calls, here and in
    // JdiTake::toString.
    return TextForm("JdiFrameSettings")
        .field("backplateResolution", backplateResolution.toString())
        .field("orientation", protocol::toString(orientation))
        .field("orientationCaptureDirection", protocol::toString(orientationCaptureDirection))
        .field("aspectRatio", aspectRatio.toString())
        .field("animationTimeOffset", realText(animationTimeOffset))
        .field("frameRate", std::to_string(frameRate))
        .field("inputVersion", std::to_string(inputVersion))
        .str();
}

core::Json JdiDeviceExposureConfig::toJson() const
{
    core::Json j = core::Json::object();
    j["iso"] = iso;
    j["duration"] = duration;
    return j;
}

std::string JdiDeviceExposureConfig::toString() const
{
    return TextForm("JdiDeviceExposureConfig").field("iso", realText(iso)).field("duration", realText(duration)).str();
}

core::Json JdiArSkyCaptureConfig::toJson() const
{
    core::Json j = core::Json::object();
    j["device_exposure_config"] = deviceExposureConfig.toJson();
    j["initial_forward_vector"] = reals(initialForwardVector);
    // Unset and empty are different: an unset vector leaves the key out, while a vector that is
    // set but has no elements is written as [].
    if (sunDirectionForwardVector) {
        j["sun_direction_forward_vector"] = reals(*sunDirectionForwardVector);
    }
    // Tests for presence, not for a non-zero value, so a chromaticity, temperature or tint of 0.0
    // is still sent.
    if (chromaticityX) {
        j["chromaticity_x"] = *chromaticityX;
    }
    if (chromaticityY) {
        j["chromaticity_y"] = *chromaticityY;
    }
    if (temperature) {
        j["temperature"] = *temperature;
    }
    if (tint) {
        j["tint"] = *tint;
    }
    return j;
}

std::string JdiArSkyCaptureConfig::toString() const
{
    return TextForm("JdiArSkyCaptureConfig")
        .field("deviceExposureConfig", deviceExposureConfig.toString())
        .field("initialForwardVector", realsText(initialForwardVector))
        .field("sunDirectionForwardVector", sunDirectionForwardVector ? realsText(*sunDirectionForwardVector) : "null")
        .field("chromaticityX", optionalReal(chromaticityX))
        .field("chromaticityY", optionalReal(chromaticityY))
        .field("temperature", optionalReal(temperature))
        .field("tint", optionalReal(tint))
        .str();
}

core::Json JdiComposableValueOverrides::toJson() const
{
    core::Json j = core::Json::object();
    // An intensity of 0.0 counts as an override and is written. Only an unset one is left out, and
    // then the object holds just "sun_enabled".
    if (hdriIntensity) {
        j["hdri_intensity"] = *hdriIntensity;
    }
    j["sun_enabled"] = sunEnabled;
    return j;
}

std::string JdiComposableValueOverrides::toString() const
{
    return TextForm("JdiComposableValueOverrides")
        .field("hdriIntensity", optionalReal(hdriIntensity))
        .field("sunEnabled", boolText(sunEnabled))
        .str();
}

core::Json JdiTake::toJson() const
{
    core::Json j = core::Json::object();
    j["uid"] = uid;
    j["frame_data_path"] = frameDataPath;
    j["backplate_path"] = backplatePath;
    // Each optional path stands on its own: no check ties the depth, human depth and matte paths
    // to one another or to the occlusion type.
    if (depthPath) {
        j["depth_path"] = *depthPath;
    }
    if (humanDepthPath) {
        j["human_depth_path"] = *humanDepthPath;
    }
    if (humanMattePath) {
        j["human_matte_path"] = *humanMattePath;
    }
    // With no occlusion type the key is missing, which a reader can tell from a type that is set
    // to disabled: that one is sent as {"value": "disabled"}.
    if (humanOcclusionType) {
        j["human_occlusion_type"] = valueObject(*humanOcclusionType);
    }
    j["compositor_filepath"] = compositorFilepath;
    j["compositor_version"] = compositorVersion;
    if (environmentHdri) {
        j["environment_hdri"] = *environmentHdri;
    }
    if (environmentMeshPath) {
        j["environment_mesh_path"] = *environmentMeshPath;
    }
    j["take_type"] = valueObject(takeType);
    j["frame_settings"] = frameSettings.toJson();
    j["sequence_number"] = sequenceNumber;
    // The nested object is built only when the record exists, so the arrow never goes through an
    // empty optional. The same holds for the overrides below.
    if (arSkyCaptureConfig) {
        j["ar_sky_capture_config"] = arSkyCaptureConfig->toJson();
    }
    if (valueOverrides) {
        j["value_overrides"] = valueOverrides->toJson();
    }
    if (composableVersionTakeClipFrameCount) {
        j["composable_version_take_clip_frame_count"] = *composableVersionTakeClipFrameCount;
    }
    j["exposure_offset"] = exposureOffset;
    j["exposure_scale_value"] = exposureScaleValue;
    j["direction_light_intensity"] = directionLightIntensity;
    j["direct_sun_hdri_intensity_multiplier"] = directSunHdriIntensityMultiplier;
    // A list that is set but empty gives [], an unset one gives no key. Features that map to
    // unknown stay in the list as {"value": "unknown"}, so its length matches the member's.
    if (experimentalFeatures) {
        core::Json list = core::Json::array();
        for (auto f : *experimentalFeatures) {
            list.push_back(valueObject(f));
        }
        j["experimental_features"] = std::move(list);
    }
    return j;
}

std::string JdiTake::toString() const
{
    // Unlike the JSON, the text names every field in a fixed order whatever is set. A depth path
    // that is missing and a matte path that is missing therefore print differently, which the
    // text-based hash benefits from.
    return TextForm("JdiTake")
        .field("uid", uid)
        .field("frameDataPath", frameDataPath)
        .field("backplatePath", backplatePath)
        .field("depthPath", optionalText(depthPath))
        .field("humanDepthPath", optionalText(humanDepthPath))
        .field("humanMattePath", optionalText(humanMattePath))
        .field("humanOcclusionType", humanOcclusionType ? protocol::toString(*humanOcclusionType) : "null")
        .field("compositorFilepath", compositorFilepath)
        .field("compositorVersion", compositorVersion)
        .field("environmentHdri", optionalText(environmentHdri))
        .field("environmentMeshPath", optionalText(environmentMeshPath))
        .field("takeType", protocol::toString(takeType))
        .field("frameSettings", frameSettings.toString())
        .field("sequenceNumber", std::to_string(sequenceNumber))
        .field("arSkyCaptureConfig", arSkyCaptureConfig ? arSkyCaptureConfig->toString() : "null")
        .field("valueOverrides", valueOverrides ? valueOverrides->toString() : "null")
        .field("composableVersionTakeClipFrameCount",
               composableVersionTakeClipFrameCount ? std::to_string(*composableVersionTakeClipFrameCount) : "null")
        .field("exposureOffset", realText(exposureOffset))
        .field("exposureScaleValue", realText(exposureScaleValue))
        .field("directionLightIntensity", realText(directionLightIntensity))
        .field("directSunHdriIntensityMultiplier", realText(directSunHdriIntensityMultiplier))
        .field("experimentalFeatures",
               experimentalFeatures
                   ? listText(*experimentalFeatures, [](JdiTakeExperimentalFeature f) { return protocol::toString(f); })
                   : "null")
        .str();
}

core::Json TakeFeedResponse::toJson() const
{
    core::Json j = core::Json::object();
    // The list is built on its own and moved in after the last take, so it must not be used after
    // that. Takes keep their order in the vector, and no takes at all give "takes": [].
    core::Json list = core::Json::array();
    for (const auto& t : takes) {
        list.push_back(t.toJson());
    }
    j["takes"] = std::move(list);
    j["downloading"] = downloading;
    // Does not depend on the takes or on downloading: a response can carry takes and an error
    // message together.
    if (errorMessage) {
        j["error_message"] = *errorMessage;
    }
    return j;
}

std::string TakeFeedResponse::toString() const
{
    // Each take contributes its complete text, nested settings included, so the result grows with
    // the feed.
    return TextForm("TakeFeedResponse")
        .field("takes", listText(takes, [](const JdiTake& t) { return t.toString(); }))
        .field("downloading", boolText(downloading))
        .field("errorMessage", optionalText(errorMessage))
        .str();
}

} // namespace qh::bridge::protocol

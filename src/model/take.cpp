/*
 * Covers a take from JSON to display text to the places of its files on disk. Constant tables
 * drive the JSON conversions, with two enums that reject unlisted texts instead of falling back.
 * The path functions pick the fields that fit the take type, then hand them to shared helpers that
 * decide between a path, no path and an exception, and name the file after its checksum. They
 * build strings and do not look at the disk. Feed rows from GraphQL reuse the JSON reader, apart
 * from the status, which has a form of its own.
 */
#include "model/take.h"

#include "core/files/checksum_text.h"
#include "core/files/content_names.h"
#include "core/files/file_download_request.h"
#include "model/json_fields_p.h"

#include <algorithm>

namespace qh::model {
namespace detail {

// Has no fallback member, unlike the table of PlatformType, which is why this enum goes through
// the strict helpers below.
template<>
struct EnumInfo<TakeOrientation> {
    static constexpr std::string_view name = "TakeOrientation";
    static constexpr std::array<EnumCase<TakeOrientation>, 2> cases{{
        {TakeOrientation::portrait, "portrait", "portrait"},
        {TakeOrientation::landscape, "landscape", "landscape"},
    }};
};

template<>
struct EnumInfo<TakeOrientationCaptureDirection> {
    static constexpr std::string_view name = "TakeOrientationCaptureDirection";
    static constexpr std::array<EnumCase<TakeOrientationCaptureDirection>, 2> cases{{
        {TakeOrientationCaptureDirection::up, "up", "up"},
        {TakeOrientationCaptureDirection::down, "down", "down"},
    }};
};

// Sets without a fallback: an unlisted text is an error.
template<class E>
E strictFromWire(std::string_view text)
{
    // The match is exact, so "Portrait" is not accepted for "portrait" and ends in the exception,
    // which carries the offending text.
    for (const auto& c : EnumInfo<E>::cases) {
        if (c.wire == text) {
            return c.value;
        }
    }
    throw UnhandledValueError(std::string(text));
}

// Returns a reference into the constant table, so a view of a row's text stays valid after the
// call.
template<class E>
const EnumCase<E>& strictCase(E value)
{
    for (const auto& c : EnumInfo<E>::cases) {
        if (c.value == value) {
            return c;
        }
    }
    // Reached for a value outside the enum's listed ones, such as a cast integer. It then reports
    // the first row, for example portrait, and does not throw.
    return EnumInfo<E>::cases.front();
}

template<>
struct RecordInfo<TakeConfig> {
    static constexpr std::string_view name = "TakeConfig";
    static constexpr auto fields = std::make_tuple(field("auto_render", &TakeConfig::autoRender),
                                                   field("experimental_features", &TakeConfig::experimentalFeatures));
};

template<>
struct RecordInfo<FrameSettings> {
    using T = FrameSettings;
    static constexpr std::string_view name = "FrameSettings";
    static constexpr auto fields = std::make_tuple(
        field("orientation", &T::orientation), field("backplate_resolution", &T::backplateResolution),
        field("animation_time_offset", &T::animationTimeOffset),
        field("orientation_capture_direction", &T::orientationCaptureDirection),
        field("aspect_ratio", &T::aspectRatio), field("frame_rate", &T::frameRate));
};

template<>
struct UnionInfo<TakeArtifactType> {
    static constexpr std::string_view name = "TakeArtifactType";
    static constexpr std::string_view key = "type_key";
    // Position of the unknown row below. The rows follow the order of the union's cases, so both
    // have to change together.
    static constexpr std::size_t fallback = 2;
    static constexpr std::array<CaseName, 3> cases{{
        {"humanMatteStill", "HumanMatteStillTakeArtifactType"},
        {"humanMatteVideo", "HumanMatteVideoTakeArtifactType"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<TakeArtifact> {
    static constexpr std::string_view name = "TakeArtifact";
    static constexpr auto fields = std::make_tuple(
        field("download_url", &TakeArtifact::downloadUrl, kUrl | kNoText),
        field("download_expire", &TakeArtifact::downloadExpire), field("checksum", &TakeArtifact::checksum),
        field("artifact_type", &TakeArtifact::artifactType));
};

template<>
struct RecordInfo<Take> {
    using T = Take;
    static constexpr std::string_view name = "Take";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("uid", &T::uid), field("content_version", &T::contentVersion),
        field("sequence_number", &T::sequenceNumber), field("name", &T::name), field("take_type", &T::takeType),
        field("status", &T::status), field("created_at", &T::createdAt), field("updated_at", &T::updatedAt),
        field("frame_settings", &T::frameSettings), field("composable_id", &T::composableId),
        field("composable_version_id", &T::composableVersionId), field("take_config", &T::takeConfig),
        field("thumbnail_render_id", &T::thumbnailRenderId), field("default_render_id", &T::defaultRenderId),
        field("default_render_flow_consumed", &T::defaultRenderFlowConsumed),
        field("render_count", &T::renderCount), field("artifacts", &T::artifacts),
        field("scene_name", &T::sceneName));
};

template<>
struct RecordInfo<TakePeek> {
    using T = TakePeek;
    static constexpr std::string_view name = "TakePeek";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("uid", &T::uid), field("sequence_number", &T::sequenceNumber),
        field("created_at", &T::createdAt), field("updated_at", &T::updatedAt),
        field("nested_updated_at", &T::nestedUpdatedAt),
        field("thumbnail_download_url", &T::thumbnailDownloadUrl, kUrl | kNoText),
        field("aspect_ratio_as_fraction", &T::aspectRatioAsFraction), field("take_type_key", &T::takeTypeKey),
        field("take_duration_seconds", &T::takeDurationSeconds), field("status", &T::status));
};

} // namespace detail

// Placed after the tables, since a specialization has to be declared before something uses it.
QH_MODEL_RECORD_JSON(TakeConfig)
QH_MODEL_RECORD_JSON(FrameSettings)
QH_MODEL_UNION_JSON(TakeArtifactType)
QH_MODEL_RECORD_JSON(TakeArtifact)
QH_MODEL_RECORD_JSON(Take)
QH_MODEL_RECORD_MERGED(Take)
void Take::writeMerged(Json& form, const Json& diff) const
{
    detail::writeMerged(form, diff, *this);
}
QH_MODEL_RECORD_JSON(TakePeek)

TakeOrientation takeOrientationFromJsonString(std::string_view text)
{
    // An unlisted text throws UnhandledValueError out of here, and so also out of the fromWire
    // overload that calls this.
    return detail::strictFromWire<TakeOrientation>(text);
}
std::string_view takeOrientationToJsonString(TakeOrientation orientation)
{
    return detail::strictCase(orientation).wire;
}
TakeOrientationCaptureDirection takeOrientationCaptureDirectionFromJsonString(std::string_view text)
{
    return detail::strictFromWire<TakeOrientationCaptureDirection>(text);
}
std::string_view takeOrientationCaptureDirectionToJsonString(TakeOrientationCaptureDirection direction)
{
    return detail::strictCase(direction).wire;
}

// The unused type_identity argument picks this overload for TakeOrientation; the text alone could
// not tell the two enums apart.
TakeOrientation fromWire(std::string_view text, std::type_identity<TakeOrientation>)
{
    return takeOrientationFromJsonString(text);
}
std::string_view toWire(TakeOrientation orientation) { return takeOrientationToJsonString(orientation); }
std::string toString(TakeOrientation orientation)
{
    // Gives "TakeOrientation.landscape()" for landscape, using the row's name and not its wire
    // text, although the two are equal here.
    return "TakeOrientation." + std::string(detail::strictCase(orientation).name) + "()";
}
TakeOrientationCaptureDirection fromWire(std::string_view text, std::type_identity<TakeOrientationCaptureDirection>)
{
    return takeOrientationCaptureDirectionFromJsonString(text);
}
std::string_view toWire(TakeOrientationCaptureDirection direction)
{
    return takeOrientationCaptureDirectionToJsonString(direction);
}
std::string toString(TakeOrientationCaptureDirection direction)
{
    return "TakeOrientationCaptureDirection." + std::string(detail::strictCase(direction).name) + "()";
}

std::string FrameSettings::orientationString() const
{
    // Capitalised text, not the wire form: strictFromWire would reject it.
    return orientation == TakeOrientation::portrait ? "Portrait" : "Landscape";
}

// ---------------------------------------------------------------- display

std::string Take::takeName() const
{
    // A name that is set is used as it is, even when empty. Without one, sequence number 7 gives
    // "Take 7".
    return name ? *name : "Take " + std::to_string(sequenceNumber);
}

std::string Take::formatString() const
{
    // There is no generic handler here, so a case added to the take type stops the build until it
    // has a label.
    std::string label = takeType.match([](const StillARTakeType&) { return "Still \u2022 "; },
                                       [](const VideoARTakeType&) { return "Video \u2022 "; },
                                       [](const PlaceholderTakeType&) { return "Placeholder \u2022 "; },
                                       [](const UnknownTakeType&) { return "Unknown \u2022 "; });
    // Looks at y alone and includes the limit: 1920 is still "1080p", 1921 is already "4K".
    label += frameSettings.backplateResolution.y <= 1920 ? "1080p" : "4K";
    if (const auto* video = takeType.video()) {
        // A case-sensitive search anywhere in the format text. Whatever does not contain "ProRes"
        // is labelled H264, an empty format included.
        label += video->recordFormat.find("ProRes") != std::string::npos ? " ProRes" : " H264";
    }
    return label;
}

// ---------------------------------------------------------------- paths

namespace {

// One capture file as the take type describes it.
struct CaptureFile {
    // Points at the take's own optional fields and owns nothing, so it must not outlive the take.
    // One star gives the optional, a second one its value.
    const std::optional<std::string>* checksum;
    const std::optional<std::string>* url;
    const std::optional<core::Instant>* expiry;
};

// The two parts are joined as they are, so storeFolder has to bring its own trailing separator.
// The extension comes from the kind, not from the URL.
std::string storePath(std::string_view storeFolder, std::string_view checksum, core::FileDownloadType kind)
{
    return std::string(storeFolder) + core::contentFileName(checksum, core::getExtension(kind));
}

// Marked noreturn so that handlers declared to return a path can end with this call and need no
// return statement.
[[noreturn]] void unhandled(const TakeType& type)
{
    throw core::UnhandledStateError(type.toString());
}

// The lenient rule, used for backplate, audio and frame data: if URL, expiry or checksum is
// missing, there is no path and no error. URL and expiry are tested for presence alone; the time
// is not compared with the clock, and neither value enters the path.
std::optional<std::string> simpleFile(std::string_view storeFolder, const std::string* checksum,
                                      const std::optional<std::string>& url,
                                      const std::optional<core::Instant>& expiry, core::FileDownloadType kind)
{
    if (!url || !expiry || checksum == nullptr) {
        return std::nullopt;
    }
    return storePath(storeFolder, *checksum, kind);
}

// For example "Take: human depth URL without expiry", so the message tells which file and which
// part were at fault.
[[noreturn]] void missingPart(std::string_view file, std::string_view part)
{
    throw core::ArgumentError("Take: " + std::string(file) + " URL without " + std::string(part));
}

// Stricter than simpleFile: without a URL there is no path, but once there is one, a missing
// checksum or expiry throws. The name in file is used for that message and not for the path.
std::optional<std::string> stillDepth(std::string_view storeFolder, std::string_view file, const CaptureFile& f)
{
    if (!*f.url) {
        return std::nullopt;
    }
    if (!*f.checksum) {
        missingPart(file, "checksum");
    }
    if (!*f.expiry) {
        missingPart(file, "expiry");
    }
    return storePath(storeFolder, **f.checksum, core::FileDownloadType::exr);
}

// Depth of a video is stored as a zip, and the caller chooses between the path of that archive and
// the folder it is unpacked to. As with stills, no URL means no path and a URL without checksum
// throws.
std::optional<std::string> videoDepth(std::string_view storeFolder, std::string_view file, const CaptureFile& f,
                                      bool getUnzippedPath, std::optional<std::string_view> append)
{
    if (!*f.url) {
        return std::nullopt;
    }
    if (!*f.checksum) {
        missingPart(file, "checksum");
    }
    // This branch comes before the expiry test on purpose of its result: the unpacked folder
    // depends on the checksum alone, so a missing expiry matters just for the zip path.
    if (getUnzippedPath) {
        // Base64 text can contain a slash, which would split the folder name in two; hex cannot.
        // The checksum "+/8=", for instance, stands for the two bytes fb ff. Folder and name are
        // joined without a separator, as in storePath.
        std::string folder = std::string(storeFolder) + core::base64ToHex(**f.checksum);
        if (append) {
            // Blender reads this path; a forward slash works on every platform.
            folder += '/';
            folder += *append;
        }
        return folder;
    }
    if (!*f.expiry) {
        missingPart(file, "expiry");
    }
    return storePath(storeFolder, **f.checksum, core::FileDownloadType::zip);
}

} // namespace

// A still gives a png path and a video an mp4 path, or none while the download data is incomplete.
// Placeholder and unknown takes throw, so check the take type before calling.
std::optional<std::string> Take::getBackplatePath(std::string_view storeFolder) const
{
    // The generic handler states its return type because its body just throws. Left to deduction
    // it would return void, and std::visit needs the same result type from every handler.
    return takeType.match(
        [&](const StillARTakeType& s) {
            return simpleFile(storeFolder, &s.stillArBackplateChecksum, s.stillArBackplateDownloadUrl,
                              s.stillArBackplateDownloadExpire, core::FileDownloadType::png);
        },
        [&](const VideoARTakeType& v) {
            return simpleFile(storeFolder, &v.videoArBackplateChecksum, v.videoArBackplateDownloadUrl,
                              v.videoArBackplateDownloadExpire, core::FileDownloadType::mp4);
        },
        [&](const auto&) -> std::optional<std::string> { unhandled(takeType); });
}

std::optional<std::string> Take::getBackplateAudioPath(std::string_view storeFolder) const
{
    // Stills count as unhandled here too: asking for the audio of a still throws, while a video
    // without audio data gives no path.
    const auto* video = takeType.video();
    if (video == nullptr) {
        unhandled(takeType);
    }
    // Turns the optional checksum into a pointer to its text, or null when unset, which simpleFile
    // answers with no path. For the backplate the checksum is a plain string, so its address is
    // passed directly.
    return simpleFile(storeFolder, video->videoArAudioChecksum ? &*video->videoArAudioChecksum : nullptr,
                      video->videoArAudioDownloadUrl, video->videoArAudioDownloadExpire, core::FileDownloadType::wav);
}

// Still and video differ in where the fields live but not in format: both give a json path.
std::optional<std::string> Take::getFrameData(std::string_view storeFolder) const
{
    return takeType.match(
        [&](const StillARTakeType& s) {
            return simpleFile(storeFolder, &s.frameDataChecksum, s.frameDataDownloadUrl, s.frameDataDownloadExpire,
                              core::FileDownloadType::json);
        },
        [&](const VideoARTakeType& v) {
            return simpleFile(storeFolder, &v.frameDataChecksum, v.frameDataDownloadUrl, v.frameDataDownloadExpire,
                              core::FileDownloadType::json);
        },
        [&](const auto&) -> std::optional<std::string> { unhandled(takeType); });
}

// The last two parameters matter for video takes alone; a still gives its exr path whatever they
// hold. For a video, appendToUnzippedPath is in turn ignored unless getUnzippedPath is true.
std::optional<std::string> Take::getDepthPath(std::string_view storeFolder, bool getUnzippedPath,
                                              std::optional<std::string_view> appendToUnzippedPath) const
{
    return takeType.match(
        [&](const StillARTakeType& s) {
            return stillDepth(storeFolder, "depth",
                              {&s.stillArDepthChecksum, &s.stillArDepthDownloadUrl, &s.stillArDepthDownloadExpire});
        },
        [&](const VideoARTakeType& v) {
            // Example with getUnzippedPath true and "a.exr" appended: store folder, hex checksum,
            // "/a.exr". With false the result is the zip itself.
            return videoDepth(storeFolder, "depth",
                              {&v.videoArDepthChecksum, &v.videoArDepthDownloadUrl, &v.videoArDepthDownloadExpire},
                              getUnzippedPath, appendToUnzippedPath);
        },
        [&](const auto&) -> std::optional<std::string> { unhandled(takeType); });
}

// Follows getDepthPath with the human depth fields. The two files have separate checksums and
// URLs, so one can have a path while the other has none.
std::optional<std::string> Take::getHumanDepthPath(std::string_view storeFolder, bool getUnzippedPath,
                                                   std::optional<std::string_view> appendToUnzippedPath) const
{
    return takeType.match(
        [&](const StillARTakeType& s) {
            return stillDepth(storeFolder, "human depth",
                              {&s.stillArHumanDepthChecksum, &s.stillArHumanDepthDownloadUrl,
                               &s.stillArHumanDepthDownloadExpire});
        },
        [&](const VideoARTakeType& v) {
            return videoDepth(storeFolder, "human depth",
                              {&v.videoArHumanDepthChecksum, &v.videoArHumanDepthDownloadUrl,
                               &v.videoArHumanDepthDownloadExpire},
                              getUnzippedPath, appendToUnzippedPath);
        },
        [&](const auto&) -> std::optional<std::string> { unhandled(takeType); });
}

// Returns the first matte in list order, still or video, and null if there is none. The pointer
// leads into the artifacts list and is lost once that list changes or the take is gone.
const TakeArtifact* Take::humanMatteArtifact() const
{
    for (const auto& artifact : artifacts) {
        if (artifact.artifactType.is<TakeArtifactTypeHumanMatteStill>() ||
            artifact.artifactType.is<TakeArtifactTypeHumanMatteVideo>()) {
            return &artifact;
        }
    }
    return nullptr;
}

// Goes by the artifact and not by the take type, so a placeholder take gives no path or a matte
// path here where the other path functions throw.
std::optional<std::string> Take::getHumanMattePath(std::string_view storeFolder) const
{
    const auto* artifact = humanMatteArtifact();
    if (artifact == nullptr) {
        return std::nullopt;
    }
    // Just the two matte kinds can arrive here, so whatever is not the still kind is the video.
    const auto kind = artifact->artifactType.is<TakeArtifactTypeHumanMatteStill>() ? core::FileDownloadType::png
                                                                                    : core::FileDownloadType::mp4;
    // URL and expiry of the artifact are not consulted, so a path from here does not tell that the
    // file can be downloaded.
    return storePath(storeFolder, artifact->checksum, kind);
}

// ---------------------------------------------------------------- GraphQL rows

TakePeek TakePeek::fromGql(const Json& row)
{
    // Checked first because the erase and the key access below work on objects.
    if (!row.is_object()) {
        throw core::TypeError("TakePeek: expected object");
    }
    // The fragment carries the row's own keys; only the status differs in form.
    Json plain = row;
    // The GraphQL status would not fit the JSON reader, so an empty object takes its place on a
    // copy while the other fields are read. The row itself stays as it was.
    plain.erase("status");
    plain["status"] = Json::object();
    TakePeek peek = fromJson(plain);
    const auto it = row.find("status");
    // Overwrites the status read from the empty object. A row without the key passes a JSON null,
    // so the choice of status is left to TakeStatus::fromGql.
    peek.status = TakeStatus::fromGql(it != row.end() ? *it : Json());
    return peek;
}

} // namespace qh::model

/*
 * Holds the tables by which take types, their capture fields and two small enums are read from
 * JSON and written back. A take type is told by its "take_type_key", and the record table of that
 * case then maps JSON keys to struct members, among them the nested enum fields. The two enums
 * treat unlisted text differently: a placeholder type falls back to unknown, while a human
 * occlusion preference throws. Both go through the same table lookup, and the difference lies only
 * in their fromWire functions.
 */
#include "model/take_type.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

// The fallback is what the lookup gives for text not in the table; fromWire below turns that
// result into an error, so reading never yields unknown.
template<>
struct EnumInfo<HumanOcclusionPreference> {
    static constexpr std::string_view name = "HumanOcclusionPreference";
    static constexpr HumanOcclusionPreference fallback = HumanOcclusionPreference::unknown;
    static constexpr std::array<EnumCase<HumanOcclusionPreference>, 4> cases{{
        {HumanOcclusionPreference::none, "none", "None"},
        {HumanOcclusionPreference::preferHumanStencil, "preferHumanStencil", "PreferHumanStencilOcclusion"},
        {HumanOcclusionPreference::preferHumanDepth, "preferHumanDepth", "PreferHumanDepthOcclusion"},
        // Has no wire text: should a caller build it, what is written fails to read back.
        {HumanOcclusionPreference::unknown, "unknown", "unknown"},
    }};
};

// Unlike the occlusion table, unknown has a wire text of its own here, so a placeholder type that
// fell back to it can be written and read again, though the text first received is lost.
template<>
struct EnumInfo<TakePlaceholderType> {
    static constexpr std::string_view name = "TakePlaceholderType";
    static constexpr TakePlaceholderType fallback = TakePlaceholderType::unknown;
    static constexpr std::array<EnumCase<TakePlaceholderType>, 3> cases{{
        {TakePlaceholderType::stillAr, "stillAr", "StillARTakePlaceholderType"},
        {TakePlaceholderType::videoAr, "videoAr", "VideoARTakePlaceholderType"},
        {TakePlaceholderType::unknown, "unknown", "UnknownARTakePlaceholderType"},
    }};
};

// Every download URL in the two capture records below carries both flags, and a new URL field
// needs them too, as these URLs are signed and must stay out of printed text.
constexpr unsigned kUrlField = kUrl | kNoText;

// Each capture file has a checksum, a URL and an expiry, tied to its JSON keys here. A key paired
// with another member of the same type would still compile, so check both halves of a row when
// editing. Expiry rows need kSpacedTime.
template<>
struct RecordInfo<StillARTakeType> {
    using T = StillARTakeType;
    static constexpr auto fields = std::make_tuple(
        field("frame_data_checksum", &T::frameDataChecksum),
        field("frame_data_download_url", &T::frameDataDownloadUrl, kUrlField),
        field("frame_data_download_expire", &T::frameDataDownloadExpire, kSpacedTime),
        field("still_ar_backplate_checksum", &T::stillArBackplateChecksum),
        field("still_ar_backplate_download_url", &T::stillArBackplateDownloadUrl, kUrlField),
        field("still_ar_backplate_download_expire", &T::stillArBackplateDownloadExpire, kSpacedTime),
        field("still_ar_depth_download_url", &T::stillArDepthDownloadUrl, kUrlField),
        field("still_ar_depth_checksum", &T::stillArDepthChecksum),
        field("still_ar_depth_download_expire", &T::stillArDepthDownloadExpire, kSpacedTime),
        field("still_ar_human_depth_download_url", &T::stillArHumanDepthDownloadUrl, kUrlField),
        field("still_ar_human_depth_checksum", &T::stillArHumanDepthChecksum),
        field("still_ar_human_depth_download_expire", &T::stillArHumanDepthDownloadExpire, kSpacedTime),
        field("human_occlusion", &T::humanOcclusion));
};

// Follows the still record's pattern, adding the frame count, the record format and an audio file.
// The keys start with "video_ar_" where the still ones start with "still_ar_", except for the
// frame data and human occlusion keys, which are the same in both.
template<>
struct RecordInfo<VideoARTakeType> {
    using T = VideoARTakeType;
    static constexpr auto fields = std::make_tuple(
        field("frame_count", &T::frameCount), field("record_format", &T::recordFormat),
        field("frame_data_checksum", &T::frameDataChecksum),
        field("frame_data_download_url", &T::frameDataDownloadUrl, kUrlField),
        field("frame_data_download_expire", &T::frameDataDownloadExpire, kSpacedTime),
        field("video_ar_backplate_checksum", &T::videoArBackplateChecksum),
        field("video_ar_backplate_download_url", &T::videoArBackplateDownloadUrl, kUrlField),
        field("video_ar_backplate_download_expire", &T::videoArBackplateDownloadExpire, kSpacedTime),
        field("video_ar_audio_checksum", &T::videoArAudioChecksum),
        field("video_ar_audio_download_url", &T::videoArAudioDownloadUrl, kUrlField),
        field("video_ar_audio_download_expire", &T::videoArAudioDownloadExpire, kSpacedTime),
        field("video_ar_depth_checksum", &T::videoArDepthChecksum),
        field("video_ar_depth_download_url", &T::videoArDepthDownloadUrl, kUrlField),
        field("video_ar_depth_download_expire", &T::videoArDepthDownloadExpire, kSpacedTime),
        field("video_ar_human_depth_checksum", &T::videoArHumanDepthChecksum),
        field("video_ar_human_depth_download_url", &T::videoArHumanDepthDownloadUrl, kUrlField),
        field("video_ar_human_depth_download_expire", &T::videoArHumanDepthDownloadExpire, kSpacedTime),
        field("human_occlusion", &T::humanOcclusion));
};

template<>
struct RecordInfo<PlaceholderTakeType> {
    static constexpr auto fields = std::make_tuple(field("placeholder_type", &PlaceholderTakeType::placeholderType));
};

// Rows follow the order of the alternatives in TakeType, and fallback 3 is the index of the
// unknown row. A case put in before it has to raise both the fallback and the array size.
template<>
struct UnionInfo<TakeType> {
    static constexpr std::string_view name = "TakeType";
    static constexpr std::string_view key = "take_type_key";
    static constexpr std::size_t fallback = 3;
    static constexpr std::array<CaseName, 4> cases{{
        {"stillARTakeType", "StillARTakeType"},
        {"videoARTakeType", "VideoARTakeType"},
        {"placeholderTakeType", "PlaceholderTakeType"},
        {"unknownTakeType", "unknownTakeType"},
    }};
};

} // namespace detail

// Placed after the tables because C++ wants an explicit specialisation declared before the first
// use that would instantiate it.
QH_MODEL_UNION_JSON(TakeType)

std::string_view humanOcclusionPreferenceToJsonString(HumanOcclusionPreference preference)
{
    return detail::enumToWire(preference);
}

HumanOcclusionPreference fromWire(std::string_view text, std::type_identity<HumanOcclusionPreference>)
{
    const auto value = detail::enumFromWire<HumanOcclusionPreference>(text);
    // Catches unlisted text and the literal "unknown" alike. For "Foo" the message is: unhandled
    // HumanOcclusionPreference.unknown() for "Foo".
    if (value == HumanOcclusionPreference::unknown) {
        throw core::TypeError("unhandled " + toString(value) + " for \"" + std::string(text) + "\"");
    }
    return value;
}
std::string_view toWire(HumanOcclusionPreference preference) { return detail::enumToWire(preference); }
std::string toString(HumanOcclusionPreference preference) { return detail::enumText(preference); }

// Gives the same text as toWire, so stillAr goes into GraphQL as "StillARTakePlaceholderType".
std::string_view takePlaceholderTypeToGql(TakePlaceholderType type) { return detail::enumToWire(type); }
TakePlaceholderType fromWire(std::string_view text, std::type_identity<TakePlaceholderType>)
{
    // Does not throw on unlisted text, so a take with a new placeholder type can still be read, as
    // unknown.
    return detail::enumFromWire<TakePlaceholderType>(text);
}
std::string_view toWire(TakePlaceholderType type) { return detail::enumToWire(type); }
std::string toString(TakePlaceholderType type) { return detail::enumText(type); }

} // namespace qh::model

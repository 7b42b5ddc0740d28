/*
 * Models what kind of capture a take is and how its files are fetched. TakeType holds one of four
 * cases: a still, a video, a placeholder or an unknown one. JSON enters through fromJson and
 * leaves through toJson, while still() and video() give the payload by pointer. Each capture file
 * is described by a checksum, a download URL and an expiry time.
 */
#pragma once
// The kind of a take with the download data of its capture files.

#include "core/date_time.h"
#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace qh::model {

// Reading accepts the three wire texts only; `unknown` is never read or stored.
enum class HumanOcclusionPreference { none, preferHumanStencil, preferHumanDepth, unknown };

std::string_view humanOcclusionPreferenceToJsonString(HumanOcclusionPreference preference);
// Throws core::TypeError ("unhandled ...") for any other text.
HumanOcclusionPreference fromWire(std::string_view text, std::type_identity<HumanOcclusionPreference>);
std::string_view toWire(HumanOcclusionPreference preference);
std::string toString(HumanOcclusionPreference preference); // "HumanOcclusionPreference.none()"

// An unlisted text reads as `unknown`, which is written "UnknownARTakePlaceholderType".
enum class TakePlaceholderType { stillAr, videoAr, unknown };

std::string_view takePlaceholderTypeToGql(TakePlaceholderType type);
// The tag argument carries only a type: overloads cannot differ by return type alone, so it is
// what tells this fromWire from the one for HumanOcclusionPreference.
TakePlaceholderType fromWire(std::string_view text, std::type_identity<TakePlaceholderType>);
std::string_view toWire(TakePlaceholderType type);
std::string toString(TakePlaceholderType type);

struct StillARTakeType {
    std::string frameDataChecksum;
    // URL and expiry are optional apart from the checksum, so a take can be held with no link to
    // fetch the file from.
    std::optional<std::string> frameDataDownloadUrl;
    std::optional<core::Instant> frameDataDownloadExpire;
    std::string stillArBackplateChecksum;
    std::optional<std::string> stillArBackplateDownloadUrl;
    std::optional<core::Instant> stillArBackplateDownloadExpire;
    // From here on the URL comes before the checksum, the reverse of the fields above and of
    // VideoARTakeType. Both are optional strings, so a positional initializer that swaps them
    // still compiles.
    std::optional<std::string> stillArDepthDownloadUrl;
    std::optional<std::string> stillArDepthChecksum;
    std::optional<core::Instant> stillArDepthDownloadExpire;
    std::optional<std::string> stillArHumanDepthDownloadUrl;
    std::optional<std::string> stillArHumanDepthChecksum;
    std::optional<core::Instant> stillArHumanDepthDownloadExpire;
    HumanOcclusionPreference humanOcclusion = HumanOcclusionPreference::none;

    // Compares URLs and expiry times too, so the same files with a renewed link make an unequal
    // value.
    bool operator==(const StillARTakeType&) const = default;
};

struct VideoARTakeType {
    std::int64_t frameCount = 0;
    std::string recordFormat;
    std::string frameDataChecksum;
    std::optional<std::string> frameDataDownloadUrl;
    std::optional<core::Instant> frameDataDownloadExpire;
    std::string videoArBackplateChecksum;
    std::optional<std::string> videoArBackplateDownloadUrl;
    std::optional<core::Instant> videoArBackplateDownloadExpire;
    // Audio, depth and human depth have optional checksums, so a video can lack them; the frame
    // data and backplate checksums are plain strings that start empty.
    std::optional<std::string> videoArAudioChecksum;
    std::optional<std::string> videoArAudioDownloadUrl;
    std::optional<core::Instant> videoArAudioDownloadExpire;
    std::optional<std::string> videoArDepthChecksum;
    std::optional<std::string> videoArDepthDownloadUrl;
    std::optional<core::Instant> videoArDepthDownloadExpire;
    std::optional<std::string> videoArHumanDepthChecksum;
    std::optional<std::string> videoArHumanDepthDownloadUrl;
    std::optional<core::Instant> videoArHumanDepthDownloadExpire;
    HumanOcclusionPreference humanOcclusion = HumanOcclusionPreference::none;

    bool operator==(const VideoARTakeType&) const = default;
};

struct PlaceholderTakeType {
    TakePlaceholderType placeholderType = TakePlaceholderType::unknown;
    bool operator==(const PlaceholderTakeType&) const = default;
};

// Has no fields, so two of these structs always compare equal.
struct UnknownTakeType {
    bool operator==(const UnknownTakeType&) const = default;
};

// Keyed by "take_type_key", which every case writes last.
struct TakeType : TaggedUnion<TakeType, StillARTakeType, VideoARTakeType, PlaceholderTakeType, UnknownTakeType> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static TakeType fromJson(const Json& j);
    Json toJson() const;
    // Without the download URLs: this text reaches log lines and error texts.
    std::string toString() const;

    const StillARTakeType* still() const { return get<StillARTakeType>(); }
    const VideoARTakeType* video() const { return get<VideoARTakeType>(); }
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(TakeType)

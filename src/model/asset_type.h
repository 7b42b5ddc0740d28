#pragma once
// What an asset version was uploaded as, with its presentation data, its
// source file and what the service built from it.

#include "core/date_time.h"
#include "model/blend_scene_status.h"
#include "model/iso_date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

struct AssetAnimationLabel {
    std::string key;
    std::optional<std::string> label;

    static AssetAnimationLabel fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const AssetAnimationLabel&) const = default;
};

// The twelve fields every known asset kind has; only the JSON keys (and so the
// names in the text form) of the three source-file fields differ by kind.
struct AssetTypeFields {
    std::optional<std::string> description;
    std::optional<std::string> backgroundHex;
    std::optional<std::vector<AssetAnimationLabel>> animationLabels; // none differs from empty
    std::optional<std::string> thumbnailDownloadUrl;
    std::optional<core::Instant> thumbnailDownloadExpire;
    std::optional<std::string> bannerDownloadUrl;
    std::optional<core::Instant> bannerDownloadExpire;
    std::string srcChecksum;
    std::string srcDownloadUrl;
    IsoDateTime srcDownloadExpire; // general ISO 8601 rules: keeps a local time local
    BlendGenStatus blendGenStatus;
    ProxyStatus proxyStatus;
    bool operator==(const AssetTypeFields&) const = default;
};

struct AssetTypeGltf : AssetTypeFields {
    bool operator==(const AssetTypeGltf&) const = default;
};
struct AssetTypeBlender : AssetTypeFields {
    bool operator==(const AssetTypeBlender&) const = default;
};
struct AssetTypeBlendZip : AssetTypeFields {
    bool operator==(const AssetTypeBlendZip&) const = default;
};
struct AssetTypeUsdz : AssetTypeFields {
    bool operator==(const AssetTypeUsdz&) const = default;
};
struct AssetTypeUnknown {
    bool operator==(const AssetTypeUnknown&) const = default;
};

// Keyed by "asset_type_key".
struct AssetType
    : TaggedUnion<AssetType, AssetTypeGltf, AssetTypeBlender, AssetTypeBlendZip, AssetTypeUsdz, AssetTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static AssetType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;

    // The fields of a known kind; none for `unknown`.
    const AssetTypeFields* fields() const;

    // The colour as ARGB (alpha in bits 24 to 31). Throws core::FormatError
    // when backgroundHex is no hexadecimal colour.
    std::optional<std::uint32_t> backgroundColor() const;
    bool hasAudio() const;
    std::optional<std::vector<AssetAnimation>> animations() const;
    bool hasAnimations() const;
    std::optional<std::string> thumbnailDownloadUrl() const;
};

} // namespace qh::model

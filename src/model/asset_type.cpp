/*
 * Describes the asset kinds to the JSON layer and answers questions about an asset without the
 * caller naming its kind. The known kinds share one field table, built once per kind with its own
 * three source-file keys, and the union table tells the kinds apart. The accessors go through
 * fields(), which is null for an unknown kind, so such an asset simply has no colour, audio,
 * animations or thumbnail.
 */
#include "model/asset_type.h"

#include "core/text.h"
#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<AssetAnimationLabel> {
    static constexpr std::string_view name = "AssetAnimationLabel";
    static constexpr auto fields =
        std::make_tuple(field("key", &AssetAnimationLabel::key), field("label", &AssetAnimationLabel::label));
};

// The table of a known kind, with that kind's source-file keys.
constexpr auto assetFields(std::string_view checksumKey, std::string_view urlKey, std::string_view expireKey)
{
    // The member pointers name the base AssetTypeFields, so the same table fits each kind derived
    // from it. The callers pass string literals as keys; these last for the whole run, as static
    // tables need.
    return std::make_tuple(field("description", &AssetTypeFields::description),
                           field("background_hex", &AssetTypeFields::backgroundHex),
                           field("animation_labels", &AssetTypeFields::animationLabels),
                           field("thumbnail_download_url", &AssetTypeFields::thumbnailDownloadUrl, kUrl),
                           field("thumbnail_download_expire", &AssetTypeFields::thumbnailDownloadExpire),
                           field("banner_download_url", &AssetTypeFields::bannerDownloadUrl, kUrl),
                           field("banner_download_expire", &AssetTypeFields::bannerDownloadExpire),
                           field(checksumKey, &AssetTypeFields::srcChecksum),
                           field(urlKey, &AssetTypeFields::srcDownloadUrl, kUrl),
                           field(expireKey, &AssetTypeFields::srcDownloadExpire),
                           field("blend_gen_status", &AssetTypeFields::blendGenStatus),
                           field("proxy_status", &AssetTypeFields::proxyStatus));
}

template<>
struct RecordInfo<AssetTypeGltf> {
    static constexpr auto fields =
        assetFields("gltf_src_checksum", "gltf_src_download_url", "gltf_src_download_expire");
};
template<>
struct RecordInfo<AssetTypeBlender> {
    static constexpr auto fields =
        assetFields("blend_src_checksum", "blend_src_download_url", "blend_src_download_expire");
};
// These keys have no "src" part: blend_zip_checksum here, but blend_src_checksum for the blender
// kind.
template<>
struct RecordInfo<AssetTypeBlendZip> {
    static constexpr auto fields =
        assetFields("blend_zip_checksum", "blend_zip_download_url", "blend_zip_download_expire");
};
template<>
struct RecordInfo<AssetTypeUsdz> {
    static constexpr auto fields =
        assetFields("usdz_src_checksum", "usdz_src_download_url", "usdz_src_download_expire");
};

template<>
struct UnionInfo<AssetType> {
    static constexpr std::string_view name = "AssetType";
    static constexpr std::string_view key = "asset_type_key";
    // The position of unknown in cases, counted from 0; it has to move when a kind is added before
    // it.
    static constexpr std::size_t fallback = 4;
    static constexpr std::array<CaseName, 5> cases{{
        {"gltf", "GltfComposableAssetType"},
        {"blender", "BlenderComposableAssetType"},
        {"blendZip", "BlendZipComposableAssetType"},
        {"usdz", "UsdzComposableAssetType"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

QH_MODEL_RECORD_JSON(AssetAnimationLabel)
QH_MODEL_UNION_JSON(AssetType)

const AssetTypeFields* AssetType::fields() const
{
    // The second handler takes the base type and so serves all four known kinds. It takes a
    // reference because the returned pointer must lead into this object, not into a copy; it lasts
    // only while the asset keeps its value.
    return match([](const AssetTypeUnknown&) -> const AssetTypeFields* { return nullptr; },
                 [](const AssetTypeFields& known) -> const AssetTypeFields* { return &known; });
}

std::optional<std::uint32_t> AssetType::backgroundColor() const
{
    const auto* f = fields();
    // An unknown kind and a missing colour both give none, while a malformed text goes on to the
    // parser and throws.
    if (f == nullptr || !f->backgroundHex) {
        return std::nullopt;
    }
    return core::text::fromHexString(*f->backgroundHex);
}

bool AssetType::hasAudio() const
{
    const auto* f = fields();
    // Null unless the status is ready, so false can mean an unknown kind, a blend that is not
    // ready or a ready one without audio.
    const auto* ready = f != nullptr ? f->blendGenStatus.get<BlendGenStatusReady>() : nullptr;
    return ready != nullptr && ready->audioExists;
}

std::optional<std::vector<AssetAnimation>> AssetType::animations() const
{
    const auto* f = fields();
    const auto* ready = f != nullptr ? f->proxyStatus.get<ProxyStatusReady>() : nullptr;
    // None means there is no ready proxy to ask; a ready one's list is passed on as it stands.
    if (ready == nullptr) {
        return std::nullopt;
    }
    return ready->animations;
}

bool AssetType::hasAnimations() const
{
    // Treats none and an empty list alike; callers that must tell them apart use animations().
    const auto list = animations();
    return list && !list->empty();
}

std::optional<std::string> AssetType::thumbnailDownloadUrl() const
{
    const auto* f = fields();
    // thumbnailDownloadExpire is not consulted here; callers reach it through fields().
    return f != nullptr ? f->thumbnailDownloadUrl : std::nullopt;
}

} // namespace qh::model

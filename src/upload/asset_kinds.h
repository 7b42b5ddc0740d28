#pragma once
// What depends on the kind of an asset's source file, for both flows that
// upload one (the new asset and the new source version): the upload-slot file
// class, the asset type key and the input key that carries the slot uid. Both
// flows' file-type unions list the kinds in this order: blender, glb, usdz,
// blendZip.

#include "schema/schema.h"

#include <array>
#include <cstddef>
#include <string>

namespace qh::upload {

struct AssetKindInfo {
    const char* extension;
    schema::GFileClass fileClass;
    schema::GComposableAssetTypeInKey assetTypeKey;
    const char* assetTypeKeyText;
    const char* slotKey;
};

inline constexpr std::array<AssetKindInfo, 4> kAssetKinds{{
    {".blend",
     schema::GFileClass::asset_blend,
     schema::GComposableAssetTypeInKey::BlenderComposableAssetTypeIn,
     "BlenderComposableAssetTypeIn",
     "blend_src_upload_slot_uid"},
    {".glb",
     schema::GFileClass::asset_glb,
     schema::GComposableAssetTypeInKey::GltfComposableAssetTypeIn,
     "GltfComposableAssetTypeIn",
     "gltf_src_upload_slot_uid"},
    {".usdz",
     schema::GFileClass::asset_usdz,
     schema::GComposableAssetTypeInKey::UsdzComposableAssetTypeIn,
     "UsdzComposableAssetTypeIn",
     "usdz_src_upload_slot_uid"},
    {".zip",
     schema::GFileClass::asset_blend_zip,
     schema::GComposableAssetTypeInKey::BlendZipComposableAssetTypeIn,
     "BlendZipComposableAssetTypeIn",
     "blend_zip_upload_slot_uid"},
}};

template <typename Kind>
const AssetKindInfo& kindInfo(Kind kind)
{
    return kAssetKinds.at(static_cast<std::size_t>(kind));
}

template <typename Kind>
schema::GFileClass fileClassOf(Kind kind)
{
    return kindInfo(kind).fileClass;
}

template <typename Kind>
schema::GComposableAssetTypeInKey assetTypeKeyOf(Kind kind)
{
    return kindInfo(kind).assetTypeKey;
}

// Sets the slot uid under the one key of the kind; the other three stay unset.
template <typename Kind>
void setSourceSlot(schema::GComposableAssetTypeInputBuilder& asset, Kind kind, const std::string& slotUid)
{
    switch (static_cast<std::size_t>(kind)) {
    case 0:
        asset.blend_src_upload_slot_uid(slotUid);
        break;
    case 1:
        asset.gltf_src_upload_slot_uid(slotUid);
        break;
    case 2:
        asset.usdz_src_upload_slot_uid(slotUid);
        break;
    default:
        asset.blend_zip_upload_slot_uid(slotUid);
        break;
    }
}

} // namespace qh::upload

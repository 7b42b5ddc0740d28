/*
 * Ties the keys of the service's JSON to the members of the build-status types, and gives the
 * tagged statuses their discriminator key and case names. The structs that carry fields get a
 * table pairing a key with a member pointer; a union gets one row per case and the index of a
 * fallback row. The macros near the end take these tables and supply the JSON and text functions
 * that the header declares. One handwritten function returns the archive chain that two of the
 * scene statuses have in common.
 */
#include "model/blend_scene_status.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<ComposableAssetPerformanceStats> {
    static constexpr std::string_view name = "ComposableAssetPerformanceStats";
    // The keys keep the service's mixed-case units, so "ram_usage_MiB" must not be normalised to
    // lower case: JSON keys are matched by exact spelling.
    static constexpr auto fields =
        std::make_tuple(field("ram_usage_MiB", &ComposableAssetPerformanceStats::ramUsageMiB),
                        field("vram_usage_MiB", &ComposableAssetPerformanceStats::vramUsageMiB),
                        field("total_render_time_s", &ComposableAssetPerformanceStats::totalRenderTimeS));
};

template<>
struct RecordInfo<BlendDelta> {
    static constexpr std::string_view name = "BlendDelta";
    // Download URLs carry the kUrl mark in this and the other tables, while checksums and expiry
    // times are plain fields.
    static constexpr auto fields = std::make_tuple(field("delta_checksum", &BlendDelta::deltaChecksum),
                                                   field("delta_download_url", &BlendDelta::deltaDownloadUrl, kUrl),
                                                   field("delta_download_expire", &BlendDelta::deltaDownloadExpire));
};

template<>
struct RecordInfo<AssetAnimation> {
    static constexpr std::string_view name = "AssetAnimation";
    static constexpr auto fields =
        std::make_tuple(field("key", &AssetAnimation::key), field("frame_count", &AssetAnimation::frameCount));
};

template<>
struct RecordInfo<GltfVariant> {
    static constexpr std::string_view name = "GltfVariant";
    static constexpr auto fields =
        std::make_tuple(field("variant_checksum", &GltfVariant::variantChecksum),
                        field("variant_download_url", &GltfVariant::variantDownloadUrl, kUrl),
                        field("variant_download_expire", &GltfVariant::variantDownloadExpire));
};

template<>
struct RecordInfo<BlendGenStats> {
    static constexpr std::string_view name = "BlendGenStats";
    static constexpr auto fields =
        std::make_tuple(field("vertices", &BlendGenStats::vertices), field("faces", &BlendGenStats::faces),
                        field("triangles", &BlendGenStats::triangles), field("objects", &BlendGenStats::objects),
                        field("memory_in_MiB", &BlendGenStats::memoryInMiB));
};

template<>
struct RecordInfo<BlendSceneStatusTesting> {
    // The member pointers name the base BlendSceneArchiveChain, so the same five entries also fit
    // BlendSceneStatusReady, whose table reuses them.
    static constexpr auto fields =
        std::make_tuple(field("blend_src_checksum", &BlendSceneArchiveChain::blendSrcChecksum),
                        field("blend_src_download_url", &BlendSceneArchiveChain::blendSrcDownloadUrl, kUrl),
                        field("blend_src_download_expire", &BlendSceneArchiveChain::blendSrcDownloadExpire),
                        field("blend_deltas", &BlendSceneArchiveChain::blendDeltas),
                        field("blend_final_checksum", &BlendSceneArchiveChain::blendFinalChecksum));
};

template<>
struct RecordInfo<BlendSceneStatusReady> {
    // Appends one entry to the five of the testing table, giving six, with the chain first. A key
    // added to the testing table therefore reaches `ready` too. The testing specialisation has to
    // stand above this one, because its `fields` value is read here at compile time.
    static constexpr auto fields = std::tuple_cat(
        RecordInfo<BlendSceneStatusTesting>::fields,
        std::make_tuple(field("scene_performance_stats", &BlendSceneStatusReady::scenePerformanceStats)));
};

template<>
struct UnionInfo<BlendSceneStatus> {
    static constexpr std::string_view name = "BlendSceneStatus";
    static constexpr std::string_view key = "status_type";
    // A zero-based position in `cases`: rows 0 to 2 are the known states and row 3 is "unknown".
    // Inserting a row before the last one means raising this index and the array size together.
    static constexpr std::size_t fallback = 3;
    // Rows follow the order of the alternatives in the TaggedUnion base, so a new state takes the
    // same position in both lists.
    static constexpr std::array<CaseName, 4> cases{{
        {"generating", "GeneratingBlendSceneStatus"},
        {"testing", "TestingBlendSceneStatus"},
        {"ready", "ReadyBlendSceneStatus"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<ProxyStatusReady> {
    static constexpr auto fields =
        std::make_tuple(field("gltf_proxy_checksum", &ProxyStatusReady::gltfProxyChecksum),
                        field("gltf_proxy_download_url", &ProxyStatusReady::gltfProxyDownloadUrl, kUrl),
                        field("gltf_proxy_download_expire", &ProxyStatusReady::gltfProxyDownloadExpire),
                        field("animations", &ProxyStatusReady::animations),
                        field("viewer_variant", &ProxyStatusReady::viewerVariant));
};

template<>
struct UnionInfo<ProxyStatus> {
    static constexpr std::string_view name = "ProxyStatus";
    static constexpr std::string_view key = "status_type";
    // One less than for the scene status, since the proxy has no testing state: generatingVariants
    // is 0, ready 1 and unknown 2.
    static constexpr std::size_t fallback = 2;
    static constexpr std::array<CaseName, 3> cases{{
        {"generatingVariants", "GeneratingVariantsProxyStatus"},
        {"ready", "ReadyProxyStatus"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<BlendGenStatusReady> {
    // Both statistics entries are nested records with tables of their own above, so their keys are
    // listed there and not here.
    static constexpr auto fields =
        std::make_tuple(field("blend_gen_stats", &BlendGenStatusReady::blendGenStats),
                        field("asset_performance_stats", &BlendGenStatusReady::assetPerformanceStats),
                        field("audio_exists", &BlendGenStatusReady::audioExists));
};

template<>
struct UnionInfo<BlendGenStatus> {
    static constexpr std::string_view name = "BlendGenStatus";
    static constexpr std::string_view key = "status_type";
    static constexpr std::size_t fallback = 2;
    static constexpr std::array<CaseName, 3> cases{{
        {"generatingBlendGen", "GeneratingBlendGenStatus"},
        {"ready", "ReadyBlendGenStatus"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

// These expand outside `detail` because they define members of types in qh::model. They come after
// the tables since a template specialisation must be declared before the first use that would
// instantiate it. The payload structs of the unions are not listed: they declare no JSON functions
// of their own.
QH_MODEL_RECORD_JSON(ComposableAssetPerformanceStats)
QH_MODEL_RECORD_JSON(BlendDelta)
QH_MODEL_RECORD_JSON(AssetAnimation)
QH_MODEL_RECORD_JSON(GltfVariant)
QH_MODEL_RECORD_JSON(BlendGenStats)
QH_MODEL_UNION_JSON(BlendSceneStatus)
QH_MODEL_UNION_JSON(ProxyStatus)
QH_MODEL_UNION_JSON(BlendGenStatus)

const BlendSceneArchiveChain* BlendSceneStatus::archiveChain() const
{
    // The derived pointer converts to its base on return, so callers see the chain without
    // learning which case held it. It points at the payload and is no copy.
    if (const auto* testing = get<BlendSceneStatusTesting>()) {
        return testing;
    }
    // Doubles as the empty answer: for generating and unknown this lookup yields null too, and a
    // null derived pointer stays null when converted to the base.
    return get<BlendSceneStatusReady>();
}

} // namespace qh::model

/*
 * Describes the render types to the shared JSON templates and works out how many frames a render
 * covers. The "render_type_key" text picks the alternative, whose own field list then supplies the
 * frame numbers.
 */
#include "model/render_type.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<RenderTypeThumbnail> {
    // Thumbnail, still and test all use "frame_index", so only "render_type_key" tells them apart.
    static constexpr auto fields = std::make_tuple(field("frame_index", &RenderTypeThumbnail::frameIndex));
};
template<>
struct RecordInfo<RenderTypeStill> {
    static constexpr auto fields = std::make_tuple(field("frame_index", &RenderTypeStill::frameIndex));
};
template<>
struct RecordInfo<RenderTypeVideo> {
    static constexpr auto fields = std::make_tuple(field("frame_start", &RenderTypeVideo::frameStart),
                                                   field("frame_end", &RenderTypeVideo::frameEnd));
};
template<>
struct RecordInfo<RenderTypeTest> {
    static constexpr auto fields = std::make_tuple(field("frame_index", &RenderTypeTest::frameIndex));
};

template<>
struct UnionInfo<RenderType> {
    static constexpr std::string_view name = "RenderType";
    static constexpr std::string_view key = "render_type_key";
    static constexpr std::size_t fallback = 4;
    // Rows stand in the order of the union's alternatives, with unknown at the fallback index 4.
    static constexpr std::array<CaseName, 5> cases{{
        {"thumbnail", "ThumbnailRenderType"},
        {"still", "StillRenderType"},
        {"video", "VideoRenderType"},
        {"test", "TestRenderType"},
        {"unknown", "unknown"},
    }};
};

} // namespace detail

QH_MODEL_UNION_JSON(RenderType)

std::int64_t RenderType::frameCount() const
{
    const auto* video = get<RenderTypeVideo>();
    // The 1 is added because both ends are rendered: frames 10 to 19 give 10, and 5 to 5 gives 1.
    // It relies on frameEnd not lying before frameStart.
    return video != nullptr ? video->frameEnd - video->frameStart + 1 : 1;
}

} // namespace qh::model

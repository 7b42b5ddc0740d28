#pragma once
// What a cloud render produces and which frames of its take it covers.

#include "model/json_fwd.h"
#include "model/record_hash.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::model {

struct RenderTypeThumbnail {
    std::int64_t frameIndex = 0;
    bool operator==(const RenderTypeThumbnail&) const = default;
};
struct RenderTypeStill {
    std::int64_t frameIndex = 0;
    bool operator==(const RenderTypeStill&) const = default;
};
// Both ends inclusive.
struct RenderTypeVideo {
    std::int64_t frameStart = 0;
    std::int64_t frameEnd = 0;
    bool operator==(const RenderTypeVideo&) const = default;
};
struct RenderTypeTest {
    std::int64_t frameIndex = 0;
    bool operator==(const RenderTypeTest&) const = default;
};
struct RenderTypeUnknown {
    bool operator==(const RenderTypeUnknown&) const = default;
};

// Keyed by "render_type_key".
struct RenderType
    : TaggedUnion<RenderType, RenderTypeThumbnail, RenderTypeStill, RenderTypeVideo, RenderTypeTest, RenderTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static RenderType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;

    // frameEnd - frameStart + 1 for a video, one frame for every other type.
    std::int64_t frameCount() const;
};

} // namespace qh::model

QH_MODEL_TEXT_HASH(RenderType)

#pragma once
// Universal tags: weighted key-value pairs on a composable and its feed row.

#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qh::model {

struct TagSynced {
    std::string uid;
    std::string key;
    std::string value;
    std::int64_t weight = 0;
    bool operator==(const TagSynced&) const = default;
};

// A tag that carries its own id and may still lack uid, key and value
// (missing ones read as empty, a missing weight as 0).
struct TagFreshTag {
    std::string id;
    std::string uid;
    std::string key;
    std::string value;
    std::int64_t weight = 0;
    bool operator==(const TagFreshTag&) const = default;
};

// Keyed by "runtimeType". There is no unknown case: anything but "freshTag"
// reads as `synced`, which keeps the text (or "synced" when there was none).
struct Tag : TaggedUnion<Tag, TagSynced, TagFreshTag> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    static Tag fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

// The asset tag of a feed row; written only (it is built from GraphQL rows).
struct TagPeekSynced {
    std::string uid;
    std::string value;
    std::string key;
    std::int64_t weight = 0;
    bool operator==(const TagPeekSynced&) const = default;
};

struct TagPeek : TaggedUnion<TagPeek, TagPeekSynced> {
    using TaggedUnion::TaggedUnion;
    static std::string_view defaultWire(std::size_t caseIndex);
    // An asset tag of a GraphQL feed row (the TagPeek fragment): always `synced`.
    static TagPeek fromGql(const Json& tag);
    Json toJson() const;
    std::string toString() const;
};

} // namespace qh::model

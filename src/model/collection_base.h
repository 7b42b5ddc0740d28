/*
 * Describes a collection as a small record holding two tagged unions, one for what kind it is and
 * one for its visibility or deletion. The kind decides which extra data exists: a pack has texts
 * and a banner, a store carousel has an ordering and a name, and the others are empty types.
 * Reading a CollectionBase therefore reads both unions with it, and comparing two of them compares
 * the chosen cases as well.
 */
#pragma once
// The collections a composable belongs to.

#include "core/date_time.h"
#include "model/iso_date_time.h"
#include "model/json_fwd.h"
#include "model/tagged_union.h"

#include <string>
#include <string_view>
#include <vector>

namespace qh::model {

// An empty type: the case itself is the whole information.
struct CollectionTypeDefaultC {
    bool operator==(const CollectionTypeDefaultC&) const = default;
};
struct CollectionTypeFavourite {
    bool operator==(const CollectionTypeFavourite&) const = default;
};
struct CollectionTypePack {
    std::string name;
    std::string description;
    std::string bannerImageDownloadUrl;
    IsoDateTime bannerImageDownloadExpire; // general ISO 8601 rules, not the service timestamp rule
    bool operator==(const CollectionTypePack&) const = default;
};
struct CollectionTypeSingleAsset {
    bool operator==(const CollectionTypeSingleAsset&) const = default;
};
struct CollectionTypeStoreCarousel {
    // A vector and not a set: sequence and duplicates are kept, and both count in the comparison.
    std::vector<std::string> order;
    std::string name;
    bool operator==(const CollectionTypeStoreCarousel&) const = default;
};
struct CollectionTypeUnknown {
    bool operator==(const CollectionTypeUnknown&) const = default;
};

// Keyed by "__typename", whose values are the lower-camel case names.
struct CollectionType
    : TaggedUnion<CollectionType, CollectionTypeDefaultC, CollectionTypeFavourite, CollectionTypePack,
                  CollectionTypeSingleAsset, CollectionTypeStoreCarousel, CollectionTypeUnknown> {
    using TaggedUnion::TaggedUnion;
    // Positions run from 0 for defaultC to 5 for unknown, in the order of the template arguments
    // above.
    static std::string_view defaultWire(std::size_t caseIndex);
    static CollectionType fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct CollectionStatusPrivate {
    bool operator==(const CollectionStatusPrivate&) const = default;
};
struct CollectionStatusPublic {
    bool operator==(const CollectionStatusPublic&) const = default;
};
struct CollectionStatusDeleted {
    bool operator==(const CollectionStatusDeleted&) const = default;
};
struct CollectionStatusUnknown {
    bool operator==(const CollectionStatusUnknown&) const = default;
};

// Keyed by "__typename".
struct CollectionStatus : TaggedUnion<CollectionStatus, CollectionStatusPrivate, CollectionStatusPublic,
                                      CollectionStatusDeleted, CollectionStatusUnknown> {
    using TaggedUnion::TaggedUnion;
    // Positions are 0 private, 1 public, 2 deleted and 3 unknown.
    static std::string_view defaultWire(std::size_t caseIndex);
    static CollectionStatus fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
};

struct CollectionBase {
    std::string uid;
    // Both times are core::Instant, unlike the banner expiry of a pack, so the two kinds of time
    // field are not interchangeable.
    core::Instant createdAt{};
    core::Instant updatedAt{};
    CollectionType collectionType;
    CollectionStatus collectionStatus;

    static CollectionBase fromJson(const Json& j);
    Json toJson() const;
    std::string toString() const;
    bool operator==(const CollectionBase&) const = default;
};

} // namespace qh::model

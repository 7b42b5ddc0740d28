/*
 * Supplies the JSON keys and case names for a collection, its type and its status. The collection
 * table refers to the two unions as nested fields, and the unions in turn select a payload by
 * "__typename". Just two of the collection types, pack and storeCarousel, have fields and hence
 * tables; the macros at the end build the public functions from all of this.
 */
#include "model/collection_base.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<CollectionTypePack> {
    static constexpr auto fields =
        std::make_tuple(field("name", &CollectionTypePack::name), field("description", &CollectionTypePack::description),
                        field("banner_image_download_url", &CollectionTypePack::bannerImageDownloadUrl, kUrl),
                        field("banner_image_download_expire", &CollectionTypePack::bannerImageDownloadExpire));
};
template<>
struct RecordInfo<CollectionTypeStoreCarousel> {
    // "order" is a list of strings, while "name" is a single one.
    static constexpr auto fields = std::make_tuple(field("order", &CollectionTypeStoreCarousel::order),
                                                   field("name", &CollectionTypeStoreCarousel::name));
};

template<>
struct UnionInfo<CollectionType> {
    static constexpr std::string_view name = "CollectionType";
    // The status union below uses the same key without a clash, because the two sit in separate
    // objects, under "collection_type" and "collection_status".
    static constexpr std::string_view key = "__typename";
    static constexpr std::size_t fallback = 5;
    // Both columns agree in every row here, unlike in the status table. The six rows match the
    // alternatives of the union by position, with "unknown" at the fallback index 5.
    static constexpr std::array<CaseName, 6> cases{{
        {"defaultC", "defaultC"},
        {"favourite", "favourite"},
        {"pack", "pack"},
        {"singleAsset", "singleAsset"},
        {"storeCarousel", "storeCarousel"},
        {"unknown", "unknown"},
    }};
};

template<>
struct UnionInfo<CollectionStatus> {
    static constexpr std::string_view name = "CollectionStatus";
    static constexpr std::string_view key = "__typename";
    static constexpr std::size_t fallback = 3;
    static constexpr std::array<CaseName, 4> cases{{
        {"private", "PrivateCollectionStatus"},
        {"public", "PublicCollectionStatus"},
        {"deleted", "DeletedCollectionStatus"},
        {"unknown", "unknown"},
    }};
};

template<>
struct RecordInfo<CollectionBase> {
    static constexpr std::string_view name = "CollectionBase";
    static constexpr auto fields =
        std::make_tuple(field("uid", &CollectionBase::uid), field("created_at", &CollectionBase::createdAt),
                        field("updated_at", &CollectionBase::updatedAt),
                        field("collection_type", &CollectionBase::collectionType),
                        field("collection_status", &CollectionBase::collectionStatus));
};

} // namespace detail

QH_MODEL_UNION_JSON(CollectionType)
QH_MODEL_UNION_JSON(CollectionStatus)
QH_MODEL_RECORD_JSON(CollectionBase)

} // namespace qh::model

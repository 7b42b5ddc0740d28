/*
 * Ties the two tag unions to their JSON form through constant tables. Tag travels both ways and
 * gets its conversions from the macro, while TagPeek is built from a GraphQL row and then written,
 * so its few functions are spelled out by hand. Neither union has an unknown case, which makes
 * case 0, synced, the fallback of both.
 */
#include "model/tag.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<TagSynced> {
    static constexpr auto fields =
        std::make_tuple(field("uid", &TagSynced::uid), field("key", &TagSynced::key),
                        field("value", &TagSynced::value), field("weight", &TagSynced::weight));
};
template<>
struct RecordInfo<TagFreshTag> {
    // The four fields marked kLenient are the ones a fresh tag may lack; id is not marked.
    static constexpr auto fields =
        std::make_tuple(field("id", &TagFreshTag::id), field("uid", &TagFreshTag::uid, kLenient),
                        field("key", &TagFreshTag::key, kLenient), field("value", &TagFreshTag::value, kLenient),
                        field("weight", &TagFreshTag::weight, kLenient));
};

template<>
struct UnionInfo<Tag> {
    static constexpr std::string_view name = "Tag";
    static constexpr std::string_view key = "runtimeType";
    // With "other" as runtimeType the tag becomes synced and still writes "other" back.
    static constexpr std::size_t fallback = 0;
    static constexpr std::array<CaseName, 2> cases{{
        {"synced", "synced"},
        {"freshTag", "freshTag"},
    }};
};

template<>
struct RecordInfo<TagPeekSynced> {
    static constexpr auto fields =
        std::make_tuple(field("uid", &TagPeekSynced::uid), field("value", &TagPeekSynced::value),
                        field("key", &TagPeekSynced::key), field("weight", &TagPeekSynced::weight));
};

template<>
struct UnionInfo<TagPeek> {
    static constexpr std::string_view name = "TagPeek";
    static constexpr std::string_view key = "runtimeType";
    static constexpr std::size_t fallback = 0;
    static constexpr std::array<CaseName, 1> cases{{{"synced", "synced"}}};
};

} // namespace detail

QH_MODEL_UNION_JSON(Tag)

std::string_view TagPeek::defaultWire(std::size_t i) { return detail::unionDefaultWire<TagPeek>(i); }
Json TagPeek::toJson() const { return detail::writeUnion(*this); }

TagPeek TagPeek::fromGql(const Json& tag)
{
    // The values go in by position, in the order uid, value, key, weight of TagPeekSynced.
    // TagSynced has key before value, and as both are strings the compiler would not notice a
    // swap. A missing key or a value of the wrong type throws.
    return TagPeek(TagPeekSynced{tag.at("uid").get<std::string>(), tag.at("value").get<std::string>(),
        tag.at("key").get<std::string>(), tag.at("weight").get<std::int64_t>()});
}
std::string TagPeek::toString() const { return detail::unionText(*this); }

} // namespace qh::model

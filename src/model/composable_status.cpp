/*
 * Turns composable licences and publication statuses into JSON and back by means of compile-time
 * tables, with the public functions as one-line calls into shared templates that look those tables
 * up. A published status contains a licence, so converting one goes through the status table, then
 * the field table of the published case, then the licence table. The licence wire texts stand in
 * two tables, one for the full licence union and one for the plain enum, and have to be kept equal
 * by hand. The tables come before the functions because a specialisation must be declared before
 * its first use.
 */
#include "model/composable_status.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<ComposableLicenseCcby> {
    static constexpr auto fields =
        std::make_tuple(field("original_creator_name", &ComposableLicenseCcby::originalCreatorName),
                        field("original_asset_url", &ComposableLicenseCcby::originalAssetUrl, kUrl));
};
template<>
struct RecordInfo<ComposableLicenseAftermarketCCBY4> {
    static constexpr auto fields =
        std::make_tuple(field("original_creator_name", &ComposableLicenseAftermarketCCBY4::originalCreatorName),
                        field("original_asset_url", &ComposableLicenseAftermarketCCBY4::originalAssetUrl, kUrl));
};

// Rows follow the order of the alternatives in ComposableLicense's TaggedUnion list: row 8 is
// "aftermarketCCBY4" and ComposableLicenseAftermarketCCBY4 is the ninth type. A new licence goes
// in at the same position in both.
template<>
struct UnionInfo<ComposableLicense> {
    static constexpr std::string_view name = "ComposableLicense";
    static constexpr std::string_view key = "license_type";
    // Zero-based index of the "unknown" row. A case inserted before that row moves it, so this
    // number and the array size change together.
    static constexpr std::size_t fallback = 9;
    // The second text is the wire value and cannot be derived from the first: ccby travels as
    // "CCBY4", and aftermarket gains a capital M.
    static constexpr std::array<CaseName, 10> cases{{
        {"ccby", "CCBY4"},
        {"cc0", "CC0"},
        {"quorvelCommercial", "QuorvelCommercial"},
        {"quorvelOpen", "QuorvelOpen"},
        {"editorial", "Editorial"},
        {"aftermarket", "AfterMarket"},
        {"aftermarketOpen", "AfterMarketOpen"},
        {"aftermarketCC0", "AfterMarketCC0"},
        {"aftermarketCCBY4", "AfterMarketCCBY4"},
        {"unknown", "unknown"},
    }};
};

// The published case alone needs a field table among the statuses, since the others have no
// members. Its one field is itself a union with a key of its own, "license_type".
template<>
struct RecordInfo<ComposableStatusPublished> {
    static constexpr auto fields = std::make_tuple(field("license", &ComposableStatusPublished::license));
};

template<>
struct UnionInfo<ComposableStatus> {
    static constexpr std::string_view name = "ComposableStatus";
    static constexpr std::string_view key = "status_type";
    // Points at the sixth row, "unknown", which matches ComposableStatusUnknown as the last
    // alternative in the header.
    static constexpr std::size_t fallback = 5;
    static constexpr std::array<CaseName, 6> cases{{
        {"published", "PublishedComposableStatus"},
        {"private", "PrivateComposableStatus"},
        {"deleted", "DeletedComposableStatus"},
        {"draft", "DraftComposableStatus"},
        {"pendingDelete", "PendingDeleteComposableStatus"},
        {"unknown", "unknown"},
    }};
};

// Here each row names its enumerator and the fallback is an enumerator, not an index as in the
// union tables.
template<>
struct EnumInfo<ComposableLicenseType> {
    static constexpr std::string_view name = "ComposableLicenseType";
    static constexpr ComposableLicenseType fallback = ComposableLicenseType::unknown;
    static constexpr std::array<EnumCase<ComposableLicenseType>, 10> cases{{
        {ComposableLicenseType::ccby, "ccby", "CCBY4"},
        {ComposableLicenseType::cc0, "cc0", "CC0"},
        {ComposableLicenseType::quorvelCommercial, "quorvelCommercial", "QuorvelCommercial"},
        {ComposableLicenseType::quorvelOpen, "quorvelOpen", "QuorvelOpen"},
        {ComposableLicenseType::editorial, "editorial", "Editorial"},
        {ComposableLicenseType::aftermarket, "aftermarket", "AfterMarket"},
        {ComposableLicenseType::aftermarketOpen, "aftermarketOpen", "AfterMarketOpen"},
        {ComposableLicenseType::aftermarketCC0, "aftermarketCC0", "AfterMarketCC0"},
        {ComposableLicenseType::aftermarketCCBY4, "aftermarketCCBY4", "AfterMarketCCBY4"},
        {ComposableLicenseType::unknown, "unknown", "unknown"},
    }};
};

} // namespace detail

std::string_view ComposableLicense::defaultWire(std::size_t i) { return detail::unionDefaultWire<ComposableLicense>(i); }
ComposableLicense ComposableLicense::fromJson(const Json& j) { return detail::readUnion<ComposableLicense>(j); }
Json ComposableLicense::toJson() const { return detail::writeUnion(*this); }
std::string ComposableLicense::toString() const { return detail::unionText(*this); }

std::string_view ComposableStatus::defaultWire(std::size_t i) { return detail::unionDefaultWire<ComposableStatus>(i); }
ComposableStatus ComposableStatus::fromJson(const Json& j) { return detail::readUnion<ComposableStatus>(j); }
Json ComposableStatus::toJson() const { return detail::writeUnion(*this); }
std::string ComposableStatus::toString() const { return detail::unionText(*this); }

ComposableLicenseType composableLicenseTypeFromJsonString(std::string_view text)
{
    return detail::enumFromWire<ComposableLicenseType>(text);
}
// Prints the local name and not the wire text, so the result cannot be read back by
// composableLicenseTypeFromJsonString.
std::string toString(ComposableLicenseType type) { return detail::enumText(type); }

} // namespace qh::model

/*
 * Turns rows of a query result into compact composable records, and gives these records their text
 * form. ComposablePeek::fromGql is the way in: it reads the required keys directly, sends nullable
 * ones through the optional helpers, and hands nested versions and tags to their own fromGql. This
 * reading is written by hand and does not use the field tables, which serve the text output and
 * the JSON of the version records. A key that changes thus has to be changed in both places.
 */
#include "model/composable_peek.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<ComposableVersionPeek> {
    static constexpr std::string_view name = "ComposableVersionPeek";
    static constexpr auto fields =
        std::make_tuple(field("id", &ComposableVersionPeek::id), field("updated_at", &ComposableVersionPeek::updatedAt));
};

// Only the text form is derived from this table: the row has no JSON form.
template<>
struct RecordInfo<ComposablePeek> {
    static constexpr std::string_view name = "ComposablePeek";
    // The keys match those read in fromGql below. A member missing here would still be read from
    // the row but would not show in toString.
    static constexpr auto fields = std::make_tuple(
        field("id", &ComposablePeek::id), field("uid", &ComposablePeek::uid),
        field("updated_at", &ComposablePeek::updatedAt), field("created_at", &ComposablePeek::createdAt),
        field("name", &ComposablePeek::name), field("asset_tags", &ComposablePeek::assetTags),
        field("current_composable_version_id", &ComposablePeek::currentComposableVersionId),
        field("updating_composable_version_id", &ComposablePeek::updatingComposableVersionId),
        field("reprocessing_composable_version_id", &ComposablePeek::reprocessingComposableVersionId),
        field("current_composable_version", &ComposablePeek::currentComposableVersion),
        field("updating_composable_version", &ComposablePeek::updatingComposableVersion),
        field("reprocessing_composable_version", &ComposablePeek::reprocessingComposableVersion),
        field("take_count", &ComposablePeek::takeCount),
        field("completed_take_count", &ComposablePeek::completedTakeCount),
        field("in_default_collection", &ComposablePeek::inDefaultCollection),
        field("in_favourites_collection", &ComposablePeek::inFavouritesCollection),
        field("reality_bridge", &ComposablePeek::realityBridge),
        field("thumbnail_download_url", &ComposablePeek::thumbnailDownloadUrl, kUrl),
        field("background_hex", &ComposablePeek::backgroundHex), field("has_audio", &ComposablePeek::hasAudio),
        field("has_animations", &ComposablePeek::hasAnimations), field("license_type", &ComposablePeek::licenseType),
        field("editing_enabled", &ComposablePeek::editingEnabled), field("owner_uid", &ComposablePeek::ownerUid));
};

template<>
struct RecordInfo<ComposableVersionPeekV2> {
    static constexpr std::string_view name = "ComposableVersionPeekV2";
    static constexpr auto fields = std::make_tuple(
        field("id", &ComposableVersionPeekV2::id), field("uid", &ComposableVersionPeekV2::uid),
        field("updated_at", &ComposableVersionPeekV2::updatedAt),
        field("created_at", &ComposableVersionPeekV2::createdAt),
        field("content_version", &ComposableVersionPeekV2::contentVersion),
        field("status", &ComposableVersionPeekV2::status));
};

} // namespace detail

// Written out by hand instead of through the record macro, as this type is read from query rows by
// fromGql.
Json ComposableVersionPeek::toJson() const { return detail::writeRecord(*this); }
std::string ComposableVersionPeek::toString() const { return detail::recordText(*this); }

// Gathers the versions that are present, in the fixed order current, updating, reprocessing, so
// the result has zero to three entries. With current 7 and reprocessing 9 it is {7, 9}. Equal
// versions are not merged.
std::vector<ComposableVersionPeek> ComposablePeek::versionPeeks() const
{
    std::vector<ComposableVersionPeek> peeks;
    // Loops over pointers to the three optionals to avoid copying them; `*peek` is the optional
    // and `**peek` the version inside.
    for (const auto* peek : {&currentComposableVersion, &updatingComposableVersion, &reprocessingComposableVersion}) {
        if (*peek) {
            peeks.push_back(**peek);
        }
    }
    return peeks;
}

std::string ComposablePeek::toString() const { return detail::recordText(*this); }

QH_MODEL_RECORD_JSON(ComposableVersionPeekV2)

namespace {

std::optional<std::int64_t> optionalInt(const Json& row, const char* key)
{
    auto it = row.find(key);
    // A missing key and an explicit null both mean "no value". A present value of the wrong type
    // is no absence: the get below throws.
    if (it == row.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

std::optional<std::string> optionalText(const Json& row, const char* key)
{
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::optional<ComposableVersionPeek> optionalVersion(const Json& row, const char* key)
{
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) {
        return std::nullopt;
    }
    // Only the version object as a whole is optional. Once it is there, its id and update time are
    // required, and an incomplete one throws instead of reading as empty.
    return ComposableVersionPeek::fromGql(*it);
}

} // namespace

ComposableVersionPeek ComposableVersionPeek::fromGql(const Json& row)
{
    return ComposableVersionPeek{row.at("id").get<std::int64_t>(),
        core::DateTimeHelpers::parse(row.at("updated_at").get<std::string>())};
}

// Throws at the first required key that is missing or has the wrong type. The record is built in a
// local, so the caller gets a full row or none.
ComposablePeek ComposablePeek::fromGql(const Json& row)
{
    ComposablePeek p;
    p.id = row.at("id").get<std::int64_t>();
    p.uid = row.at("uid").get<std::string>();
    p.updatedAt = core::DateTimeHelpers::parse(row.at("updated_at").get<std::string>());
    p.createdAt = core::DateTimeHelpers::parse(row.at("created_at").get<std::string>());
    p.name = row.at("name").get<std::string>();
    // Tolerant on purpose of its shape: absent, null or non-array tags leave the list empty.
    // Elements of a real array keep their order and go through TagPeek::fromGql.
    if (auto tags = row.find("asset_tags"); tags != row.end() && tags->is_array()) {
        for (const auto& tag : *tags) {
            p.assetTags.push_back(TagPeek::fromGql(tag));
        }
    }
    // The current version's id is required, while the version object read below may be absent, so
    // an id does not imply that currentComposableVersion is set.
    p.currentComposableVersionId = row.at("current_composable_version_id").get<std::int64_t>();
    p.updatingComposableVersionId = optionalInt(row, "updating_composable_version_id");
    p.reprocessingComposableVersionId = optionalInt(row, "reprocessing_composable_version_id");
    p.currentComposableVersion = optionalVersion(row, "current_composable_version");
    p.updatingComposableVersion = optionalVersion(row, "updating_composable_version");
    p.reprocessingComposableVersion = optionalVersion(row, "reprocessing_composable_version");
    p.takeCount = row.at("take_count").get<std::int64_t>();
    p.completedTakeCount = row.at("completed_take_count").get<std::int64_t>();
    p.inDefaultCollection = row.at("in_default_collection").get<bool>();
    p.inFavouritesCollection = row.at("in_favourites_collection").get<bool>();
    p.realityBridge = row.at("reality_bridge").get<bool>();
    p.thumbnailDownloadUrl = optionalText(row, "thumbnail_download_url");
    p.backgroundHex = optionalText(row, "background_hex");
    p.hasAudio = row.at("has_audio").get<bool>();
    p.hasAnimations = row.at("has_animations").get<bool>();
    // The licence is converted only when the row has text for it; otherwise licenseType keeps its
    // initial value.
    if (auto licence = optionalText(row, "license_type")) {
        p.licenseType = composableLicenseTypeFromJsonString(*licence);
    }
    p.editingEnabled = row.at("editing_enabled").get<bool>();
    p.ownerUid = row.at("owner_uid").get<std::string>();
    return p;
}

} // namespace qh::model

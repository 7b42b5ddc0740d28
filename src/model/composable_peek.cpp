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

Json ComposableVersionPeek::toJson() const { return detail::writeRecord(*this); }
std::string ComposableVersionPeek::toString() const { return detail::recordText(*this); }

std::vector<ComposableVersionPeek> ComposablePeek::versionPeeks() const
{
    std::vector<ComposableVersionPeek> peeks;
    for (const auto* peek : {&currentComposableVersion, &updatingComposableVersion, &reprocessingComposableVersion}) {
        if (*peek) {
            peeks.push_back(**peek);
        }
    }
    return peeks;
}

std::string ComposablePeek::toString() const { return detail::recordText(*this); }

QH_MODEL_RECORD_JSON(ComposableVersionPeekV2)

} // namespace qh::model

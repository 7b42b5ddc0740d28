/*
 * Lists the JSON keys of a composable and of its extras, from which the macros at the end produce
 * reading, writing, text output and the merged re-read used after live updates.
 */
#include "model/composable.h"

#include "model/json_fields_p.h"

namespace qh::model {
namespace detail {

template<>
struct RecordInfo<ComposablExtras> {
    static constexpr std::string_view name = "ComposablExtras";
    static constexpr auto fields = std::make_tuple(field("reality_bridge", &ComposablExtras::realityBridge));
};

template<>
struct RecordInfo<Composable> {
    static constexpr std::string_view name = "Composable";
    // A member left out of this table still takes part in the defaulted comparison, but has no key
    // that ties it to the JSON. New members therefore need an entry here as well as in the struct.
    static constexpr auto fields = std::make_tuple(
        field("id", &Composable::id), field("uid", &Composable::uid), field("name", &Composable::name),
        field("description", &Composable::description), field("status", &Composable::status),
        field("created_at", &Composable::createdAt), field("updated_at", &Composable::updatedAt),
        field("owner", &Composable::owner),
        field("current_composable_version_id", &Composable::currentComposableVersionId),
        field("updating_composable_version_id", &Composable::updatingComposableVersionId),
        field("reprocessing_composable_version_id", &Composable::reprocessingComposableVersionId),
        field("previous_composable_version_id", &Composable::previousComposableVersionId),
        field("workspace_id", &Composable::workspaceId), field("extras", &Composable::extras),
        field("tags", &Composable::tags), field("in_default_collection", &Composable::inDefaultCollection),
        field("in_favourites_collection", &Composable::inFavouritesCollection),
        field("collections", &Composable::collections), field("take_count", &Composable::takeCount),
        field("completed_take_count", &Composable::completedTakeCount),
        field("asset_render_count", &Composable::assetRenderCount),
        field("editing_enabled", &Composable::editingEnabled));
};

} // namespace detail

// Composable alone also gets the merged form. With a diff of {"take_count": 4}, for example,
// fromMerged reads takeCount from the merged object and keeps the other members of `previous`.
QH_MODEL_RECORD_JSON(ComposablExtras)
QH_MODEL_RECORD_JSON(Composable)
QH_MODEL_RECORD_MERGED(Composable)

} // namespace qh::model

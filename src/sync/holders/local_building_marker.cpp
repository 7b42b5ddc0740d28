/*
 * Stores the mark in the provider family, one member for each composable id, so callers need just
 * the container and the id.
 */
#include "sync/holders/local_building_marker.h"

namespace qh::sync {

void LocalBuildingMarker::set(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId)
{
    // Each composable has one marker, so a second call replaces the version id.
    container.read(localBuildingComposableVersionProvider, composableId)->mark(versionId);
}

void LocalBuildingMarker::clear(core::ProviderContainer& container, std::int64_t composableId)
{
    container.invalidate(localBuildingComposableVersionProvider, composableId);
}

const core::FamilyProvider<LocalBuildingMarker, std::int64_t> localBuildingComposableVersionProvider{
    "localBuildingComposableVersionProvider",
    [](core::Ref&, const std::int64_t&) { return std::make_unique<LocalBuildingMarker>(); },
    core::Lifetime::keepAlive};

} // namespace qh::sync

#pragma once
// Which version of a composable this app is building right now (a scene save
// turning into a delta upload, or a standard scene being converted), per
// composable id. Nothing means none. Clearing a marker replaces its holder
// (invalidate), so every reader sees nothing again.

#include "core/provider.h"
#include "core/state_holder.h"

#include <cstdint>
#include <optional>

namespace qh::sync {

class LocalBuildingMarker final : public core::StateHolder<std::optional<std::int64_t>> {
    Q_OBJECT
public:
    LocalBuildingMarker() : StateHolder(std::nullopt) {}

    void mark(std::int64_t versionId) { setState(versionId); }

    // Sets the marker of `composableId` to `versionId`.
    static void set(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId);
    // Clears it: the family member is replaced by a fresh, empty one.
    static void clear(core::ProviderContainer& container, std::int64_t composableId);
};

// Never auto-disposed: a marker outlives the views that read it.
extern const core::FamilyProvider<LocalBuildingMarker, std::int64_t> localBuildingComposableVersionProvider;

} // namespace qh::sync

#pragma once
// The views of the Scenes tab that other screen folders build: the header's
// status indicators and the detail's Takes and Renders tabs.
// Each is made by one factory here, so putting the real view in place is a
// change of that factory's body only.

#include "backend/repositories/feed_requests.h"
#include "core/provider.h"

#include <cstdint>
#include <string>

class QWidget;

namespace qh::ui {

// The plugin-connections, jobs and credits indicators, in that order.
QWidget* makeSceneHeaderIndicators(core::ProviderContainer& container, QWidget* parent);

QWidget* makeSceneTakeView(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                           const backend::repositories::TakeFeedRequest& request, QWidget* parent);

QWidget* makeSceneRenderView(core::ProviderContainer& container, const std::string& composableUid,
                             std::int64_t composableId, QWidget* parent);

} // namespace qh::ui

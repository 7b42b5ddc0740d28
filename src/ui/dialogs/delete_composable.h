#pragma once
// The "Delete" of a scene's or an asset's confirmation page.

#include "core/provider.h"

#include <QCoroTask>

#include <cstdint>

namespace qh::ui {

class DialogRoute;

// Deletes the composable `id` through its holder. While `route` (the
// confirmation) is still shown, a refusal opens "Delete Error" with the
// service's text and the route closes. The card or row leaves once the
// composable's state reports the deletion, not here. The container is the
// app's and outlives the task.
QCoro::Task<void> deleteComposable(core::ProviderContainer& container, DialogRoute* route, std::int64_t id);

} // namespace qh::ui

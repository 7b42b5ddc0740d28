/*
 * Awaits a deletion and then settles the confirmation dialog, which the user may have closed in
 * the meantime.
 */
#include "ui/dialogs/delete_composable.h"

#include "backend/rest/api_exception.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/widgets/toasts.h"

#include <exception>
#include <optional>
#include <string>

namespace qh::ui {

QCoro::Task<void> deleteComposable(core::ProviderContainer& container, DialogRoute* route, std::int64_t id)
{
    // Taken before the await: route may be gone afterwards and is touched only behind this guard.
    const core::AliveGuard open = route != nullptr ? route->guard() : core::AliveGuard();
    auto holder = container.read(sync::composableStateControllerProvider, id);
    std::optional<std::string> failure;
    try {
        co_await holder->deleteComposable();
    } catch (const std::exception& e) {
        failure = backend::userTextOf(e);
    }
    if (open) {
        if (failure) {
            showErrorMessageDialog(route, QString::fromStdString(*failure), QStringLiteral("Delete Error"));
        }
        // Reached after success and refusal alike; the error dialog opens first, while route can
        // still serve as its context.
        route->close();
    }
}

} // namespace qh::ui

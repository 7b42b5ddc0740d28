#pragma once
// The context menu of a take (the takes table's rows, later the jobs
// column's take cards) and the batch delete it ends in.

#include "core/provider.h"
#include "media/take_state.h"
#include "model/take.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <set>
#include <string>

class QMenu;
class QWidget;

namespace qh::ui {

// The lines "Copy Error Details" copies for a take: "t-<uid>", then the
// failure's error, message and sanitised stack trace ("null" when missing);
// for a placeholder take "Failed to Create Take" after the id.
QString takeErrorDetailsText(const model::Take& take);

// The menu for `peek`'s take with `selected` as the selection (which already
// holds the take when it was right-clicked). With two or more takes selected
// only "Delete (<n>)" is offered. `deleteAction` runs on the confirmation
// with the confirmation page as its context. The menu is deleted on close.
QMenu* getTakeMenu(core::ProviderContainer& container, const std::set<std::string>& selected,
                   const model::TakePeek& peek, const media::TakeState& state, QWidget* context,
                   std::function<void(QWidget* dialogContext)> deleteAction);

// Deletes the takes on the service. Only after the service answered: the
// uids it reports deleted go to `onDeleted`, and "<k> Take(s) Deleted" is
// shown. A refusal or failure shows "Batch Delete Error". Either way the
// dialog of `dialogContext`, if still open, is closed.
QCoro::Task<void> batchDelete(core::ProviderContainer& container, std::vector<std::string> uids,
                              std::function<void(const std::set<std::string>&)> onDeleted, QWidget* dialogContext);

} // namespace qh::ui

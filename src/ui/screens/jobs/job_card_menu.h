#pragma once
// The menu of a cloud job card: the render menu of a loaded render for that
// render alone, the take menu of a followed take for that take alone; none
// for a card still loading.

#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/screens/jobs/job_card_rows.h"

#include <QPoint>

#include <functional>
#include <string>

class QMenu;
class QWidget;

namespace qh::ui {

// Whether the card has a menu now.
bool jobCardHasMenu(const JobsFeedRecord& record, const JobCardHolder& card);

// Opens the card's menu at a global position over `context` (where its
// dialogs and toasts show); null for a card without one. A deletion the
// service confirmed calls `deleted` with the card's row uid, while `alive`
// holds (a take's deletion is not even sent once it no longer does).
QMenu* openJobCardMenu(core::ProviderContainer& container, QWidget* context, const JobsFeedRecord& record,
                       const JobCardHolder& card, QPoint globalPos, core::AliveGuard alive,
                       std::function<void(const std::string& rowUid)> deleted);

} // namespace qh::ui

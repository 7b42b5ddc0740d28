#pragma once
// The context menu of a scene row: "Rename" (the rename dialog, then the
// rename request; a failure opens "Rename Error"), "Copy UID" and "Delete"
// (the confirmation, then the delete). Its dialogs open over the widget it
// was opened on.

#include "core/provider.h"
#include "model/composable_peek.h"

#include <QPoint>

#include <string>

class QMenu;
class QWidget;

namespace qh::ui {

// Opens the menu of the row of this uid over `parent` at a global position;
// it deletes itself once closed.
QMenu* openSceneCardMenu(QWidget& parent, QPoint globalPos, core::ProviderContainer& container, const std::string& uid,
                         const model::ComposablePeek& livePeek);

} // namespace qh::ui

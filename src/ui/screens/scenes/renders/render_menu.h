#pragma once
// The actions of a render: the entries of its context menu by status and
// type, and the batch delete behind "Delete".

#include "core/provider.h"
#include "model/render.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;
class QWidget;

namespace qh::ui {

class DialogRoute;

enum class RenderMenuAction { retry, cancel, exportRender, copyUid, copyErrorDetails, deleteRender };

struct RenderMenuEntry {
    RenderMenuAction action;
    QString text;
    // A separator follows the entry.
    bool separatorAfter = false;
};

using RendersDeleted = std::function<void(const std::set<std::string>& uids)>;

// The entries offered for the render, in their order.
std::vector<RenderMenuEntry> renderMenuEntries(const model::Render& render);

// "r-<uid>", the failure's error, message and stack trace, one per line.
QString renderErrorDetails(const model::Render& render);

// The menu of the render's entries; `context` is where its dialogs and toasts
// show (a failure toasts only while it exists). `uids` are the renders a
// delete removes; `onDeleted` gets the uids the service deleted.
QMenu* getRenderMenu(const model::Render& render, QWidget* context, core::ProviderContainer& container,
                     std::set<std::string> uids, RendersDeleted onDeleted);

// Deletes the renders on the service. The toast and the dialog's close happen
// only while the dialog is still open; a failure toasts "Batch Delete Error".
QCoro::Task<void> batchDelete(core::ProviderContainer& container, std::vector<std::string> uids,
                              RendersDeleted onDeleted, DialogRoute* dialog);

} // namespace qh::ui

#pragma once
// Copies a text id ("c-...", "t-...") to the clipboard after the user agreed
// to share it with the team.

#include <QString>

class QWidget;

namespace qh::ui {

class DialogRoute;

struct CopyUidDialog {
    // `kind`: "Scene", "Take", "Render" or "Asset", inserted unchanged.
    static DialogRoute* show(QWidget* context, const QString& text, const QString& kind);
};

} // namespace qh::ui

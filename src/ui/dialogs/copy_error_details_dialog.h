#pragma once
// Copies error details to the clipboard after the user agreed to share them
// with the team.

#include <QString>

class QWidget;

namespace qh::ui {

class DialogRoute;

struct CopyErrorDetailsDialog {
    // `kind`: "Take", "Render" or "Error", inserted unchanged.
    static DialogRoute* show(QWidget* context, const QString& text, const QString& kind);
};

} // namespace qh::ui

#pragma once
// A question with "Cancel" and "Confirm" (page 400 x 190). "Confirm" runs the
// caller's action and nothing else: the action closes the dialog when it wants.

#include "ui/dialogs/dialog_page.h"

#include <functional>

namespace qh::ui {

class DialogRoute;

class ConfirmationDialogPage : public DialogPage {
    Q_OBJECT
public:
    ConfirmationDialogPage(const QString& title, const QString& body, std::function<void()> onConfirm,
                           QWidget* parent = nullptr);
};

struct ConfirmationDialog {
    static DialogRoute* show(QWidget* context, const QString& title, const QString& body,
                             std::function<void()> onConfirm);
};

} // namespace qh::ui

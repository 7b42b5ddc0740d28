/*
 * Builds a fixed-size question page and hands it to the window's dialog host; only "Cancel" is
 * wired to close the route, while "Confirm" calls the function it was given.
 */
#include "ui/dialogs/confirmation_dialog.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/widgets/dialog_button.h"

#include <QHBoxLayout>

namespace qh::ui {

ConfirmationDialogPage::ConfirmationDialogPage(const QString& title, const QString& body,
                                               std::function<void()> onConfirm, QWidget* parent)
    : DialogPage(parent)
{
    setObjectName(QStringLiteral("ConfirmationDialogPage"));
    setFixedSize(400, 190);
    addTitle(title);
    addBody(body, 60);
    QHBoxLayout* row = addButtonRow();
    row->addWidget(new DialogCancelButton(QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
    row->addWidget(new DialogButton(QStringLiteral("Confirm"), std::move(onConfirm), this));
}

DialogRoute* ConfirmationDialog::show(QWidget* context, const QString& title, const QString& body,
                                      std::function<void()> onConfirm)
{
    // The page has no parent yet: showDialog takes it over, and deletes it before throwing when
    // the window has no host.
    return showDialog(context, new ConfirmationDialogPage(title, body, std::move(onConfirm)));
}

} // namespace qh::ui

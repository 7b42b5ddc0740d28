/*
 * Builds a fixed-size network error page with a single button and shows it over the window of the
 * given context, handing back the route so the caller can follow the dialog's end.
 */
#include "ui/dialogs/sse_reconnect_dialog.h"

#include "ui/dialogs/dialog_host.h"
#include "ui/widgets/dialog_button.h"

#include <QHBoxLayout>

namespace qh::ui {

SSEReconnectPage::SSEReconnectPage(QWidget* parent) : DialogPage(parent)
{
    setObjectName(QStringLiteral("SSEReconnectPage"));
    setFixedSize(400, 200);
    addTitle(QStringLiteral("Network Error"));
    addBody(QStringLiteral("Failed to connect to Quorvel update stream. You'll be unable to receive progress "
                           "updates.").toHtmlEscaped());
    QHBoxLayout* row = addButtonRow();
    // Confirm does nothing but close the route; it starts no reconnection itself.
    row->addWidget(new DialogButton(QStringLiteral("Confirm"), [this] { closeRoute(); }, this));
}

DialogRoute* SSEReconnectDialog::show(QWidget* context)
{
    return showDialog(context, new SSEReconnectPage);
}

} // namespace qh::ui

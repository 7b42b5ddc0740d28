/*
 * Configures a consent page with the wording for error details and shows it; the page itself does
 * the copying once the user confirms.
 */
#include "ui/dialogs/copy_error_details_dialog.h"

#include "ui/dialogs/consent_page.h"
#include "ui/dialogs/dialog_host.h"

namespace qh::ui {

DialogRoute* CopyErrorDetailsDialog::show(QWidget* context, const QString& text, const QString& kind)
{
    auto* page = new ConsentPage(QStringLiteral("Copy Error Details"), text, kind,
                                 QStringLiteral("Error Details Copied to Clipboard"));
    page->setObjectName(QStringLiteral("CopyErrorDetailsPage"));
    return showDialog(context, page);
}

} // namespace qh::ui

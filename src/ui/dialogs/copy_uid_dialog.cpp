/*
 * Configures a consent page with the wording for ids and shows it; the copying happens in the page
 * on confirmation.
 */
#include "ui/dialogs/copy_uid_dialog.h"

#include "ui/dialogs/consent_page.h"
#include "ui/dialogs/dialog_host.h"

namespace qh::ui {

DialogRoute* CopyUidDialog::show(QWidget* context, const QString& text, const QString& kind)
{
    auto* page = new ConsentPage(QStringLiteral("Copy UID"), text, kind, QStringLiteral("UID Copied to Clipboard"));
    page->setObjectName(QStringLiteral("CopyUidPage"));
    return showDialog(context, page);
}

} // namespace qh::ui

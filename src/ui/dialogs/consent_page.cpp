/*
 * Asks for consent, then copies a text and reports it with a toast. Confirming starts the dialog's
 * exit first and runs the copy as a separate task, so the two overlap and the task guards its use
 * of the page.
 */
#include "ui/dialogs/consent_page.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/clipboard.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>

QH_LOGGER("consent_page");

namespace qh::ui {

namespace {

QCoro::Task<void> copyThenToast(std::shared_ptr<Clipboard> clipboard, QString text, QWidget* page, QString toast)
{
    // Taken before the await, because the page may be destroyed while the write is pending. The
    // strings are parameters by value and stay valid regardless.
    const core::AliveGuard alive = aliveGuard(page);
    co_await clipboard->writeText(text);
    if (!alive) {
        logger.fine("consent page gone before the clipboard write ended: no toast");
        co_return;
    }
    spawnGeneralToast(page, toast);
}

} // namespace

QString ConsentPage::consentSentence(const QString& kind)
{
    return QStringLiteral("This action grants the Quorvel team access to this %1 and its associated data.").arg(kind);
}

ConsentPage::ConsentPage(const QString& title, const QString& text, const QString& kind, const QString& doneToast,
                         QWidget* parent)
    : DialogPage(parent), m_text(text), m_doneToast(doneToast)
{
    setFixedSize(400, 200);
    addTitle(title);
    // Escaped so that markup characters in kind appear as text.
    addBody(consentSentence(kind).toHtmlEscaped());
    QHBoxLayout* row = addButtonRow();
    row->addWidget(new DialogCancelButton(QStringLiteral("Cancel"), [this] { closeRoute(); }, this));
    row->addWidget(new DialogButton(QStringLiteral("Confirm"), [this] { confirm(); }, this));
}

void ConsentPage::confirm()
{
    DialogHost* host = DialogHost::of(this);
    DialogRoute* route = DialogRoute::of(this);
    // A second "Confirm" during the exit stops here, so the text is copied once. A page outside
    // any route may still confirm.
    if (!host || (route && !route->isMounted())) {
        return;
    }
    closeRoute();
    auto clipboard = host->container().read(clipboardProvider);
    spawn(copyThenToast(clipboard, m_text, this, m_doneToast), "copy to clipboard", logger);
}

} // namespace qh::ui

/*
 * Asks for confirmation and then clears one of the two stores. The page watches the storage row of
 * its kind, and both a change in that row and the start of a clear go through apply(busy()), which
 * swaps the spinner for the text and buttons or back. "Delete" leads through startClear to
 * runClear, a coroutine that can outlive the page and therefore reaches the page's route and the
 * window only through guards.
 */
#include "ui/screens/settings/storage_clear_dialog.h"

#include "backend/rest/api_exception.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/loading_indicator.h"
#include "ui/widgets/toasts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <exception>
#include <optional>

QH_LOGGER("storage_clear_dialog");

namespace qh::ui {

namespace {

constexpr int kContentWidth = 450;

// The strings are literals and the provider is a namespace-scope object, so a Texts can be copied
// and dropped without owning anything.
struct Texts {
    const char* title;
    const char* text;
    const char* busy;
    const core::Provider<StorageRowPort>* row;
};

Texts textsOf(StorageKind kind)
{
    if (kind == StorageKind::network) {
        return {"Delete Network Cache",
                "This cache contains data used to speed up the loading of feeds.",
                "Clearing Network Cache...",
                &networkStorageRowProvider};
    }
    return {"Delete Dependency Cache",
            "This cache contains files used to open scenes in Blender.",
            "Clearing Dependencies Cache...",
            &depsStorageRowProvider};
}

// Runs one clear. The page may go meanwhile (a click beside it); the row is
// held until the clear has ended, and a failure still reaches the user.
QCoro::Task<void> runClear(StorageClearPage* page, std::shared_ptr<StorageRowPort> row, QWidget* window)
{
    // The guards and the route are taken before the await, while the page still exists. Afterwards
    // the route pointer may be stale, and only the guard tells whether it can be used.
    const core::AliveGuard open = routeGuard(page);
    DialogRoute* route = DialogRoute::of(page);
    const core::AliveGuard windowAlive = aliveGuard(window);
    // The error is kept for later instead of being shown in the handler, so that success and
    // failure both close the dialog first.
    std::optional<std::string> failure;
    try {
        co_await row->clearStorage();
    } catch (const std::exception& e) {
        failure = backend::userTextOf(e);
    }
    if (open) {
        route->close();
    }
    if (failure) {
        logger.warning("clearing failed: " + *failure);
        // The toast belongs to the window because the page is closed by now. If the window is gone
        // too, the log entry is all that remains.
        if (windowAlive) {
            spawnErrorToast(window, QString::fromStdString(*failure), QString::fromUtf8(kStorageClearErrorTitle));
        }
    }
}

} // namespace

StorageClearPage::StorageClearPage(core::ProviderContainer& container, StorageKind kind, QWidget* parent)
    : DialogPage(parent), m_kind(kind)
{
    const Texts texts = textsOf(kind);
    setObjectName(QStringLiteral("StorageClearPage"));
    setFixedWidth(kContentWidth + 40);
    setMinimumHeight(170);
    addTitle(QString::fromUtf8(texts.title));

    m_busyView = new QWidget(this);
    auto* busyColumn = new QVBoxLayout(m_busyView);
    busyColumn->setContentsMargins(0, 8, 0, 8);
    busyColumn->setSpacing(16);
    auto* spinner = new LoadingIndicator(m_busyView);
    busyColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* busyText = new QLabel(QString::fromUtf8(texts.busy), m_busyView);
    busyText->setAccessibleName(busyText->text());
    busyText->setFont(theme::font(theme::TextStyle::bodyMedium));
    busyText->setAlignment(Qt::AlignHCenter);
    busyColumn->addWidget(busyText, 0, Qt::AlignHCenter);
    column()->addWidget(m_busyView);

    m_text = addBody(QString::fromUtf8(texts.text).toHtmlEscaped());
    m_text->setMaximumWidth(kContentWidth);

    m_buttons = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addStretch(1);
    row->addWidget(new DialogCancelButton(
        QStringLiteral("Cancel"), [this] { closeRoute(); }, m_buttons));
    row->addWidget(new DialogButton(
        QStringLiteral("Delete"), [this] { startClear(); }, m_buttons));
    column()->addStretch(1);
    column()->addWidget(m_buttons);

    // The callback touches the busy view, the text and the buttons, so the watch is made after all
    // three. The call below it then shows the row's present state.
    m_row = container.watch(*texts.row, [this] { apply(busy()); });
    apply(busy());
}

// m_clearing is never set back, so the page stays busy from the click until it closes, whatever
// the row reports in between. A row that is not there yet also counts as busy.
bool StorageClearPage::busy() const
{
    return m_clearing || !m_row || m_row->state().busy();
}

void StorageClearPage::apply(bool isBusy)
{
    m_busyView->setVisible(isBusy);
    m_text->setVisible(!isBusy);
    m_buttons->setVisible(!isBusy);
}

void StorageClearPage::startClear()
{
    if (busy()) {
        return;
    }
    // Set before the coroutine starts, so a second call is turned away by the check above even if
    // the row does not report itself busy yet.
    m_clearing = true;
    apply(busy());
    core::spawn(runClear(this, m_row.shared(), window()), std::string("clearing: ") + textsOf(m_kind).title, logger);
}

DialogRoute* showStorageClearDialog(QWidget* context, core::ProviderContainer& container, StorageKind kind)
{
    return showDialog(context, new StorageClearPage(container, kind));
}

} // namespace qh::ui

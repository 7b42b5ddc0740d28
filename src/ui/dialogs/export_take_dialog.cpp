/*
 * Lets the user tick which capture data of a take to export, then copies the files into a chosen
 * folder. The ticks live in a holder keyed by the take's uid: a row writes to it, and the
 * subscription sets the rows from it. Confirm copies the take and the ticks into a detached task
 * that asks for the folder, runs the export, opens the folder and reports the outcome. That task
 * touches the page only while its route is open.
 */
#include "ui/dialogs/export_take_dialog.h"

#include "backend/rest/api_exception.h"
#include "core/files/path_text.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/platform/system_opener.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/toasts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <stdexcept>

QH_LOGGER("export_take_dialog");

namespace qh::ui {

using namespace model;
using Option = ExportCaptureDataOptions;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// an option is added. The empty text is for values outside the enum.
QString captureOptionLabel(Option option)
{
    switch (option) {
    case Option::backplate:
        return QStringLiteral("Backplate");
    case Option::backplateAudio:
        return QStringLiteral("Backplate Audio");
    case Option::depth:
        return QStringLiteral("Depth");
    case Option::humanDepth:
        return QStringLiteral("Human Depth");
    case Option::humanMatte:
        return QStringLiteral("Human Matte");
    case Option::frameData:
        return QStringLiteral("Frame Data");
    }
    return {};
}

// Works on a copy and replaces the state whole. As the state is a set, choosing an option twice
// leaves one entry.
void ExportTakeItemsHolder::set(Option option, bool chosen)
{
    std::set<Option> next = state();
    if (chosen) {
        next.insert(option);
    } else {
        next.erase(option);
    }
    setState(std::move(next));
}

const core::FamilyProvider<ExportTakeItemsHolder, std::string> exportTakeItemsProvider{
    "exportTakeItemsProvider",
    [](core::Ref&, const std::string&) { return std::make_unique<ExportTakeItemsHolder>(); }};

// m_items and m_offered are built from m_take, as the parameter has been moved from by then;
// m_take must be declared before both.
ExportCaptureDataPage::ExportCaptureDataPage(core::ProviderContainer& container, QString title, Take take,
                                             std::optional<std::string> sceneName, QWidget* parent)
    : DialogPage(parent), m_container(&container), m_take(std::move(take)), m_sceneName(std::move(sceneName)),
      m_items(container.watch(exportTakeItemsProvider, m_take.uid)), m_offered(media::offeredCaptureOptions(m_take))
{
    logger.fine("Building ExportCaptureDataPage");
    setObjectName(QStringLiteral("ExportCaptureDataPage"));
    // Each option adds its row height of 45 to a base of 150: four options give 330, six give 420.
    // A change of the row height below has to be made here too.
    setFixedSize(400, 150 + 45 * int(m_offered.size()));
    addTitle(title);
    for (const Option option : m_offered) {
        auto* box = new QCheckBox(captureOptionLabel(option), this);
        box->setFont(theme::font(theme::TextStyle::bodyMedium));
        box->setFixedHeight(45);
        connect(box, &QCheckBox::toggled, this, [this, option](bool checked) { m_items->set(option, checked); });
        // Row i belongs to m_offered[i]; the subscription below relies on the two lists having the
        // same order.
        m_rows.push_back(box);
        column()->addWidget(box);
    }
    column()->addStretch();
    QHBoxLayout* row = addButtonRow();
    m_cancel = new DialogCancelButton(
        QStringLiteral("Cancel"), [this] { closeRoute(); }, this);
    m_confirm = new DialogButton(
        QStringLiteral("Confirm"), [this] { confirm(); }, this);
    row->addWidget(m_cancel);
    row->addWidget(m_confirm);

    m_items->subscribe(
        this,
        [this](const std::set<Option>& chosen) {
            for (std::size_t i = 0; i < m_rows.size(); ++i) {
                // Keeps setChecked from emitting toggled, which would write to the holder while it
                // is notifying.
                const QSignalBlocker blocker(m_rows[i]);
                m_rows[i]->setChecked(chosen.contains(m_offered[i]));
            }
        },
        core::Subscribe::withCurrent);
}

namespace {

// Outlives the page: copies once started run to their end and the folder
// still opens; only the toasts need the page.
QCoro::Task<void> exportInto(core::ProviderContainer* container, ExportCaptureDataPage* page, Take take,
                             std::set<Option> chosen, std::string prefix)
{
    // The page is used only while its route is open.
    const core::AliveGuard open = routeGuard(page);
    auto pickers = container->read(filePickersProvider);
    const std::optional<QString> folder = co_await pickers->pickFolder(
        page, QStringLiteral("Choose a location to export capture files."));
    if (folder) {
        // Declared outside the try block, since the toasts after it read the counts and names.
        std::optional<media::CaptureExportResult> result;
        try {
            result = co_await media::exportCaptureFiles(
                *container, std::move(take), std::move(chosen), std::move(prefix), core::toPath(*folder));
        } catch (const std::exception& e) {
            // Nothing was copied: the store has no folder, or a take
            // record's checksums cannot name a store file.
            logger.severe(std::string("export take: ") + e.what());
            // The toast goes first because it is raised through the page, which starts to leave
            // with closeRoute.
            if (open) {
                spawnErrorToast(page, QString::fromStdString(backend::userTextOf(e)), QStringLiteral("Export Error"));
                page->closeRoute();
            }
            // Leaves before the folder is opened, as there is nothing new in it to show.
            co_return;
        }
        container->read(systemOpenerProvider)->openLocalPath(*folder);
        if (open) {
            spawnGeneralToast(page, QStringLiteral("%1 files exported").arg(result->written));
            // A partial failure gives two toasts: with 8 files written and a and b failed, "8
            // files exported" and "Not exported: a, b".
            if (!result->failed.empty()) {
                QStringList names;
                for (const auto& name : result->failed) {
                    names << QString::fromStdString(name);
                }
                spawnErrorToast(page,
                                QStringLiteral("Not exported: ") + names.join(QStringLiteral(", ")),
                                QStringLiteral("Export Error"));
            }
        }
    }
    // Reached after an export and also when the picker was dismissed, so giving no folder closes
    // the page as well.
    if (open) {
        page->closeRoute();
    }
}

} // namespace

void ExportCaptureDataPage::confirm()
{
    if (m_running) {
        return; // one export per opening: a second press would ask for a second folder
    }
    // Not set back later: exportInto closes the page whether the export finished, failed or got no
    // folder.
    m_running = true;
    // The take and the ticks are passed by value, so the task does not depend on the page's
    // members after this call.
    core::spawn(exportInto(m_container, this, m_take, m_items->state(), media::exportTakePrefix(m_sceneName, m_take)),
                "export take",
                logger);
}

DialogRoute* ExportTakeDialog::show(QWidget* context, const QString& title, const Take& take,
                                    const std::optional<std::string>& sceneName)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        // Checked before the page is made, so a window without a host leaves no page behind.
        throw std::logic_error("ExportTakeDialog: the window has no dialog host");
    }
    return host->push(new ExportCaptureDataPage(host->container(), title, take, sceneName));
}

} // namespace qh::ui

#include "ui/dialogs/export_take_dialog.h"

#include "backend/rest/api_exception.h"
#include "core/files/file_name_sanitizer.h"
#include "core/files/folders.h"
#include "core/files/folders_provider.h"
#include "core/files/path_text.h"
#include "core/files/run_on_worker.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "sync/downloads/file_moves.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/platform/file_pickers.h"
#include "ui/platform/system_opener.h"
#include "ui/theme.h"
#include "ui/widgets/dialog_button.h"
#include "ui/widgets/toasts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

QH_LOGGER("export_take_dialog");

namespace qh::ui {

namespace fs = std::filesystem;
using namespace model;
using Option = ExportCaptureDataOptions;

namespace {

constexpr Option kOrder[] = {Option::backplate,  Option::backplateAudio, Option::depth,
                             Option::humanDepth, Option::humanMatte,     Option::frameData};

std::optional<std::string> sourceOf(const Take& take, Option option, std::string_view store)
{
    switch (option) {
    case Option::backplate:
        return take.getBackplatePath(store);
    case Option::backplateAudio:
        return take.getBackplateAudioPath(store);
    case Option::depth:
        return take.getDepthPath(store);
    case Option::humanDepth:
        return take.getHumanDepthPath(store);
    case Option::humanMatte:
        return take.getHumanMattePath(store);
    case Option::frameData:
        return take.getFrameData(store);
    }
    return std::nullopt;
}

std::string storeText(const fs::path& store)
{
    std::string text = core::toUtf8(store);
    if (text.empty() || text.back() != '/') {
        text += '/';
    }
    return text;
}

} // namespace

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

std::string captureOptionSuffix(Option option)
{
    switch (option) {
    case Option::backplate:
        return "-backplate";
    case Option::backplateAudio:
        return "-backplate_audio";
    case Option::depth:
        return "-depth";
    case Option::humanDepth:
        return "-human_depth";
    case Option::humanMatte:
        return "-human_matte";
    case Option::frameData:
        return "-frame_data";
    }
    return {};
}

std::vector<Option> offeredCaptureOptions(const Take& take)
{
    std::vector<Option> offered;
    const auto* still = take.takeType.still();
    const auto* video = take.takeType.video();
    if (!still && !video) {
        return offered; // its capture files have no defined paths
    }
    offered.push_back(Option::backplate);
    if (video && video->videoArAudioDownloadUrl) {
        offered.push_back(Option::backplateAudio);
    }
    if ((video && video->videoArDepthDownloadUrl) || (still && still->stillArDepthDownloadUrl)) {
        offered.push_back(Option::depth);
    }
    if ((video && video->videoArHumanDepthDownloadUrl) || (still && still->stillArHumanDepthDownloadUrl)) {
        offered.push_back(Option::humanDepth);
    }
    if (take.humanMatteArtifact() != nullptr) {
        offered.push_back(Option::humanMatte);
    }
    offered.push_back(Option::frameData);
    return offered;
}

std::string exportTakePrefix(const std::optional<std::string>& sceneName, const Take& take)
{
    std::string name = take.takeName();
    std::replace(name.begin(), name.end(), ' ', '-');
    return sceneName.value_or(std::string()) + "_" + name;
}

std::vector<CaptureCopy> captureCopies(const Take& take, const fs::path& store, const std::set<Option>& chosen,
                                       const std::string& prefix)
{
    std::vector<CaptureCopy> copies;
    const std::vector<Option> offered = offeredCaptureOptions(take);
    const std::string storeFolder = storeText(store);
    for (const Option option : kOrder) {
        if (!chosen.contains(option) || std::find(offered.begin(), offered.end(), option) == offered.end()) {
            continue;
        }
        const std::optional<std::string> source = sourceOf(take, option, storeFolder);
        if (!source) {
            logger.fine("no path for " + captureOptionSuffix(option).substr(1) + " of t-" + take.uid + ", skipped");
            continue;
        }
        const fs::path path = core::pathFromUtf8(*source);
        const std::string name = prefix + captureOptionSuffix(option) + core::toUtf8(path.extension());
        copies.push_back(CaptureCopy{option, path, core::sanitizeFileName(name, "t-" + take.uid)});
    }
    return copies;
}

CaptureExportResult copyCaptureFiles(const std::vector<CaptureCopy>& copies, const fs::path& folder)
{
    CaptureExportResult result;
    for (const CaptureCopy& copy : copies) {
        try {
            std::error_code ec;
            if (!fs::is_regular_file(copy.source, ec)) {
                throw std::runtime_error("not in the dependency store");
            }
            sync::copyFileInto(copy.source, folder / core::pathFromUtf8(copy.name));
            ++result.written;
        } catch (const std::exception& e) {
            logger.warning("export of " + copy.name + " failed: " + e.what());
            result.failed.push_back(copy.name);
        }
    }
    return result;
}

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

ExportCaptureDataPage::ExportCaptureDataPage(core::ProviderContainer& container, QString title, Take take,
                                             std::optional<std::string> sceneName, QWidget* parent)
    : DialogPage(parent), m_container(&container), m_take(std::move(take)), m_sceneName(std::move(sceneName)),
      m_items(container.watch(exportTakeItemsProvider, m_take.uid)), m_offered(offeredCaptureOptions(m_take))
{
    logger.fine("Building ExportCaptureDataPage");
    setObjectName(QStringLiteral("ExportCaptureDataPage"));
    setFixedSize(400, 150 + 45 * int(m_offered.size()));
    addTitle(title);
    for (const Option option : m_offered) {
        auto* box = new QCheckBox(captureOptionLabel(option), this);
        box->setFont(theme::font(theme::TextStyle::bodyMedium));
        box->setFixedHeight(45);
        connect(box, &QCheckBox::toggled, this, [this, option](bool checked) { m_items->set(option, checked); });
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
                const QSignalBlocker blocker(m_rows[i]);
                m_rows[i]->setChecked(chosen.contains(m_offered[i]));
            }
        },
        core::Subscribe::withCurrent);
}

void ExportCaptureDataPage::confirm()
{
    if (m_running) {
        return; // one export per opening: a second press would ask for a second folder
    }
    m_running = true;
    auto run = [](core::ProviderContainer* container, QPointer<ExportCaptureDataPage> self, Take take,
                  std::set<Option> chosen, std::string prefix) -> QCoro::Task<void> {
        const DialogGuard guard(self);
        const fs::path store = container->read(core::foldersProvider)->depsPath();
        auto pickers = container->read(filePickersProvider);
        const std::optional<QString> folder =
            co_await pickers->pickFolder(self, QStringLiteral("Choose a location to export capture files."));
        if (folder) {
            const fs::path target = core::toPath(*folder);
            std::vector<CaptureCopy> copies;
            try {
                copies = captureCopies(take, store, chosen, prefix);
            } catch (const std::exception& e) {
                // A take record whose checksums cannot name a store file.
                logger.severe(std::string("export take: ") + e.what());
                if (self && guard.mounted()) {
                    spawnErrorToast(
                        self, QString::fromStdString(backend::userTextOf(e)), QStringLiteral("Export Error"));
                    self->closeRoute();
                }
                co_return;
            }
            const CaptureExportResult result =
                co_await core::runOnWorker([copies = std::move(copies), target] { return copyCaptureFiles(copies, target); });
            container->read(systemOpenerProvider)->openLocalPath(*folder);
            if (self && guard.mounted()) {
                spawnGeneralToast(self, QStringLiteral("%1 files exported").arg(result.written));
                if (!result.failed.empty()) {
                    QStringList names;
                    for (const auto& name : result.failed) {
                        names << QString::fromStdString(name);
                    }
                    spawnErrorToast(self, QStringLiteral("Not exported: ") + names.join(QStringLiteral(", ")),
                                    QStringLiteral("Export Error"));
                }
            }
        }
        if (self && guard.mounted()) {
            self->closeRoute();
        }
    };
    core::spawn(run(m_container, QPointer<ExportCaptureDataPage>(this), m_take, m_items->state(),
                    exportTakePrefix(m_sceneName, m_take)),
                "export take", logger);
}

DialogRoute* ExportTakeDialog::show(QWidget* context, const QString& title, const Take& take,
                                    const std::optional<std::string>& sceneName)
{
    DialogHost* host = DialogHost::of(context);
    if (!host) {
        throw std::logic_error("ExportTakeDialog: the window has no dialog host");
    }
    return host->push(new ExportCaptureDataPage(host->container(), title, take, sceneName));
}

} // namespace qh::ui

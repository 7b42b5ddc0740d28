/*
 * Builds the settings rows and copies the state of the watched holders into them. A change in a
 * holder runs one path: viewOf collects all texts into a SettingsRowsView and apply writes them to
 * the rows, which ignore a text they already have. Five watches are made in the constructor and
 * kept; the two storage watches exist only between attach and detach, which follow the showing and
 * hiding of the view. Presses start coroutines that hold their controller themselves, and their
 * results come back through the watches.
 */
#include "ui/screens/settings/settings_tab.h"

#include "core/logger.h"
#include "core/spawn.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/dialogs/plugin_install_dialogs.h"
#include "ui/dialogs/set_blender_path_dialog.h"
#include "ui/dialogs/set_scene_location_dialog.h"
#include "ui/platform/file_pickers.h"
#include "ui/screens/settings/setting_item.h"
#include "ui/screens/settings/storage_clear_dialog.h"
#include "ui/theme.h"
#include "ui/widgets/alive_guard.h"

#include <QLabel>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

QH_LOGGER("settings_tab");

namespace qh::ui {

namespace {

// These titles are also the keys by which row() finds a row. The constructor and apply use what
// row() returns without a null check, so a title used there must also be in the constructor's
// list.
const QString kHubVersion = QStringLiteral("Hub Version");
const QString kBlenderExecutable = QStringLiteral("Blender Executable");
const QString kBlenderAddonsPath = QStringLiteral("Blender Addons Path");
const QString kDefaultSceneLocation = QStringLiteral("Default Scene Location");
const QString kLinkPluginVersion = QStringLiteral("Link Plugin Version");
const QString kAssetPrepPluginVersion = QStringLiteral("Asset Prep Plugin Version");
const QString kDependenciesStorage = QStringLiteral("Dependencies Storage");
const QString kNetworkCache = QStringLiteral("Network Cache");
const QString kNotFound = QStringLiteral("Not found");

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// A null row is normal here: the storage watches are empty while the view is detached. That case
// and a row whose size is not loaded both give "-".
QString storageText(const StorageRowPort* row)
{
    if (row != nullptr && row->state().kind == StorageRowState::Kind::loaded) {
        return storageSizeText(row->state().sizeMegabytes);
    }
    return QStringLiteral("-");
}

// The actions run on after the press returns; the view may go meanwhile, so
// each holds what it calls and reaches the window only through a guard.

QCoro::Task<void> selectBlender(std::shared_ptr<blender::BlenderExecutableStateController> blender,
                                std::shared_ptr<FilePickers> pickers, QWidget* context)
{
    // The chooser asks for its parent through this callback when it needs one, and gets nullptr
    // once the window is gone. The chooser and the shared pickers both live in the coroutine's
    // frame, so they stay valid until the selection has ended.
    SetBlenderPathChooser chooser([context, alive = aliveGuard(context)] { return alive ? context : nullptr; },
                                  *pickers);
    co_await blender->selectExecutablePath(chooser);
}

QCoro::Task<void> selectSceneLocation(std::shared_ptr<core::SceneLocationStateController> location,
                                      std::shared_ptr<FilePickers> pickers, QWidget* context)
{
    SetSceneLocationChooser chooser([context, alive = aliveGuard(context)] { return alive ? context : nullptr; },
                                    *pickers);
    co_await location->selectSceneDefaultLocation(chooser);
}

// Refreshes the add-on first, so the choice between the two dialogs rests on its present state and
// not on the one painted when the row was pressed. Install and Update are dialog types with a
// static show. In the other states, such as installed and up to date, the press does no more than
// refresh.
template <typename Controller, typename Install, typename Update>
QCoro::Task<void> addonAction(std::shared_ptr<Controller> controller, QWidget* context)
{
    // The guard has to be made before the first suspension, while the context is known to exist;
    // after it, the raw pointer may dangle and is used only if the guard still holds.
    const core::AliveGuard alive = aliveGuard(context);
    co_await controller->refresh();
    if (!alive) {
        co_return;
    }
    const auto& value = controller->state().value;
    if (std::holds_alternative<blender::AddonNotInstalled>(value)) {
        Install::show(context);
    } else if (std::holds_alternative<blender::AddonOutdated>(value)) {
        Update::show(context);
    }
}

// The controller is taken by value so that the coroutine's frame owns a share of it until the
// refresh ends, even if the view and its watch are destroyed before that.
template <typename Controller>
QCoro::Task<void> refreshAddon(std::shared_ptr<Controller> controller)
{
    co_await controller->refresh();
}

} // namespace

// The visitor has one overload for each state, so a state added to the variant without a text here
// stops the build instead of showing an empty row.
template <typename Addon>
QString addonVersionText(const blender::AddonStateOf<Addon>& state)
{
    struct Visitor {
        QString operator()(const blender::AddonUninitialized&) const { return QStringLiteral("Uninitialized"); }
        QString operator()(const blender::AddonLoading&) const { return QStringLiteral("Loading..."); }
        QString operator()(const blender::AddonNotInstalled&) const { return QStringLiteral("Not Installed"); }
        QString operator()(const blender::AddonInstalled& s) const { return text(s.version.toString()); }
        QString operator()(const blender::AddonOutdated& s) const
        {
            return QStringLiteral("Outdated (") + text(s.version.toString()) + QLatin1Char(')');
        }
    };
    return std::visit(Visitor{}, state.value);
}

// The template's body is visible only in this source file, so other files can link only against
// the instantiations listed here. A further add-on type used elsewhere needs its own line.
template QString addonVersionText(const blender::QuorvelLinkState&);
template QString addonVersionText(const blender::QuorvelAssetPrepState&);

SettingsTabHeader::SettingsTabHeader(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsTabHeader"));
    setFixedHeight(72);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    auto* title = new QLabel(QStringLiteral("Settings"), this);
    title->setAccessibleName(title->text());
    title->setFont(theme::font(theme::TextStyle::headerTitle));
    theme::setLook(title, theme::look::kTitleLabel);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

SettingsView::SettingsView(core::ProviderContainer& container, QWidget* parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("SettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list follows the width of the viewport. With the horizontal bar switched off, a narrow
    // window therefore shortens the texts in the rows instead of letting them run out of sight.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(scroll);
    list->setObjectName(QStringLiteral("SettingsList"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(8, 0, 8, 16);
    column->setSpacing(2);
    scroll->setWidget(list);
    outer->addWidget(scroll);

    // The order here is the order on screen. The list widget owns the rows and m_rows only points
    // to them. The hub version and the add-ons path get no action below, so those two rows stay
    // inert.
    for (const QString& title : {kHubVersion,
                                 kBlenderExecutable,
                                 kBlenderAddonsPath,
                                 kDefaultSceneLocation,
                                 kLinkPluginVersion,
                                 kAssetPrepPluginVersion,
                                 kDependenciesStorage,
                                 kNetworkCache}) {
        auto* item = new SettingItem(title, list);
        column->addWidget(item);
        m_rows.push_back(item);
    }
    column->addStretch(1);

    // The watches are still empty at this point. That is fine because the lambdas read them when
    // the row is pressed, by which time the constructor has filled them.
    row(kBlenderExecutable)->setAction([this] {
        core::spawn(selectBlender(m_blender.shared(), m_container.read(filePickersProvider), this),
                    "select the Blender executable",
                    logger);
    });
    row(kDefaultSceneLocation)->setAction([this] {
        core::spawn(selectSceneLocation(m_sceneLocation.shared(), m_container.read(filePickersProvider), this),
                    "select the default scene location",
                    logger);
    });
    row(kLinkPluginVersion)->setAction([this] {
        core::spawn(addonAction<blender::QuorvelLinkPluginController, InstallLinkPluginDialog, UpdateLinkPluginDialog>(
                        m_link.shared(), this),
                    "the link add-on action",
                    logger);
    });
    row(kAssetPrepPluginVersion)->setAction([this] {
        core::spawn(addonAction<blender::QuorvelAssetPrepPluginController,
                                InstallAssetPrepPluginDialog,
                                UpdateAssetPrepPluginDialog>(m_assetPrep.shared(), this),
                    "the asset preparation add-on action",
                    logger);
    });
    row(kDependenciesStorage)->setAction([this] {
        showStorageClearDialog(this, m_container, StorageKind::dependencies);
    });
    row(kNetworkCache)->setAction([this] { showStorageClearDialog(this, m_container, StorageKind::network); });

    // The kept-alive holders are followed from the start; the storage rows
    // and the add-on refresh wait until the view shows.
    const auto onChange = [this] { apply(viewOf()); };
    // viewOf reads these five watches without a null check, so the first apply has to wait until
    // the last of them is assigned.
    m_blender = m_container.watch(blender::blenderExecutableControllerProvider, onChange);
    m_link = m_container.watch(blender::quorvelLinkPluginControllerProvider, onChange);
    m_assetPrep = m_container.watch(blender::quorvelAssetPrepPluginControllerProvider, onChange);
    m_sceneLocation = m_container.watch(core::sceneLocationControllerProvider, onChange);
    m_packageInfo = m_container.watch(packageInfoPortProvider, onChange);
    apply(viewOf());
}

// Compares titles in list order and returns the first match, so two rows with the same title would
// leave the second unreachable.
SettingItem* SettingsView::row(const QString& title) const
{
    for (SettingItem* item : m_rows) {
        if (item->title() == title) {
            return item;
        }
    }
    return nullptr;
}

// Spontaneous events come from the window system, for instance when the window is minimized or
// restored. They are passed over here and in hideEvent, so only a show or hide made by the
// application itself attaches or detaches the storage rows.
void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        attach();
    }
}

void SettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        detach();
    }
}

void SettingsView::attach()
{
    // m_deps stands for both storage watches, since they are set and reset together. A second show
    // without a hide in between stops here and starts no further refresh.
    if (m_deps) {
        return;
    }
    const auto onChange = [this] { apply(viewOf()); };
    m_deps = m_container.watch(depsStorageRowProvider, onChange);
    m_network = m_container.watch(networkStorageRowProvider, onChange);
    apply(viewOf());
    // Both add-ons are asked at once, behind the current build; not at all
    // when the view went meanwhile.
    QTimer::singleShot(0, this, [this] {
        // Hiding the view before the timer fires does not cancel these calls; only its destruction
        // does. The two refreshes are started separately, so neither waits for the other.
        core::spawn(refreshAddon(m_link.shared()), "refresh the link add-on", logger);
        core::spawn(refreshAddon(m_assetPrep.shared()), "refresh the asset preparation add-on", logger);
    });
}

// Releases the storage rows, whose providers are autoDispose, so that the next attach can start
// from a new measurement. Nothing is repainted here: the old sizes stay in the rows until the next
// apply, which reads the empty watches as "-".
void SettingsView::detach()
{
    m_deps.reset();
    m_network.reset();
}

SettingsRowsView SettingsView::viewOf() const
{
    SettingsRowsView view;
    const PackageInfoLookup& info = m_packageInfo->state();
    switch (info.kind) {
    case PackageInfoLookup::Kind::loading:
        view.hubVersion = QStringLiteral("Loading...");
        break;
    case PackageInfoLookup::Kind::loaded:
        view.hubVersion = versionText(info.info);
        break;
    case PackageInfoLookup::Kind::failed:
        view.hubVersion = QStringLiteral("Error");
        break;
    }

    // Without a found Blender the version is empty, which also keeps the action text from being
    // painted. The add-ons path is optional in its own right, so it can read "Not found" beside a
    // valid executable.
    const blender::BlenderFound* found = m_blender->state().found();
    view.blenderExecutable = found ? text(found->executablePath) : kNotFound;
    view.blenderVersion = found ? text(found->executableVersion.toString()) : QString();
    view.addonsPath = found && found->addonsPath ? text(*found->addonsPath) : kNotFound;

    const core::SceneLocationState& location = m_sceneLocation->state();
    // The path is read only once the location is initialized. A location that was looked for and
    // not found has its own text, and the remaining states share the general "Not found".
    if (location.isInitialized()) {
        view.sceneLocation = text(location.defaultSceneLocationPath());
    } else {
        view.sceneLocation = location.isNotFound() ? QStringLiteral("Scene location not found") : kNotFound;
    }

    view.linkVersion = addonVersionText(m_link->state());
    view.assetPrepVersion = addonVersionText(m_assetPrep->state());
    view.dependenciesStorage = storageText(m_deps.get());
    view.networkCache = storageText(m_network.get());
    return view;
}

void SettingsView::apply(const SettingsRowsView& view)
{
    row(kHubVersion)->setValue(view.hubVersion);
    row(kBlenderExecutable)->setValue(view.blenderExecutable);
    row(kBlenderExecutable)->setActionText(view.blenderVersion);
    row(kBlenderAddonsPath)->setValue(view.addonsPath);
    row(kDefaultSceneLocation)->setValue(view.sceneLocation);
    row(kLinkPluginVersion)->setValue(view.linkVersion);
    row(kAssetPrepPluginVersion)->setValue(view.assetPrepVersion);
    row(kDependenciesStorage)->setValue(view.dependenciesStorage);
    row(kNetworkCache)->setValue(view.networkCache);
}

// The header has a fixed height, and the stretch of 1 gives the view all the height below it.
SettingsTab::SettingsTab(core::ProviderContainer& container, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SettingsTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SettingsTabHeader(this));
    m_view = new SettingsView(container, this);
    column->addWidget(m_view, 1);
}

} // namespace qh::ui

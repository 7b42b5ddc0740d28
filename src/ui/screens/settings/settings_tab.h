#pragma once
// The page of the "Settings" tab: the header and a scrollable list of rows
// that read the holders of the shell, the Blender discovery, the add-ons,
// the scene location and the two storage rows, and call them. It keeps no
// state of its own. Each time it is shown after being hidden, it refreshes
// both add-ons and measures both stores again.

#include "blender/addon_plugin_controllers.h"
#include "blender/blender_executable_state_controller.h"
#include "core/provider.h"
#include "core/settings/scene_location_controller.h"
#include "ui/screens/settings/storage_row_port.h"

#include <QWidget>

class QLabel;

namespace qh::ui {

class SettingItem;

class SettingsTabHeader : public QWidget {
    Q_OBJECT
public:
    explicit SettingsTabHeader(QWidget* parent = nullptr);
};

// The texts the rows show, computed from the holders the view watches.
struct SettingsRowsView {
    QString hubVersion;
    QString blenderExecutable;
    QString blenderVersion; // the action text beside the executable
    QString addonsPath;
    QString sceneLocation;
    QString linkVersion;
    QString assetPrepVersion;
    QString dependenciesStorage;
    QString networkCache;
};

class SettingsView : public QWidget {
    Q_OBJECT
public:
    SettingsView(core::ProviderContainer& container, QWidget* parent = nullptr);

    // The row with that title, or nullptr.
    SettingItem* row(const QString& title) const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void attach();
    void detach();
    SettingsRowsView viewOf() const;
    void apply(const SettingsRowsView& view);
    SettingItem* addRow(const QString& title);

    core::ProviderContainer& m_container;
    core::Watch<blender::BlenderExecutableStateController> m_blender;
    core::Watch<blender::QuorvelLinkPluginController> m_link;
    core::Watch<blender::QuorvelAssetPrepPluginController> m_assetPrep;
    core::Watch<core::SceneLocationStateController> m_sceneLocation;
    core::Watch<StorageRowPort> m_deps;
    core::Watch<StorageRowPort> m_network;
    core::Watch<PackageInfoPort> m_packageInfo;
    std::vector<SettingItem*> m_rows;
};

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(core::ProviderContainer& container, QWidget* parent = nullptr);
    SettingsView* view() const { return m_view; }

private:
    SettingsView* m_view;
};

// The value texts of an add-on row: "1.2.0", "Outdated (1.1.0)", "Not Installed",
// "Loading...", "Uninitialized".
template <typename Addon>
QString addonVersionText(const blender::AddonStateOf<Addon>& state);

} // namespace qh::ui

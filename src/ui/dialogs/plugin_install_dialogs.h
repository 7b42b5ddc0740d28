#pragma once
// The four dialogs that install or update a Blender add-on: the install
// dialogs ("Blender Extension Required", with the steps to add the add-on
// repository by hand) and the update dialogs ("... Extension Outdated"). The
// action row follows the add-on's install run: "Auto Install"/"Auto Update",
// then "Installing..." (inert, and "Dismiss" with it), then "Error" with a
// copy button for the failure's text. A successful install closes the dialog.

#include "blender/addon_plugin_controllers.h"
#include "core/provider.h"
#include "ui/dialogs/dialog_page.h"

#include <QCoroTask>

class QHBoxLayout;

namespace qh::ui {

class DialogRoute;

enum class PluginAddon { link, assetPrep };

class PluginInstallPage : public DialogPage {
    Q_OBJECT
public:
    PluginInstallPage(core::ProviderContainer& container, PluginAddon addon, bool update, QWidget* parent = nullptr);

private:
    void buildInstallSteps();
    void rebuildActions();
    void copyError();
    void copyUrl();

    core::ProviderContainer& m_container;
    PluginAddon m_addon;
    bool m_update;
    core::Watch<blender::PluginInstallRunHolder> m_run;
    core::Watch<blender::PluginErrorMessageHolder> m_error;
    QHBoxLayout* m_actions = nullptr;
};

// The action of "Auto Install", "Auto Update" and "Error".
QCoro::Task<void> handlePluginInstall(QWidget* dialogContext, core::ProviderContainer& container, PluginAddon addon);

struct InstallLinkPluginDialog {
    static DialogRoute* show(QWidget* context);
};
struct UpdateLinkPluginDialog {
    static DialogRoute* show(QWidget* context);
};
struct InstallAssetPrepPluginDialog {
    static DialogRoute* show(QWidget* context);
};
struct UpdateAssetPrepPluginDialog {
    static DialogRoute* show(QWidget* context);
};

} // namespace qh::ui

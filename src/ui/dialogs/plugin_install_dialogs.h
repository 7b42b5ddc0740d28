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
class QPushButton;

namespace qh::ui {

class DialogButton;
class DialogRoute;

enum class PluginAddon { link, assetPrep };

// What the dialog's buttons show for an install state: the action button's
// label and what it does, and whether the copy-error button shows.
struct PluginInstallActionsView {
    enum class Action { none, install };
    QString label;
    Action action = Action::none;
    bool copyShown = false;
};
PluginInstallActionsView pluginInstallActionsViewOf(blender::PluginInstallState run, bool update);

class PluginInstallPage : public DialogPage {
    Q_OBJECT
public:
    PluginInstallPage(core::ProviderContainer& container, PluginAddon addon, bool update, QWidget* parent = nullptr);

private:
    void buildInstallSteps();
    // The buttons are made once; a state change only sets their text,
    // action and visibility, so a press in progress survives it.
    void buildActions();
    void applyActions(const PluginInstallActionsView& view);
    void copyError();
    void copyUrl();

    core::ProviderContainer& m_container;
    PluginAddon m_addon;
    bool m_update;
    core::Watch<blender::PluginInstallRunHolder> m_run;
    core::Watch<blender::PluginErrorMessageHolder> m_error;
    QHBoxLayout* m_actions = nullptr;
    DialogButton* m_action = nullptr;
    QPushButton* m_copy = nullptr;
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

#pragma once
// The page of the "Dev" tab: the sign-in state's name while the sign-in is
// not done; once signed in, a spinner until the user's current ID token is
// there (asked afresh each time the state changes or the page shows), then
// the developer panel: the hub version, the switch that makes the app treat
// the user as a normal creator, and "Copy Token".
//
// "Copy Token" is the one deliberate copy of a secret, so it is offered only
// while the signed-in profile itself is a super-creator; the switch leaves it
// (and the tab) in place, so the switch can always be turned back.

#include "auth/auth_state.h"
#include "auth/me_controller.h"
#include "auth/workspace_selection.h"
#include "core/provider.h"
#include "ui/screens/settings/storage_row_port.h"
#include "ui/screens/sign_in_port.h"

#include <QAbstractButton>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace qh::ui {

// The switch of the developer panel: a track with a sliding thumb.
class DevSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit DevSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// What the developer panel shows: the app's version, the switch's position
// and whether "Copy Token" shows (super creators only).
struct DevPanelView {
    QString version;
    bool simulating = false;
    bool copyShown = false;
};

class DevTab : public QWidget {
    Q_OBJECT
public:
    DevTab(core::ProviderContainer& container, QWidget* parent = nullptr);

    // What the page shows now.
    enum class Showing { stateName, spinner, panel };
    Showing showing() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onAuthState();
    void askToken();
    void onToken(std::uint64_t generation, std::optional<std::string> token);
    DevPanelView panelViewOf() const;
    void applyPanel(const DevPanelView& view);
    void copyToken();

    core::ProviderContainer& m_container;
    core::Watch<SignInPort> m_auth;
    core::Watch<auth::MeController> m_me;
    core::Watch<auth::NonSuperCreatorSimulator> m_simulator;
    core::Watch<PackageInfoPort> m_packageInfo;

    // Bumped by every request of a token, so only the latest one is shown.
    std::uint64_t m_tokenGeneration = 0;
    std::optional<std::string> m_token;

    QStackedLayout* m_stack;
    QLabel* m_stateName;
    QWidget* m_spinnerPage;
    QWidget* m_panel;
    QLabel* m_version;
    DevSwitch* m_switch;
    QPushButton* m_copy;
};

} // namespace qh::ui

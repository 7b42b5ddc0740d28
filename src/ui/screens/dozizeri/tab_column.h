#pragma once
// The main window's left column: the workspace selector, one button per tab
// and, while a profile is loaded, the user button with its "Logout" menu.

#include "auth/me_state.h"
#include "core/provider.h"
#include "ui/screens/dozizeri/dozizeri.h"

#include <QAbstractButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace qh::ui {

class DisplayPicture;
class ImageLoader;
class WorkspaceSelector;

// One tab: its icon and, 12 to its right, the label; filled while selected.
class TabButton : public QAbstractButton {
    Q_OBJECT
public:
    TabButton(TabDestination destination, QWidget* parent = nullptr);
    const TabDestination& destination() const { return m_destination; }
    void setDestination(TabDestination destination);
    QSize sizeHint() const override { return {200, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TabDestination m_destination;
};

// The picture and display name of the signed-in creator. Made once and told
// each new profile, so a press on it, its focus and its menu outlive a
// profile change.
class UserButton : public QAbstractButton {
    Q_OBJECT
public:
    UserButton(core::ProviderContainer& container, const model::CreatorFull& profile, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {200, 56}; }
    QString displayName() const { return m_displayName; }
    DisplayPicture* picture() const { return m_picture; }
    void setProfile(const model::CreatorFull& profile);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<ImageLoader> m_loader;
    DisplayPicture* m_picture = nullptr;
    std::optional<QString> m_pictureUrl;
    QString m_pictureText;
    QString m_displayName;
};

// `name`, or `username` with its first letter capitalised.
QString userDisplayName(const model::CreatorFull& profile);

class TabColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 224;

    explicit TabColumn(core::ProviderContainer& container, QWidget* parent = nullptr);

    // Updates the buttons in place: a tab that stays keeps its button (its
    // press, hover and focus); only a tab added or gone makes or ends one.
    void setDestinations(const std::vector<TabDestination>& destinations, int selectedIndex);
    void setAccount(const auth::MeState& state);

    WorkspaceSelector* workspaceSelector() const { return m_workspaceSelector; }
    std::vector<TabButton*> tabButtons() const { return m_buttons; }
    // Null while no profile is loaded.
    UserButton* userButton() const { return m_profile ? m_userButton : nullptr; }
    QMenu* userMenu() const { return m_menu; }
    void closeMenus();

private:
    void pressed(int index);
    void toggleMenu();
    void makeUserButton(const model::CreatorFull& profile);

    core::ProviderContainer& m_container;
    WorkspaceSelector* m_workspaceSelector;
    QVBoxLayout* m_tabList;
    QVBoxLayout* m_bottom;
    std::vector<TabButton*> m_buttons;
    std::vector<TabDestination> m_destinations;
    int m_selected = 0;
    UserButton* m_userButton = nullptr;
    QMenu* m_menu = nullptr;
    std::optional<model::CreatorFull> m_profile;
};

} // namespace qh::ui

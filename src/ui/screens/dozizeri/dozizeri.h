#pragma once
// The main window: the tab column on the left, the page area with the four
// tab pages, and the end drawer that slides in from the right edge with the
// cloud jobs or the plugin connections. The selected tab lives here too; the
// drawer's mode and the handle through which any screen opens the drawer are
// in ui/screens/shared, so the header indicators need nothing of the window.

#include "auth/me_controller.h"
#include "auth/me_state.h"
#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/screens/shared/end_tab_mode.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QStackedWidget;

namespace qh::ui {

class FlowNavigator;
class SignInPort;
class EndDrawer;
class TabColumn;

// The index of the selected tab; kept for the whole run.
class SelectedDestinationHolder : public core::StateHolder<int> {
    Q_OBJECT
public:
    SelectedDestinationHolder() : StateHolder(0) {}
    void set(int index) { setState(index); }
};

extern const core::Provider<SelectedDestinationHolder> selectedDestinationProvider;

struct TabDestination {
    enum class Icon { scenes, assets, settings, dev };
    QString label;
    Icon icon;
    bool operator==(const TabDestination&) const = default;
};

// The first three tabs, and "Dev" for a super-creator.
std::vector<TabDestination> getTabDestinations(bool isSuperCreator);

// Whether the account state makes the frame offer the "Dev" tab: the
// profile's own flag while authenticated, never otherwise. The developer's
// simulated normal user does not count here, so it cannot hide its own tab.
bool showsDevTab(const auth::MeState& state);

// Closes what the signed-in account shows over the pages of `context`'s
// window: the open popup menu, every dialog, the New Asset page with its
// draft, and every toast. A sign-out does it, and so does the minimum-version
// wall as it goes up.
void closeAccountScreens(QWidget* context);

class Dozizeri : public QWidget {
    Q_OBJECT
public:
    Dozizeri(core::ProviderContainer& container, FlowNavigator& navigator, QWidget* parent = nullptr);
    ~Dozizeri() override;

    // "Dozizeri()"
    static std::string toString() { return "Dozizeri()"; }

    TabColumn* tabColumn() const { return m_tabColumn; }
    QStackedWidget* pages() const { return m_pages; }
    EndDrawer* endDrawer() const { return m_drawer; }
    void openEndDrawer();
    void closeEndDrawer();
    bool isEndDrawerOpen() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyAccount(const auth::MeState& state);
    void onSignedOut();

    core::ProviderContainer& m_container;
    FlowNavigator& m_navigator;
    TabColumn* m_tabColumn = nullptr;
    QStackedWidget* m_pages = nullptr;
    EndDrawer* m_drawer = nullptr;
    bool m_superCreator = false;
    bool m_signedOut = false;
    core::Watch<SelectedDestinationHolder> m_selected;
    core::Watch<SignInPort> m_signIn;
    core::Watch<auth::MeController> m_me;
};

} // namespace qh::ui

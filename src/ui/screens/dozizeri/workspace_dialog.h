#pragma once
// The choice of the space the app works in: the personal space ("Default
// Workspace"), the workspaces the creator owns and, under their own heading,
// those it is a member of. Selecting moves the check mark and keeps the
// dialog open.

#include "auth/me_controller.h"
#include "auth/workspace_selection.h"
#include "auth/workspace_state_controller.h"
#include "core/provider.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace qh::ui {

// One selectable row: its title and, when selected, a blue check mark.
class WorkspaceToggle : public QAbstractButton {
    Q_OBJECT
public:
    explicit WorkspaceToggle(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {226, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
};

// The row of one workspace: the detail's name once synced, else the name
// the profile lists.
class WorkspaceRow : public WorkspaceToggle {
    Q_OBJECT
public:
    WorkspaceRow(core::ProviderContainer& container, model::WorkspaceBase workspace, QWidget* parent = nullptr);
    const model::WorkspaceBase& workspace() const { return m_workspace; }
    void setWorkspace(model::WorkspaceBase workspace);

private:
    void updateTitle();

    core::ProviderContainer& m_container;
    model::WorkspaceBase m_workspace;
    core::Watch<auth::WorkspaceStateController> m_state;
};

class WorkspaceDialogPage : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceDialogPage(core::ProviderContainer& container, QWidget* parent = nullptr);

    WorkspaceToggle* defaultRow() const { return m_default; }
    std::vector<WorkspaceRow*> ownedRows() const { return m_owned; }
    std::vector<WorkspaceRow*> memberRows() const { return m_member; }
    QLabel* memberHeading() const { return m_memberHeading; }

private:
    // The rows of the profile's workspaces: a row stays while its workspace
    // does and is handed the newer record; only new workspaces get a row.
    void showWorkspaces(const auth::MeState& state);
    void updateSelection();

    core::ProviderContainer& m_container;
    QVBoxLayout* m_ownedList;
    QVBoxLayout* m_memberList;
    WorkspaceToggle* m_default;
    QLabel* m_memberHeading;
    std::vector<WorkspaceRow*> m_owned;
    std::vector<WorkspaceRow*> m_member;
    core::Watch<auth::MeController> m_me;
    core::Watch<auth::WorkspaceSelector> m_selection;
};

// The dialog as the selector opens it: the page on a surface box, 250 wide.
class WorkspaceDialog : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceDialog(core::ProviderContainer& container, QWidget* parent = nullptr);
    WorkspaceDialogPage* page() const { return m_page; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkspaceDialogPage* m_page;
};

} // namespace qh::ui

#pragma once
// The first entry of the tab column: the space the app works in ("Default
// Workspace" or the selected workspace's name) with a switcher icon; a tap
// opens the workspace dialog.

#include "auth/workspace_selection.h"
#include "auth/workspace_state_controller.h"
#include "core/provider.h"

#include <QAbstractButton>

#include <cstdint>
#include <optional>

namespace qh::ui {

class WorkspaceSelector : public QAbstractButton {
    Q_OBJECT
public:
    explicit WorkspaceSelector(core::ProviderContainer& container, QWidget* parent = nullptr);
    QString label() const { return text(); }
    QSize sizeHint() const override { return {200, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void follow(const std::optional<model::WorkspaceBase>& selected);
    void updateLabel();

    core::ProviderContainer& m_container;
    std::optional<model::WorkspaceBase> m_selected;
    core::Watch<auth::WorkspaceSelector> m_selection;
    core::Watch<auth::WorkspaceStateController> m_workspace;
};

// Paints the switcher icon: two arrows, one over the other.
void paintSwitcherIcon(QPainter& painter, const QRectF& box, const QColor& color);

} // namespace qh::ui

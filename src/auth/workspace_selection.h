#pragma once
// Which workspace the user works in, and whether the signed-in creator gets
// the super-creator tools.
//
// The selection is held in memory only: every run starts with nothing
// selected (the creator's own space), and sign-out sets it back to nothing so
// the next account never starts inside the previous one's workspace.

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/workspace.h"

#include <optional>

namespace qh::auth {

class WorkspaceSelector : public core::StateHolder<std::optional<model::WorkspaceBase>> {
    Q_OBJECT
public:
    WorkspaceSelector() : StateHolder(std::nullopt) {}
    // Nothing selects the creator's own space ("Default Workspace").
    void select(std::optional<model::WorkspaceBase> workspace) { setState(std::move(workspace)); }
};

// The developer switch that shows the app as a creator without the tools sees it.
class NonSuperCreatorSimulator : public core::StateHolder<bool> {
    Q_OBJECT
public:
    NonSuperCreatorSimulator() : StateHolder(false) {}
    void set(bool on) { setState(on); }
};

// False while the simulator is on; otherwise the isSupercreator of the
// current or signed-out profile, false while none is loaded. Follows both.
class SuperCreatorFlag : public core::StateHolder<bool> {
    Q_OBJECT
public:
    SuperCreatorFlag() : StateHolder(false) {}
    void update(bool value) { setState(value); }
};

extern const core::Provider<WorkspaceSelector> workspaceSelectorProvider;
extern const core::Provider<NonSuperCreatorSimulator> nonSuperCreatorSimulatorProvider;
extern const core::Provider<SuperCreatorFlag> superCreatorProvider;

} // namespace qh::auth

#pragma once
// How often the Scenes tab was pressed while already shown. The scenes stack
// listens and goes back to its root on each raise.

#include "core/provider.h"
#include "core/state_holder.h"

namespace qh::ui {

class ScenesTabPopCountHolder : public core::StateHolder<int> {
    Q_OBJECT
public:
    ScenesTabPopCountHolder() : core::StateHolder<int>(0) {}
    void raise() { setState(state() + 1); }
};

inline const core::Provider<ScenesTabPopCountHolder> scenesTabPopCountProvider{
    "scenesTabPopCountProvider", core::Lifetime::keepAlive, [](core::Ref&) {
        return std::make_unique<ScenesTabPopCountHolder>();
    }};

} // namespace qh::ui

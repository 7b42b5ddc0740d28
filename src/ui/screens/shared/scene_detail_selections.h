#pragma once
// What an open scene detail shares with the views it places or opens: the
// composable it shows (read by the export dialogs) and the takes selected in
// its Takes tab (the Renders tab filters by them). Both live only while a
// view watches them, so leaving the detail forgets them.

#include "core/provider.h"
#include "core/state_holder.h"
#include "model/composable.h"

#include <optional>
#include <set>
#include <string>

namespace qh::ui {

class CurrentComposableHolder final : public core::StateHolder<std::optional<model::Composable>> {
    Q_OBJECT
public:
    CurrentComposableHolder() : StateHolder(std::nullopt) {}
    void set(std::optional<model::Composable> composable) { setState(std::move(composable)); }
};

class SelectedTakeCardsHolder final : public core::StateHolder<std::set<std::string>> {
    Q_OBJECT
public:
    SelectedTakeCardsHolder() : StateHolder({}) {}
    void set(std::set<std::string> uids) { setState(std::move(uids)); }
};

inline const core::Provider<CurrentComposableHolder> currentComposableProvider{
    "currentComposableProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<CurrentComposableHolder>();
    }};

inline const core::Provider<SelectedTakeCardsHolder> selectedTakeCardsProvider{
    "selectedTakeCardsProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<SelectedTakeCardsHolder>();
    }};

} // namespace qh::ui

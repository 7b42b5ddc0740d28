#pragma once
// Asks whether a studio preview is regenerated with a new render (page
// 280 x 230). The "Rerender" choice lives in an auto-disposed holder that only
// this dialog watches, so every opening starts ticked.

#include "core/provider.h"
#include "core/state_holder.h"
#include "ui/dialogs/dialog_page.h"

#include <functional>

class QCheckBox;

namespace qh::ui {

class DialogRoute;

class RerenderChoiceHolder : public core::StateHolder<bool> {
    Q_OBJECT
public:
    RerenderChoiceHolder() : core::StateHolder<bool>(true) {}
    void set(bool rerender) { setState(rerender); }
};

inline const core::Provider<RerenderChoiceHolder> regenerateSplatRerenderProvider{
    "regenerateSplatRerenderProvider", core::Lifetime::autoDispose, [](core::Ref&) {
        return std::make_unique<RerenderChoiceHolder>();
    }};

class RegenerateSplatPage : public DialogPage {
    Q_OBJECT
public:
    RegenerateSplatPage(core::ProviderContainer& container, const QString& title, const QString& body,
                        std::function<void(bool rerender)> onConfirm, QWidget* parent = nullptr);
    QCheckBox* rerenderBox() const { return m_box; }

private:
    core::Watch<RerenderChoiceHolder> m_choice;
    QCheckBox* m_box;
};

struct RegenerateSplatDialog {
    static DialogRoute* show(QWidget* context, const QString& title, const QString& body,
                             std::function<void(bool rerender)> onConfirm);
};

} // namespace qh::ui

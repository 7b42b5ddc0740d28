#pragma once
// The render-token balance in the scene headers: a pill with a green dot and
// the tracked total; a tap opens the credits dialog.

#include "core/provider.h"
#include "media/flow_optimistic_balance_controller.h"

#include <QAbstractButton>

namespace qh::ui {

class CreditsIndicator : public QAbstractButton {
    Q_OBJECT
public:
    explicit CreditsIndicator(core::ProviderContainer& container, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showBalance(const media::FlowOptimisticBalanceState& state);

    core::ProviderContainer& m_container;
    core::Watch<media::FlowOptimisticBalanceController> m_balance;
};

} // namespace qh::ui

#pragma once
// Orders a cloud render of one take in one version of its scene (page
// 400 x 440): resolution and output chips, the estimate in tokens, "Render"
// enabled only while the balance covers the estimate and no order is on its
// way.
//
// The choices live in the page, so every opening starts at 720p and
// Single-pass. An estimate that cannot be computed shows "-" and cannot be
// ordered. A click outside closes the page while an order runs; the order
// goes on, and nothing is shown at its end.

#include "core/provider.h"
#include "core/remote_config_getters.h"
#include "core/state_holder.h"
#include "media/flow_optimistic_balance_controller.h"
#include "model/composable_version.h"
#include "model/render.h"
#include "model/take.h"
#include "ui/dialogs/dialog_page.h"

#include <QPushButton>

#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace qh::ui {

class DialogButton;
class DialogRoute;

// The remote configuration the estimate reads: the screens' port
// (remoteConfigPortProvider), so without an installed port every estimate
// is "-". Tests put their own values here.
extern const core::Provider<core::RemoteConfigGetters> renderEstimateConfigProvider;

// A tappable chip; its tap action runs whether or not it is selected.
class SelectionChip : public QPushButton {
    Q_OBJECT
public:
    SelectionChip(const QString& label, int minimumWidth, std::function<void()> onTap, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_selected = false;
};

// The resolutions offered for a take: 2K and 4K only above a backplate
// height of 1920.
std::vector<model::RendererResolutionKey> renderResolutionChoices(const model::Take& take);

// What the page shows for its choices, the estimate and the balance.
struct RenderDialogView {
    model::RendererResolutionKey resolution = model::RendererResolutionKey::renderResolution720;
    model::RendererFrameFileFormat format = model::RendererFrameFileFormat::png;
    QString estimateText;
    bool affordable = false;
    // "Render" is pressable: affordable, and no order on its way.
    bool orderable = false;
};

class RenderDialogPage : public DialogPage {
    Q_OBJECT
public:
    RenderDialogPage(core::ProviderContainer& container, model::Take take, model::ComposableVersion version,
                     QWidget* parent = nullptr);

    std::vector<SelectionChip*> resolutionChips() const { return m_resolutionChips; }
    std::vector<SelectionChip*> formatChips() const { return m_formatChips; }
    QLabel* estimateLabel() const { return m_estimate; }
    DialogButton* renderButton() const { return m_render; }
    QLabel* versionChipLabel() const;

    std::optional<std::int64_t> estimate() const;
    bool affordable() const;

private:
    RenderDialogView viewOf() const;
    void apply(const RenderDialogView& view);
    void order();

    core::ProviderContainer* m_container;
    model::Take m_take;
    model::ComposableVersion m_version;
    core::Watch<media::FlowOptimisticBalanceController> m_balance;
    model::RendererResolutionKey m_resolution = model::RendererResolutionKey::renderResolution720;
    model::RendererFrameFileFormat m_format = model::RendererFrameFileFormat::png;
    bool m_creating = false;
    std::vector<model::RendererResolutionKey> m_resolutions;
    std::vector<SelectionChip*> m_resolutionChips;
    std::vector<SelectionChip*> m_formatChips;
    QWidget* m_versionChip;
    QLabel* m_estimate;
    DialogButton* m_render;
};

struct RenderDialog {
    static DialogRoute* show(QWidget* context, const model::Take& take, const model::ComposableVersion& version);
};

} // namespace qh::ui

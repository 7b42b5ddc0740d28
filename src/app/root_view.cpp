#include "app/root_view.h"

#include "app/app_flow.h"
#include "app/flow_entry.h"
#include "ui/dialogs/dialog_host.h"
#include "ui/widgets/toast_stack.h"

#include <QVBoxLayout>

namespace qh::app {

std::optional<WidthClass> widthClassFor(int width)
{
    // Tried in ascending order of their lower bounds; the first range that
    // holds the width wins, so 1300 is still TABLET.
    if (width >= 1152 && width <= 1300) {
        return WidthClass::tablet;
    }
    if (width > 1300) {
        return WidthClass::desktop;
    }
    return std::nullopt;
}

std::string_view toString(WidthClass widthClass)
{
    return widthClass == WidthClass::desktop ? "DESKTOP" : "TABLET";
}

RootView::RootView(core::ProviderContainer& container, std::vector<KeepAliveEntry> watchList, QWidget* parent)
    : QWidget(parent), m_flow(nullptr)
{
    setObjectName(QStringLiteral("App"));
    setWindowTitle(QStringLiteral("Quorvel Hub"));
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);

    // The flow reshapes this window; until its first transition the window
    // keeps the size the platform opened it with.
    if (auto shell = std::dynamic_pointer_cast<QtWindowShell>(container.read(windowShellProvider))) {
        shell->attach(this);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_flow = new FlowEntry(container, std::move(watchList), this);
    layout->addWidget(m_flow);
    // Dialogs and toasts are overlays of this window, above every page.
    ui::installOverlays(this, container,
                        ui::ToastPlacement{kToastConfig.corner, kToastConfig.width, kToastConfig.showDuration,
                                           kToastConfig.hideDuration, kToastConfig.margin});
}

RootView::~RootView() = default;

} // namespace qh::app

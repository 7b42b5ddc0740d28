/*
 * Fills the tab edge to edge with one AssetExplore, which gets the provider container; the layout
 * and the explorer are Qt children, so they go with the tab.
 */
#include "ui/screens/assets/assets_tab.h"

#include "core/logger.h"
#include "ui/screens/assets/asset_explore.h"

#include <QVBoxLayout>

QH_LOGGER("assets_tab");

namespace qh::ui::assets {

AssetsTab::AssetsTab(core::ProviderContainer& container, QWidget* parent) : QWidget(parent)
{
    logger.fine("Building AssetsTab");
    setObjectName(QStringLiteral("AssetsTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_explore = new AssetExplore(container, this);
    column->addWidget(m_explore);
}

} // namespace qh::ui::assets

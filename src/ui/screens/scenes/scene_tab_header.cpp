/*
 * Builds the fixed-height title row of the scene list, with the title at the left and the status
 * indicators at the right edge.
 */
#include "ui/screens/scenes/scene_tab_header.h"

#include "core/logger.h"
#include "ui/screens/scenes/scene_detail_slots.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>

QH_LOGGER("scene_tab_header");

namespace qh::ui {

SceneTabHeader::SceneTabHeader(core::ProviderContainer& container, QWidget* parent) : QWidget(parent)
{
    logger.fine("Building SceneTabHeader");
    setObjectName(QStringLiteral("SceneTabHeader"));
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 0, 16, 0);
    auto* title = new QLabel(QStringLiteral("Scenes"), this);
    title->setObjectName(QStringLiteral("sceneTabTitle"));
    title->setFont(theme::font(theme::TextStyle::titleLarge, QFont::Medium));
    row->addWidget(title);
    // The stretch takes the spare width, which keeps the title at the left margin and pushes the
    // indicators to the right.
    row->addStretch(1);
    row->addWidget(makeSceneHeaderIndicators(container, this));
}

} // namespace qh::ui

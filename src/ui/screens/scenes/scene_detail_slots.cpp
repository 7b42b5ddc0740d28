/*
 * Builds the header indicators and the two tab views behind plain QWidget pointers, so callers
 * need not include the concrete view headers. Each factory passes its arguments straight on and
 * returns a widget that Qt destroys with the given parent; with a null parent the caller owns it.
 */
#include "ui/screens/scenes/scene_detail_slots.h"

#include "ui/screens/scenes/renders/render_view.h"
#include "ui/screens/shared/credits_indicator.h"
#include "ui/screens/shared/jobs_indicator.h"
#include "ui/screens/takes/take_view.h"

#include <QHBoxLayout>
#include <QWidget>

namespace qh::ui {

QWidget* makeSceneHeaderIndicators(core::ProviderContainer& container, QWidget* parent)
{
    auto* indicators = new QWidget(parent);
    indicators->setObjectName(QStringLiteral("sceneHeaderIndicatorsSlot"));
    auto* row = new QHBoxLayout(indicators);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The indicators are children of the slot widget, so deleting that one widget removes them
    // all, and the order of these calls is their order on screen.
    row->addWidget(new SoftwareConnectionsIndicator(container, indicators));
    row->addWidget(new JobsIndicator(container, indicators));
    row->addWidget(new CreditsIndicator(container, indicators));
    return indicators;
}

QWidget* makeSceneTakeView(core::ProviderContainer& container, std::int64_t composableId, std::int64_t versionId,
                           const backend::repositories::TakeFeedRequest& request, QWidget* parent)
{
    return new TakeView(container, composableId, versionId, request, parent);
}

QWidget* makeSceneRenderView(core::ProviderContainer& container, const std::string& composableUid,
                             std::int64_t composableId, QWidget* parent)
{
    return new RenderView(container, composableUid, composableId, parent);
}

} // namespace qh::ui

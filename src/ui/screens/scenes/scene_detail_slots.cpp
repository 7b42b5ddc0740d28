#include "ui/screens/scenes/scene_detail_slots.h"

#include "ui/screens/scenes/renders/render_view.h"

#include <QWidget>

namespace qh::ui {

namespace {

QWidget* placeholder(const char* slot, int minimumHeight, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(slot));
    w->setMinimumHeight(minimumHeight);
    return w;
}

} // namespace

QWidget* makeSceneHeaderIndicators(core::ProviderContainer& /*container*/, QWidget* parent)
{
    return placeholder("sceneHeaderIndicatorsSlot", 0, parent);
}

QWidget* makeSceneDetailInfo(core::ProviderContainer& /*container*/, std::int64_t /*composableId*/,
                             std::int64_t /*versionId*/, QWidget* parent)
{
    return placeholder("sceneDetailInfoSlot", 80, parent);
}

QWidget* makeSceneTakeView(core::ProviderContainer& /*container*/, std::int64_t /*composableId*/,
                           std::int64_t /*versionId*/, const backend::repositories::TakeFeedRequest& /*request*/,
                           QWidget* parent)
{
    return placeholder("sceneTakeViewSlot", 0, parent);
}

QWidget* makeSceneRenderView(core::ProviderContainer& container, const std::string& composableUid,
                             std::int64_t composableId, QWidget* parent)
{
    return new RenderView(container, composableUid, composableId, parent);
}

} // namespace qh::ui

/*
 * Combines a feed record with the scene's watched state into the values a row shows, and keeps
 * that state watched for one row. A holder subscribes once, by the id of its first record;
 * setRecord replaces the feed data but not the subscription, so the new record must be of the same
 * scene. Loads use whichever record is current, so a new one has to be set before loading.
 */
#include "ui/screens/scenes/scene_card_rows.h"

#include "core/logger.h"
#include "entity/load_policy.h"
#include "sync/holders/composable_state_controller.h"
#include "ui/feeds/composable_rows.h"

QH_LOGGER("scene_card_rows");

namespace qh::ui {

model::ComposablePeek scenePeekOf(const SceneFeedRecord& record)
{
    // The record's item is dereferenced unchecked and must not be null.
    return feeds::composablePeekOf(*record.item, "scene", logger);
}

SceneRowLook sceneRowLook(const model::ComposablePeek& feedPeek, const sync::ComposableState* state)
{
    const model::ComposablePeek peek = state != nullptr ? state->livePeek(feedPeek) : feedPeek;
    SceneRowLook look;
    look.name = QString::fromStdString(peek.name);
    look.takeCount = peek.takeCount;
    look.completedTakeCount = peek.completedTakeCount;
    look.synced = state != nullptr && state->isSynced();
    const auto* data = look.synced ? state->data() : nullptr;
    look.editing = data != nullptr && data->editingEnabled;
    // Taken from the feed peek even when synced: a live rename shows at once, but the time stays
    // until a new record arrives.
    look.updatedAt = feedPeek.updatedAt;
    return look;
}

SceneCardHolder::SceneCardHolder(core::ProviderContainer& container, SceneFeedRecord record, OnChange onChange,
                                 std::function<void()> repaint, QObject* parent)
    : QObject(parent), m_container(container), m_record(std::move(record)), m_peek(scenePeekOf(m_record)),
      m_onChange(std::move(onChange)), m_repaint(std::move(repaint))
{
    logger.fine("Building SceneCardHolder");
    m_holder = container.listen(
        sync::composableStateControllerProvider,
        m_peek.id,
        [this](const sync::ComposableState& next) {
            // Copied before m_last is overwritten, so the callback gets both sides of the change.
            // The repaint request goes first.
            const sync::ComposableState previous = m_last;
            m_last = next;
            if (m_repaint) {
                m_repaint();
            }
            if (m_onChange) {
                m_onChange(previous, next);
            }
        },
        core::Subscribe::changesOnly);
    // Without this, the first change after construction would report a default state as its
    // previous one.
    m_last = m_holder->state();
}

SceneCardHolder::~SceneCardHolder() = default;

const sync::ComposableState& SceneCardHolder::state() const
{
    return m_holder->state();
}

model::ComposablePeek SceneCardHolder::livePeek() const
{
    return m_holder->state().livePeek(m_peek);
}

bool SceneCardHolder::setRecord(SceneFeedRecord record)
{
    // Both comparisons must precede the moves below, which overwrite the old values.
    const bool sourceChanged = record.dataSource != m_record.dataSource;
    model::ComposablePeek peek = scenePeekOf(record);
    const bool peekChanged = !(peek == m_peek);
    m_record = std::move(record);
    m_peek = std::move(peek);
    return peekChanged || sourceChanged;
}

void SceneCardHolder::load()
{
    m_holder->load(feeds::composableRowLoad(m_record.dataSource, m_peek));
}

void SceneCardHolder::eagerLoad()
{
    logger.finer("c-" + std::to_string(m_peek.id) + " scene card visible");
    m_holder->load(feeds::composableRowEagerLoad(m_record.dataSource, m_peek));
}

} // namespace qh::ui

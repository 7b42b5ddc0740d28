#pragma once
// The rows of the scene list. A row paints itself (no widget per row,
// SceneCardPainter in scene_card_painter.h); its live part, SceneCardHolder,
// exists while the row is in sight or within the live rows' margin: it keeps
// the scene's composable holder watched (the row layer loads it), shows the
// live values from it, and reports each state change of the scene to the list.

#include "core/provider.h"
#include "model/composable_peek.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qh::sync {
class ComposableStateController;
}

namespace qh::ui {

using SceneFeedRecord = feeds::ComposableFeedNotifier::Record;

// What a scene row shows: the live composable's values once synced, the feed
// row's before.
struct SceneRowLook {
    QString name;
    std::int64_t takeCount = 0;
    std::int64_t completedTakeCount = 0;
    // The scene is synced: its editing mark instead of "-".
    bool synced = false;
    bool editing = false;
    // The feed row's time of the last change (LAST UPDATED, relative to now).
    core::Instant updatedAt{};
    bool operator==(const SceneRowLook&) const = default;
};
// The feed row as a peek (a malformed row shows its uid and name).
model::ComposablePeek scenePeekOf(const SceneFeedRecord& record);

// The look of a row of this peek whose scene is in this state (none: not watched).
SceneRowLook sceneRowLook(const model::ComposablePeek& feedPeek, const sync::ComposableState* state);

class SceneCardHolder final : public QObject {
    Q_OBJECT
public:
    // (previous, next) of the scene's state; previous is none for the first change seen.
    using OnChange = std::function<void(const sync::ComposableState& previous, const sync::ComposableState& next)>;

    SceneCardHolder(core::ProviderContainer& container, SceneFeedRecord record, OnChange onChange,
                    std::function<void()> repaint, QObject* parent = nullptr);
    ~SceneCardHolder() override;

    const SceneFeedRecord& record() const { return m_record; }
    const model::ComposablePeek& peek() const { return m_peek; }
    const sync::ComposableState& state() const;
    // The row's values: the live composable's once synced, the feed row's before.
    model::ComposablePeek livePeek() const;
    SceneRowLook rowLook() const { return sceneRowLook(m_peek, &state()); }

    // A new feed row for the same scene (after a refresh); true when the peek
    // or the page's data source differ, and the scene is to load again.
    bool setRecord(SceneFeedRecord record);
    // The row's loads (its rows decide when): as the feed row says, and
    // eagerly once more than half in sight.
    void load();
    void eagerLoad();

private:
    core::ProviderContainer& m_container;
    SceneFeedRecord m_record;
    model::ComposablePeek m_peek;
    core::Watch<sync::ComposableStateController> m_holder;
    sync::ComposableState m_last;
    OnChange m_onChange;
    std::function<void()> m_repaint;
};

// The scene list's row layer: a holder for each row in sight or within the margin.
using SceneCardRows = feeds::LiveRows<SceneCardHolder, SceneRowLook>;

} // namespace qh::ui

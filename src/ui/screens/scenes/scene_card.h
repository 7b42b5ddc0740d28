#pragma once
// One row of the scene list. A row paints itself (no widget per row); its
// live part, SceneCard, exists while the row is in sight or within the live
// rows' margin: it keeps the scene's composable holder loaded and watched,
// shows the live values from it, and reports each state change of the scene
// to the list.

#include "core/provider.h"
#include "model/composable_peek.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feed_row_delegate.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <QAbstractItemView>
#include <QCache>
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
// The look of a row of this peek whose scene is in this state (none: not watched).
SceneRowLook sceneRowLook(const model::ComposablePeek& feedPeek, const sync::ComposableState* state);

class SceneCard final : public QObject {
    Q_OBJECT
public:
    // (previous, next) of the scene's state; previous is none for the first change seen.
    using OnChange = std::function<void(const sync::ComposableState& previous, const sync::ComposableState& next)>;

    SceneCard(core::ProviderContainer& container, SceneFeedRecord record, OnChange onChange,
              std::function<void()> repaint, QObject* parent = nullptr);
    ~SceneCard() override;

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

// The scene list's row layer: a card for each row in sight or within the margin.
using SceneCardRows = feeds::LiveRows<SceneCard, SceneRowLook>;

// Paints the rows under the list's column header from the look each row's
// index carries (the feed row for a row not bound), and hands presses and
// context menus on; it holds nothing per row.
class SceneRowPainter final : public feeds::FeedRowPainter {
public:
    static constexpr int kRowHeight = 48;

    // The container gives the clock the LAST UPDATED texts are relative to.
    explicit SceneRowPainter(core::ProviderContainer& container);
    ~SceneRowPainter() override;

    int rowHeight(const QModelIndex& index, int width) const override;
    void paint(QPainter& painter, const QRect& rect, const QModelIndex& index, bool hovered) const override;
    void clicked(const QModelIndex& index, QPoint inRow) override;
    void contextMenuRequested(const QModelIndex& index, QPoint globalPos) override;

    // The values the row shows now.
    model::ComposablePeek rowPeek(const QModelIndex& index) const;
    bool rowSynced(const QModelIndex& index) const;

    std::function<void(const model::ComposablePeek& livePeek)> onOpen;
    std::function<void(const SceneFeedRecord& record, const model::ComposablePeek& livePeek, QPoint globalPos)> onMenu;

private:
    const SceneFeedRecord& recordOf(const QModelIndex& index) const;

    core::ProviderContainer& m_container;
    // The cells' texts, cut and laid out once per width and text (cutting
    // and shaping them took most of a row's paint).
    mutable feeds::CellTexts m_texts;
};

// The relative phrase of the LAST UPDATED column ("a moment ago", "3 days ago").
QString lastUpdatedText(core::Instant updatedAt, core::Instant now);

} // namespace qh::ui

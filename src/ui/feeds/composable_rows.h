#pragma once
// Reading the rows of the composable feeds (scenes and assets) the same way
// on both screens.

#include "backend/graphql/operation.h"
#include "core/logger.h"
#include "entity/load_policy.h"
#include "model/composable_peek.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/feed_list_model.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/live_rows.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qh::ui::feeds {

// Where a composable row's page came from, as the load policy names it; a
// row of no page counts as from nowhere.
entity::FeedDataSource composableFeedSourceOf(backend::graphql::DataSource source);

// How a card loads the composable holder of its row: once behind the row's
// first build (by the live updates), and again, network first, once the row
// is more than half in sight (not within a minute of the last load, a cached
// answer older than two minutes is not shown).
entity::Websockets composableRowLoad(backend::graphql::DataSource source, const model::ComposablePeek& peek);
entity::NetworkFirstWebsocketEager composableRowEagerLoad(backend::graphql::DataSource source,
                                                          const model::ComposablePeek& peek);

// The row layer's hooks of both composable feeds (scenes and assets), for
// cards that take a newer feed row of their entity (`bool setRecord(record)`:
// true when it is to load again), load themselves (`load`, `eagerLoad`) and
// say what they show (`rowLook`). `make` makes a row's card from its record,
// the card's report of each change of its composable and the card's report
// that what it shows changed; `changed` tells the row layer of the latter,
// `onStateChange` gets the former (the row's uid, previous, next; the handler
// may remove the row, whose card goes in a later turn). A newer feed row for
// the same entity (after a refresh) keeps the card; the model must outlive
// the hooks.
template <class Card, class Look>
typename LiveRows<Card, Look>::Hooks composableCardHooks(
    const FeedListModel<FeedRow>& model,
    std::function<std::unique_ptr<Card>(const ComposableFeedNotifier::Record& record, typename Card::OnChange onChange,
                                        std::function<void()> repaint)>
        make,
    std::function<void(const std::string& uid)> changed,
    std::function<void(const std::string& uid, const sync::ComposableState& previous, const sync::ComposableState& next)>
        onStateChange)
{
    typename LiveRows<Card, Look>::Hooks hooks;
    hooks.make = [&model,
                  make = std::move(make),
                  changed = std::move(changed),
                  onStateChange = std::move(onStateChange)](int row, const std::string& uid) {
        return make(
            model.recordAt(row),
            [onStateChange, uid](const sync::ComposableState& previous, const sync::ComposableState& next) {
                if (onStateChange) {
                    onStateChange(uid, previous, next);
                }
            },
            [changed, uid] {
                if (changed) {
                    changed(uid);
                }
            });
    };
    hooks.fit = [&model](Card& card, int row) {
        const auto& record = model.recordAt(row);
        if (record.item == card.record().item && record.dataSource == card.record().dataSource) {
            return RowFit::same;
        }
        return card.setRecord(record) ? RowFit::reload : RowFit::updated;
    };
    hooks.load = [](Card& card) { card.load(); };
    hooks.eager = [](Card& card) { card.eagerLoad(); };
    hooks.look = [](const Card& card) { return card.rowLook(); };
    return hooks;
}

// The row as a peek. A row the service sent malformed still shows its uid
// and name; the warning names the row by `kind` ("scene", "asset").
model::ComposablePeek composablePeekOf(const FeedRow& row, std::string_view kind, const core::Logger& logger);

} // namespace qh::ui::feeds

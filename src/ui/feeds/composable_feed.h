#pragma once
// The composable feed a screen shows (the scene list, the asset grid): the
// feed's notifier, its model, the paged view over it and the row layer that
// binds its rows, made with the first request's feed and let go of in the
// reverse order (the rows before the view, the view before the model and the
// notifier). A later request shows its feed in the same view and rows from
// page 0; the old feed goes once nothing follows it. A bound row whose
// composable is deleted or pending delete leaves the feed and the cached page
// it came from.
//
// The rows' holders take a newer feed row of their entity
// (`bool setRecord(record)`: true when it is to load again), load themselves
// (`load`, `eagerLoad`: the row layer decides when) and say what they show
// (`rowLook`). A newer feed row for the same entity (after a refresh) keeps
// the holder.

#include "backend/repositories/feed_requests.h"
#include "sync/holders/composable_state.h"
#include "ui/feeds/feeds.h"
#include "ui/feeds/infinite_scroll_paged_builder.h"
#include "ui/feeds/live_rows.h"
#include "ui/feeds/paged_feed.h"

#include <functional>
#include <memory>
#include <string>

class QAbstractItemView;
class QBoxLayout;
class QWidget;

namespace qh::core {
class Logger;
class ProviderContainer;
} // namespace qh::core

namespace qh::ui::feeds {

class FeedRowPainter;

class ComposableFeedBase {
public:
    struct Setup {
        // The notifier of a request's feed.
        std::function<std::unique_ptr<ComposableFeedNotifier>(core::ProviderContainer& container,
                                                              backend::repositories::ComposableFeedRequest request,
                                                              const core::Logger& logger)>
            makeNotifier;
        // The view's options, asked for once when the view is made.
        std::function<FeedViewOptions()> viewOptions;
        // The view's object name.
        QString viewName;
        // The view and its rows are made (the row layer over them too).
        std::function<void(InfiniteScrollPagedBuilder& view)> viewMade;
    };

    // The view goes into `column` (stretched) as a child of `owner`; the
    // painter, the owner and `logger` must outlive the feed.
    ComposableFeedBase(core::ProviderContainer& container, QWidget& owner, QBoxLayout& column, FeedRowPainter& painter,
                       Setup setup, const core::Logger& logger);
    virtual ~ComposableFeedBase();
    ComposableFeedBase(const ComposableFeedBase&) = delete;
    ComposableFeedBase& operator=(const ComposableFeedBase&) = delete;

    // Shows the feed of `request`; false when it is the one shown.
    bool show(backend::repositories::ComposableFeedRequest request);

    // The feed shown; valid after the first show.
    ComposableFeedNotifier& notifier() const { return *m_notifier; }
    FeedListModel<FeedRow>& model() const { return m_feed->model(); }
    InfiniteScrollPagedBuilder& view() const { return *m_view; }
    // The request shown (empty before the first show).
    const backend::repositories::ComposableFeedRequest& request() const { return m_request; }

    // Takes the row of this uid out of the feed and out of its cached page.
    void remove(const std::string& uid);

protected:
    // The row layer over the view's rows and the model.
    virtual void makeRows(QAbstractItemView& rows) = 0;
    // Each state change of a bound row's composable.
    void stateChanged(const std::string& uid, const sync::ComposableState& next);

private:
    core::ProviderContainer& m_container;
    QWidget& m_owner;
    QBoxLayout& m_column;
    FeedRowPainter& m_painter;
    Setup m_setup;
    const core::Logger& m_logger;
    backend::repositories::ComposableFeedRequest m_request;
    std::unique_ptr<ComposableFeedNotifier> m_notifier;
    std::unique_ptr<NotifierFeed<ComposableFeedNotifier>> m_feed;
    InfiniteScrollPagedBuilder* m_view = nullptr;
};

template <class Holder, class Look>
class ComposableFeed final : public ComposableFeedBase {
public:
    using Rows = LiveRows<Holder, Look>;
    // A holder for a row's record; `onChange` gets each change of its
    // composable (previous, next), `changed` tells that what it shows changed.
    using MakeHolder =
        std::function<std::unique_ptr<Holder>(const ComposableFeedNotifier::Record& record,
                                              typename Holder::OnChange onChange, std::function<void()> changed)>;

    ComposableFeed(core::ProviderContainer& container, QWidget& owner, QBoxLayout& column, FeedRowPainter& painter,
                   Setup setup, MakeHolder make, const core::Logger& logger)
        : ComposableFeedBase(container, owner, column, painter, std::move(setup), logger), m_make(std::move(make))
    {}
    // The rows go first, while the view and the model they bind still exist.
    ~ComposableFeed() override { m_rows.reset(); }

    // The row layer; valid after the first show.
    Rows& rows() const { return *m_rows; }

protected:
    void makeRows(QAbstractItemView& rows) override { m_rows = std::make_unique<Rows>(rows, model(), hooks()); }

private:
    typename Rows::Hooks hooks()
    {
        typename Rows::Hooks hooks;
        hooks.make = [this](int row, const std::string& uid) {
            return m_make(
                model().recordAt(row),
                [this, uid](const sync::ComposableState&, const sync::ComposableState& next) {
                    // The row may leave the feed; its holder goes in a later turn.
                    stateChanged(uid, next);
                },
                [this, uid] {
                    if (m_rows) {
                        m_rows->changed(uid);
                    }
                });
        };
        hooks.fit = [this](Holder& holder, int row) {
            const auto& record = model().recordAt(row);
            if (record.item == holder.record().item && record.dataSource == holder.record().dataSource) {
                return RowFit::same;
            }
            return holder.setRecord(record) ? RowFit::reload : RowFit::updated;
        };
        hooks.load = [](Holder& holder) { holder.load(); };
        hooks.eager = [](Holder& holder) { holder.eagerLoad(); };
        hooks.look = [](const Holder& holder) { return holder.rowLook(); };
        return hooks;
    }

    MakeHolder m_make;
    std::unique_ptr<Rows> m_rows;
};

} // namespace qh::ui::feeds

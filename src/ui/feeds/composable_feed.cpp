/*
 * Shows one feed at a time in a single view. The first show builds the notifier, the model, the
 * view and the row layer in that order, each resting on the one before; a later show swaps only
 * the notifier beneath them. State changes of bound rows come back through stateChanged, which
 * takes a deleted row out by way of feedDelete.
 */
#include "ui/feeds/composable_feed.h"

#include "core/logger.h"
#include "ui/feeds/feed_delete.h"

#include <QAbstractItemView>
#include <QBoxLayout>
#include <QWidget>

namespace qh::ui::feeds {

namespace {

bool isDeleted(const sync::ComposableState& state)
{
    // A state with no synced data counts as not deleted, so its row stays.
    const auto* synced = state.synced();
    return synced != nullptr
           && (synced->data.status.is<model::ComposableStatusDeleted>()
               || synced->data.status.is<model::ComposableStatusPendingDelete>());
}

} // namespace

ComposableFeedBase::ComposableFeedBase(core::ProviderContainer& container, QWidget& owner, QBoxLayout& column,
                                       FeedRowPainter& painter, Setup setup, const core::Logger& logger)
    : m_container(container), m_owner(owner), m_column(column), m_painter(painter), m_setup(std::move(setup)),
      m_logger(logger)
{}

ComposableFeedBase::~ComposableFeedBase()
{
    // The derived class let the rows go; the view goes before the model and the notifier.
    delete m_view;
    m_view = nullptr;
}

bool ComposableFeedBase::show(backend::repositories::ComposableFeedRequest request)
{
    // The notifier is tested as well because m_request starts default-constructed: a first request
    // equal to that default must still build the view.
    if (m_notifier && request == m_request) {
        return false;
    }
    m_request = std::move(request);
    auto notifier = m_setup.makeNotifier(m_container, m_request, m_logger);
    if (m_feed) {
        // The same view and rows show the new feed from page 0; the old feed
        // goes once nothing follows it.
        m_feed->setNotifier(*notifier);
        m_notifier = std::move(notifier);
        return true;
    }
    m_notifier = std::move(notifier);
    m_feed = std::make_unique<NotifierFeed<ComposableFeedNotifier>>(
        *m_notifier,
        [](const FeedRow& row) { return row.value("uid", std::string()); },
        [](const FeedRow& row) { return QString::fromStdString(row.value("name", std::string())); },
        m_logger);
    m_view = new InfiniteScrollPagedBuilder(*m_feed, m_painter, m_setup.viewOptions(), &m_owner);
    m_view->setObjectName(m_setup.viewName);
    m_column.addWidget(m_view, 1);
    // makeRows is virtual and its override reads model(), so it can run only here, after
    // construction and once m_feed is set. It comes before viewMade, which may count on the rows.
    if (QAbstractItemView* rows = m_view->rowsView()) {
        makeRows(*rows);
    }
    if (m_setup.viewMade) {
        m_setup.viewMade(*m_view);
    }
    return true;
}

void ComposableFeedBase::remove(const std::string& uid)
{
    // Dereferences the notifier, so a show must have come first.
    feedDelete(m_container, *m_notifier, {uid}, m_logger);
}

void ComposableFeedBase::stateChanged(const std::string& uid, const sync::ComposableState& next)
{
    if (isDeleted(next)) {
        remove(uid);
    }
}

} // namespace qh::ui::feeds

#pragma once
// What a feed view needs of its paging engine, whatever the row type: the
// shape of the state, the page requests, retry and reload, and the model that
// mirrors the rows. NotifierFeed adapts one InfiniteScrollNotifier at a time:
// a screen whose filter names another feed hands it the new one, and the
// model, its view and the rows' holders stay.

#include "core/logger.h"
#include "core/spawn.h"
#include "core/state_holder.h"
#include "ui/feeds/feed_list_model.h"

#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qh::ui::feeds {

struct FeedViewState {
    bool hasRecords = false; // something was loaded (possibly no rows)
    std::size_t count = 0;
    std::optional<std::string> error;
    std::optional<std::int64_t> nextPageKey;
};

class PagedFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual FeedViewState viewState() const = 0;
    // Started, not awaited; a failure shows in the state.
    virtual void loadPage(std::int64_t page, std::int64_t limit) = 0;
    virtual QCoro::Task<bool> retry(std::int64_t limit) = 0;
    virtual void reload(std::int64_t limit) = 0;
    virtual FeedModelBase& model() = 0;

Q_SIGNALS:
    // After the model took the new state.
    void stateChanged();
    // Another feed took this one's place; its first state follows.
    void replaced();
};

template <class Notifier>
class NotifierFeed final : public PagedFeed {
public:
    using Item = typename std::remove_cvref_t<decltype(*std::declval<typename Notifier::Record>().item)>;
    using Model = FeedListModel<Item>;

    // The holder must outlive this adapter.
    NotifierFeed(Notifier& notifier, typename Model::KeyOf keyOf, typename Model::TextOf textOf,
                 const core::Logger& logger, QObject* parent = nullptr)
        : PagedFeed(parent), m_notifier(&notifier), m_model(std::move(keyOf), std::move(textOf)), m_logger(logger)
    {
        follow();
    }

    // Shows another holder's feed in place of this one's (the holder must
    // outlive this adapter, or the next change): the model takes the new
    // feed's rows as one more state.
    void setNotifier(Notifier& notifier)
    {
        if (&notifier == m_notifier) {
            return;
        }
        QObject::disconnect(m_subscription);
        m_notifier = &notifier;
        Q_EMIT replaced();
        follow();
    }

    FeedViewState viewState() const override
    {
        const auto& s = m_notifier->state();
        return {s.records.has_value(), s.size(), s.error, s.nextPageKey};
    }
    void loadPage(std::int64_t page, std::int64_t limit) override
    {
        core::spawn(m_notifier->load(page, limit), "load of page " + std::to_string(page), m_logger);
    }
    QCoro::Task<bool> retry(std::int64_t limit) override { return m_notifier->retry(limit); }
    void reload(std::int64_t limit) override { m_notifier->reload(limit); }
    Model& model() override { return m_model; }
    Notifier& notifier() { return *m_notifier; }

private:
    void follow()
    {
        m_subscription = m_notifier->subscribe(
            this,
            [this](const typename Notifier::State& state) {
                m_model.apply(state);
                Q_EMIT stateChanged();
            },
            core::Subscribe::withCurrent);
    }

    Notifier* m_notifier;
    Model m_model;
    const core::Logger& m_logger;
    QMetaObject::Connection m_subscription;
};

} // namespace qh::ui::feeds

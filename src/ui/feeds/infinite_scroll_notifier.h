#pragma once
// The paging engine of every feed: asks the feed's repository for page after
// page (skip = page x limit), keeps the rows loaded so far, shows page 0 from
// the GraphQL cache at once and then replaces it by the network's answer,
// turns failures into short user texts and offers retry, reload, refresh and
// local deletion.
//
// Item is the row type, Request the feed's filter record and Data the
// operation's data record (read from the answer's JSON by Data::fromJson);
// the mapper turns one page's data into its rows.
//
// Two choices differ from a plain reading of the paging rules, because the
// plain reading loses rows:
// - After the network's answer to a cached page 0, the next page key follows
//   the network page's row count; keeping the cached page's key would end the
//   feed whenever the cache held a short page, and later rows never show.
// - The rows before a page are read when that page is published, not before
//   its fetch: a network answer of page 0 that lands meanwhile would be undone.
// - No page but page 0 starts while a refresh runs, and a later page that was
//   on its way when the refresh began is dropped when it lands: its rows
//   follow the list the refresh replaces, and would land before page 0 or
//   after it with the pages between them missing. A page asked meanwhile is
//   asked once the refresh has landed (the page after the refreshed rows).

#include "backend/graphql/operation.h"
#include "backend/repositories/repository_base.h"
#include "core/logger.h"
#include "core/spawn.h"
#include "core/state_holder.h"
#include "ui/feeds/feed_page_source.h"
#include "ui/feeds/infinite_scroll_state.h"

#include <QCoroTask>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qh::ui::feeds {

template<class Item, class Request, class Data>
class InfiniteScrollNotifier : public core::StateHolder<InfiniteScrollState<Item>> {
public:
    using State = InfiniteScrollState<Item>;
    using Record = ResultData<Item>;
    using Records = typename State::Records;
    using Mapper = std::function<std::vector<Item>(const Data&)>;
    using Base = core::StateHolder<State>;

    InfiniteScrollNotifier(std::shared_ptr<FeedPageSource<Request>> source, Request request, Mapper mapper,
                           const core::Logger& logger, bool useCachedFirstPage = true, QObject* parent = nullptr)
        : Base(State{}, parent),
          m_source(std::move(source)),
          m_request(std::move(request)),
          m_mapper(std::move(mapper)),
          m_logger(&logger),
          m_useCachedFirstPage(useCachedFirstPage)
    {
    }

    // Reads the repository from its provider at every page.
    template<class Repo>
    InfiniteScrollNotifier(core::ProviderContainer& container, const core::Provider<Repo>& repositoryProvider,
                           Request request, Mapper mapper, const core::Logger& logger, bool useCachedFirstPage = true,
                           QObject* parent = nullptr)
        : InfiniteScrollNotifier(std::make_shared<RepositoryPageSource<Request>>(container, repositoryProvider),
                                 std::move(request), std::move(mapper), logger, useCachedFirstPage, parent)
    {
    }

    const Request& request() const { return m_request; }
    bool useCachedFirstPage() const { return m_useCachedFirstPage; }

    // The rows of the page, possibly none, or nothing when the page failed.
    QCoro::Task<std::optional<Records>> load(std::int64_t page, std::int64_t limit)
    {
        if (page != 0 && this->state().refreshing) {
            m_logger->fine("[" + std::to_string(page) + "] asked during a refresh, asked again once it landed");
            m_askedDuringRefresh = true;
            co_return this->state().records.value_or(Records{});
        }
        if (this->state().hasPage(page)) {
            m_logger->finest([&] { return "[" + std::to_string(page) + "] skipping loading state.previousPageKeys=" + keysText(); });
            QTimer::singleShot(0, this, [this] {
                if (this->mounted()) {
                    this->setState(this->state());
                }
            });
            co_return this->state().records.value_or(Records{});
        }

        const std::int64_t skip = page * limit;
        const bool fromCache = m_useCachedFirstPage && page == 0 && !this->state().reloading && !this->state().refreshing;
        const auto policy = fromCache ? backend::graphql::FetchPolicy::cacheAndNetwork : backend::graphql::FetchPolicy::networkOnly;
        m_logger->info("[" + std::to_string(page) + "] fetching (" + backend::graphql::toString(policy) + ") skip="
                       + std::to_string(skip) + " limit=" + std::to_string(limit));

        // Everything used after a wait is held by the frame, never read from
        // a holder that may be gone by then.
        const auto alive = this->guard();
        const core::Logger* log = m_logger;
        const std::string tag = "[" + std::to_string(page) + "] ";
        std::shared_ptr<FeedPageSource<Request>> source = m_source;
        const Request request = m_request;
        const std::uint64_t refreshes = m_refreshes;
        try {
            FeedPage primary;
            try {
                primary = co_await source->fetch(request, skip, limit, policy);
            } catch (const backend::repositories::TimeoutException&) {
                log->severe(tag + "timeout");
                if (alive) {
                    publishError(kFeedTimeoutText);
                }
                co_return std::nullopt;
            }
            if (!alive) {
                co_return std::nullopt;
            }
            log->finer(tag + "incomming data(" + backend::graphql::toString(primary.response.dataSource) + ")");
            if (primary.response.hasErrors() || !primary.response.data) {
                failResponse(primary.response);
                co_return std::nullopt;
            }
            Records rows = toRecords(primary);
            const std::size_t n = rows.size();
            log->fine(tag + "received " + std::to_string(n) + " records");

            if (page != 0 && refreshes != m_refreshes) {
                dropStalePage(tag);
                co_return std::nullopt;
            }
            const State& current = this->state();
            if (current.hasPage(page)) {
                // The view asks for the next page again whenever a new state
                // arms it, so a page may be asked twice while it loads; the
                // load that landed first has published it, and its rows must
                // not show twice.
                log->fine(tag + "already published by a load beside this one");
                co_return rows;
            }
            State next = current;
            Records before = current.previousPageKeys.empty() ? Records{} : current.records.value_or(Records{});
            const std::size_t base = before.size();
            log->fine(tag + "inserting from " + std::to_string(base) + " to " + lastIndex(base, n));
            before.insert(before.end(), rows.begin(), rows.end());
            next.records = std::move(before);
            next.nextPageKey = static_cast<std::int64_t>(n) >= limit ? std::optional<std::int64_t>(page + 1) : std::nullopt;
            if (!next.hasPage(page)) {
                next.previousPageKeys.push_back(page);
            }
            next.refreshing = false;
            next.reloading = false;
            this->setState(std::move(next));
            log->finer(tag + "fetch complete");

            if (primary.response.dataSource != backend::graphql::DataSource::cache) {
                co_return rows;
            }

            const auto secondaryPolicy = backend::graphql::FetchPolicy::networkOnly;
            log->info(tag + "fetching (secondary) " + backend::graphql::toString(secondaryPolicy) + " skip="
                      + std::to_string(skip) + " limit=" + std::to_string(limit));
            FeedPage secondary;
            try {
                secondary = co_await source->fetch(request, skip, limit, secondaryPolicy);
            } catch (const backend::repositories::TimeoutException&) {
                log->severe(tag + "timeout");
                if (alive) {
                    publishError(kFeedTimeoutText);
                }
                co_return std::nullopt;
            }
            if (!alive) {
                co_return std::nullopt;
            }
            log->finer(tag + "(secondary) incomming data(" + backend::graphql::toString(secondary.response.dataSource) + ")");
            if (secondary.response.hasErrors() || !secondary.response.data) {
                failResponse(secondary.response);
                co_return std::nullopt;
            }
            Records network = toRecords(secondary);
            const std::size_t m = network.size();
            log->fine(tag + "(secondary) received " + std::to_string(m) + " records");
            if (m == 0) {
                co_return network;
            }
            if (page != 0 && refreshes != m_refreshes) {
                dropStalePage(tag);
                co_return std::nullopt;
            }
            log->fine(tag + "cutting and replacing " + std::to_string(base) + " to " + lastIndex(base, n) + ", with "
                      + std::to_string(base) + " to " + lastIndex(base, m));
            const State& now = this->state();
            State spliced = now;
            const Records& held = now.records.value_or(Records{});
            const std::size_t cut = std::min(held.size(), base);
            Records out;
            out.reserve(held.size() - cut + m);
            out.insert(out.end(), held.begin(), held.begin() + static_cast<std::ptrdiff_t>(cut));
            out.insert(out.end(), network.begin(), network.end());
            const std::size_t resume = std::min(held.size(), base + n);
            out.insert(out.end(), held.begin() + static_cast<std::ptrdiff_t>(resume), held.end());
            spliced.records = std::move(out);
            // Only while no later page has completed: its key is the one that counts then.
            if (!now.previousPageKeys.empty() && now.previousPageKeys.back() == page) {
                spliced.nextPageKey = static_cast<std::int64_t>(m) >= limit ? std::optional<std::int64_t>(page + 1) : std::nullopt;
            }
            spliced.refreshing = false;
            spliced.reloading = false;
            this->setState(std::move(spliced));
            co_return network;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (alive) {
                log->severe("load error: " + describe(failure));
                publishError(kFeedLoadErrorText);
            }
            std::rethrow_exception(failure);
        }
    }

    // Loads the last loaded page again (and the page after it); false when it
    // failed again. With no page loaded (a failed refresh) it resets the feed.
    QCoro::Task<bool> retry(std::int64_t limit)
    {
        m_logger->info("retry");
        if (this->state().previousPageKeys.empty()) {
            reload(limit);
            co_return true;
        }
        const auto alive = this->guard();
        const core::Logger* log = m_logger;
        State cut = this->state();
        const std::int64_t last = cut.previousPageKeys.back();
        cut.previousPageKeys.pop_back();
        if (cut.records) {
            const std::size_t drop = std::min<std::size_t>(cut.records->size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
            cut.records->resize(cut.records->size() - drop);
        }
        cut.error.reset();
        this->setState(std::move(cut));

        std::optional<Records> again = co_await load(last, limit);
        if (!alive) {
            co_return false;
        }
        if (!again) {
            log->finer("an error occired during retry");
            co_return false;
        }
        State cleared = this->state();
        cleared.error.reset();
        this->setState(std::move(cleared));
        if (const auto next = this->state().nextPageKey) {
            co_await load(*next, limit);
        }
        co_return true;
    }

    // Resets the feed; its view then asks for page 0, from the network.
    void reload(std::int64_t /*limit*/)
    {
        m_logger->info("reload...");
        State reset;
        reset.reloading = true;
        this->setState(std::move(reset));
    }

    // Loads page 0 again from the network; the rows stay until it answers. A
    // refresh while one runs is ignored.
    QCoro::Task<void> refresh(std::int64_t limit)
    {
        if (!this->mounted() || this->state().refreshing) {
            co_return;
        }
        m_logger->info("refreshing...");
        ++m_refreshes;
        m_askedDuringRefresh = false;
        const auto alive = this->guard();
        State next = this->state();
        next.previousPageKeys.clear();
        next.error.reset();
        next.refreshing = true;
        this->setState(std::move(next));
        const std::optional<Records> first = co_await load(0, limit);
        if (!alive) {
            co_return;
        }
        const bool asked = std::exchange(m_askedDuringRefresh, false);
        // A failed refresh keeps the old rows with no page key: a later page
        // now would replace them all, so it waits for the user's retry.
        if (asked && first && !this->state().refreshing) {
            if (const auto following = this->state().nextPageKey) {
                core::spawn(load(*following, limit), "load of page " + std::to_string(*following), *m_logger);
            }
        }
    }

    // Removes the first row equal to the given one; page keys stay.
    void remove(const Record& record)
    {
        State next = this->state();
        if (!next.records) {
            return;
        }
        auto it = std::find(next.records->begin(), next.records->end(), record);
        if (it == next.records->end()) {
            return;
        }
        next.records->erase(it);
        this->setState(std::move(next));
    }

    // Calls `removed` with the item and the page request of every row that
    // passes the test, in list order, then removes them all.
    void deleteWhere(const std::function<bool(const Record&)>& test,
                     const std::function<void(const Item&, const backend::graphql::OperationRequest&)>& removed)
    {
        State next = this->state();
        if (!next.records) {
            return;
        }
        Records kept;
        kept.reserve(next.records->size());
        for (const Record& r : *next.records) {
            if (test(r)) {
                if (removed && r.item && r.request) {
                    removed(*r.item, *r.request);
                }
            } else {
                kept.push_back(r);
            }
        }
        if (kept.size() == next.records->size()) {
            return;
        }
        next.records = std::move(kept);
        this->setState(std::move(next));
    }

    std::vector<Item> getData() const
    {
        std::vector<Item> out;
        if (const auto& records = this->state().records) {
            out.reserve(records->size());
            for (const Record& r : *records) {
                out.push_back(*r.item);
            }
        }
        return out;
    }

private:
    Records toRecords(const FeedPage& page) const
    {
        std::vector<Item> items = m_mapper(Data::fromJson(*page.response.data));
        Records out;
        out.reserve(items.size());
        for (Item& item : items) {
            out.push_back(Record{std::make_shared<const Item>(std::move(item)), page.request, page.response.dataSource});
        }
        return out;
    }

    void failResponse(const backend::graphql::OperationResponse& response)
    {
        m_logger->severe("graphqlErrors=" + describeGraphqlErrors(response));
        m_logger->severe("linkException=" + describeLinkError(response));
        publishError(feedErrorText(response));
    }

    void publishError(std::string text)
    {
        State next = this->state();
        next.error = std::move(text);
        next.refreshing = false;
        next.reloading = false;
        this->setState(std::move(next));
    }

    // A page that was on its way when a refresh began lands: its rows belong
    // to the list the refresh replaces. While the refresh runs, the page is
    // asked again once it has landed.
    void dropStalePage(const std::string& tag)
    {
        m_logger->fine(tag + "dropped: a refresh began while it loaded");
        if (this->state().refreshing) {
            m_askedDuringRefresh = true;
        } else {
            // The refresh landed first; its rows armed the view again.
            this->setState(this->state());
        }
    }

    std::string keysText() const
    {
        std::string out = "[";
        const auto& keys = this->state().previousPageKeys;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            out += (i ? ", " : "") + std::to_string(keys[i]);
        }
        return out + "]";
    }

    static std::string lastIndex(std::size_t base, std::size_t count)
    {
        return std::to_string(static_cast<std::int64_t>(base + count) - 1);
    }

    static std::string describe(const std::exception_ptr& failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown failure";
        }
    }

    std::shared_ptr<FeedPageSource<Request>> m_source;
    Request m_request;
    Mapper m_mapper;
    const core::Logger* m_logger;
    bool m_useCachedFirstPage;
    // Counts the refreshes begun, so a page knows that one began while it loaded.
    std::uint64_t m_refreshes = 0;
    bool m_askedDuringRefresh = false;
};

} // namespace qh::ui::feeds

/*
 * Plays the server side of a paged feed, so that the paging engine can be tested without network
 * or real time. For each fetch the source records the call, asks the test's script for an answer,
 * waits that answer's delay on the fake clock and then returns a page or throws. Row answers carry
 * JSON that TestData accepts and testRows turns back into uids. TestNotifier binds the engine to
 * these types.
 */
#pragma once
// A feed repository for the paging engine's tests: answers each page from a
// script after a delay on a fake clock, and records what it was asked.

#include "core/clock.h"
#include "ui/feeds/feed_page_source.h"
#include "ui/feeds/infinite_scroll_notifier.h"

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qh::ui::feeds::test {

struct TestRequest {
    std::string id = "feed";
    bool operator==(const TestRequest&) const = default;
};

// The data record of the test feed: {"rows": ["uid", ...]}.
struct TestData {
    core::Json json;
    static TestData fromJson(const core::Json& j)
    {
        // A badData answer fails here, when the page is parsed; the fetch that delivered it
        // succeeds.
        if (!j.is_object() || !j.contains("rows") || !j["rows"].is_array()) {
            throw std::runtime_error("TestData: no rows");
        }
        return {j};
    }
};

inline std::vector<std::string> testRows(const TestData& data)
{
    std::vector<std::string> out;
    for (const auto& r : data.json["rows"]) {
        out.push_back(r.get<std::string>());
    }
    return out;
}

using TestNotifier = InfiniteScrollNotifier<std::string, TestRequest, TestData>;

struct Call {
    std::int64_t skip;
    std::int64_t limit;
    backend::graphql::FetchPolicy policy;
};

// Rows matter only for the rows kind and message only for the two error kinds. The delay applies
// to every kind, failures included.
struct Answer {
    enum class Kind { rows, timeout, graphqlError, linkError, badData };
    Kind kind = Kind::rows;
    std::vector<std::string> rows;
    backend::graphql::DataSource source = backend::graphql::DataSource::network;
    std::chrono::milliseconds after{10};
    std::string message;
};

// "<prefix>0" ... "<prefix><n-1>" from `from` on.
inline std::vector<std::string> uids(const std::string& prefix, int n, int from = 0)
{
    // With prefix "a", n = 3 and from = 2 this gives a2, a3, a4. A count of zero gives an empty
    // list.
    std::vector<std::string> out;
    for (int i = from; i < from + n; ++i) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

class FakeFeedSource final : public FeedPageSource<TestRequest> {
public:
    explicit FakeFeedSource(core::FakeClock& clock) : m_clock(clock) { }

    // Must be set before the first fetch, as calling an empty std::function throws.
    std::function<Answer(const Call&)> script;
    std::vector<Call> calls;
    // Fetches now waiting on the clock, so a test can see whether a page is still under way.
    int pending = 0;

    QCoro::Task<FeedPage> fetch(TestRequest request, std::int64_t skip, std::int64_t limit,
                                backend::graphql::FetchPolicy policy) override
    {
        const Call call{skip, limit, policy};
        // The call is recorded and answered before the wait, so a test can inspect it while the
        // page is pending, and changing the script later does not affect it.
        calls.push_back(call);
        const Answer answer = script(call);
        auto sent = std::make_shared<backend::graphql::OperationRequest>();
        sent->operationName = "GetTestFeed";
        // The id shows the page asked for: skip 20 and limit 10 on the default request give
        // "feed-20-10".
        sent->requestId = request.id + "-" + std::to_string(skip) + "-" + std::to_string(limit);
        sent->fetchPolicy = policy;
        ++pending;
        co_await m_clock.delay(answer.after);
        // Lowered before the answer is built, so a timeout that throws below does not leave the
        // count too high.
        --pending;
        backend::graphql::OperationResponse response;
        switch (answer.kind) {
        case Answer::Kind::timeout:
            throw backend::repositories::TimeoutException();
        case Answer::Kind::rows:
            response.data = core::Json{{"rows", answer.rows}};
            response.dataSource = answer.source;
            break;
        case Answer::Kind::graphqlError:
            // The data is an explicit JSON null beside the error list, and the source is network
            // whatever the script set.
            response.data = core::Json(nullptr);
            response.graphqlErrors = std::vector<backend::graphql::GraphqlError>{{answer.message, {{"message", answer.message}}}};
            response.dataSource = backend::graphql::DataSource::network;
            break;
        case Answer::Kind::linkError:
            // Only the link error is filled in; data and source keep their defaults.
            response.linkError = backend::graphql::LinkError{backend::graphql::LinkError::Kind::network, answer.message, {}, {}};
            break;
        case Answer::Kind::badData:
            response.data = core::Json{{"other", 1}};
            response.dataSource = answer.source;
            break;
        }
        co_return FeedPage{std::move(response), std::move(sent)};
    }

private:
    // Held by reference, so the clock must outlive the source and any fetch still waiting on it.
    core::FakeClock& m_clock;
};

} // namespace qh::ui::feeds::test

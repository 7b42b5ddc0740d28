// The shared rules of the load policy and the version state's value semantics.

#include "sync/holders/composable_version_state.h"
#include "sync/holders/entity_names.h"

#include <gtest/gtest.h>

namespace qh::sync {
namespace {

using namespace std::chrono_literals;
using core::Instant;
using namespace qh::entity;

// Measures ages from one fixed instant, so a limit can be tested to the microsecond without the
// real clock. Tables of ages and load sources are run through isTooFresh and isStaleSource, texts
// are compared with literals, and the version state is checked for its data, its equality and
// whether an operation is running.
const Instant kNow = core::DateTimeHelpers::parse("2027-01-01T00:00:00Z");

TEST(LoadPolicy, FreshnessEdge)
{
    struct Case {
        std::chrono::microseconds age;
        bool fresh;
    };
    // The age is subtracted from kNow, so -1h puts the load an hour ahead of the clock, which
    // still counts as fresh. The limit is included: 5 s is fresh, 5 s and 1 us is not.
    for (const auto c : {Case{5s, true}, Case{5s + 1us, false}, Case{0s, true}, Case{-1h, true}, Case{1h, false}}) {
        SCOPED_TRACE(c.age.count());
        EXPECT_EQ(isTooFresh(kNow - c.age, kNow), c.fresh);
    }
}

TEST(LoadPolicy, StaleSourcesForTheEagerRule)
{
    struct Case {
        LoadSource source;
        bool stale;
    };
    // A cached value may be 120 s old, limit included, and one without a stored time is stale. A
    // websocket delta is stale whatever the time, a full update is not.
    const Case cases[] = {
        {load_source::Network{}, false},
        {load_source::WebsocketFullUpdate{}, false},
        {load_source::WebsocketDeltaUpdate{}, true},
        {load_source::Cache{std::nullopt}, true},
        {load_source::Cache{kNow - 120s}, false},
        {load_source::Cache{kNow - 120s - 1us}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.source));
        EXPECT_EQ(isStaleSource(c.source, kNow), c.stale);
    }
}

TEST(LoadPolicy, TextForms)
{
    EXPECT_EQ(toString(LoadSource(load_source::Network{})), "LoadSource.network()");
    EXPECT_EQ(toString(LoadSource(load_source::Cache{kNow})), "LoadSource.cache(cacheStoredAt: 2027-01-01T00:00:00.000Z)");
    EXPECT_EQ(toString(LoadSource(load_source::Cache{})), "LoadSource.cache(cacheStoredAt: null)");
    EXPECT_EQ(toString(LoadSource(load_source::WebsocketDeltaUpdate{})), "LoadSource.websocketDeltaUpdate()");
    EXPECT_EQ(durationText(12s + 500ms), "0:00:12.500000");
    // The sign stands before the whole text, not before each part: -(3600 + 120 + 3) s is -3723 s
    // and prints as -1:02:03.
    EXPECT_EQ(durationText(-(1h + 2min + 3s)), "-1:02:03.000000");
    // Whole seconds are cut, not rounded: 20.999 s gives 20.
    EXPECT_EQ(wholeSeconds(20s + 999ms), 20);
    EXPECT_EQ(behaviourTypeName(NetworkFirstWebsocketEager{}), "networkFirstWebsocketEager");
    EXPECT_EQ(CVFailure::retryFailure("no", kNow).toString(),
              "CVFailure.retryFailure(message: no, timestamp: 2027-01-01T00:00:00.000Z)");
    EXPECT_EQ(CVFailure::extractingFailure("x", kNow).title(), "Extracting Error");
}

TEST(VersionState, DataAndEquality)
{
    model::ComposableVersion v;
    v.id = 7;
    using S = ComposableVersionState;
    EXPECT_EQ(S{}.data(), nullptr);
    for (const S& s : {S(S::Extracting{v}), S(S::Retrying{v}), S(S::Updating{0.5, v}),
                       S(S::Synced{.data = v, .loadSource = load_source::Network{}, .loadTime = kNow})}) {
        ASSERT_NE(s.data(), nullptr) << s.toString();
        EXPECT_EQ(s.data()->id, 7);
    }
    const S a = S::Synced{.data = v, .loadSource = load_source::Network{}, .loadTime = kNow};
    // One microsecond of load time makes two otherwise equal states differ.
    const S b = S::Synced{.data = v, .loadSource = load_source::Network{}, .loadTime = kNow + 1us};
    EXPECT_NE(a, b);
    EXPECT_TRUE(S(S::Cancelling{v}).isOperationRunning());
    EXPECT_FALSE(S(S::Retrying{v}).isOperationRunning());
    EXPECT_EQ(S(S::NotSynced{}).toString(), "ComposableVersionState.notSynced(error: null)");
}

} // namespace
} // namespace qh::sync

// The shared rules of the load policy: freshness, stale sources for the eager
// rule, and the text forms the log lines print.

#include "entity/load_policy.h"

#include <gtest/gtest.h>

namespace qh::entity {
namespace {

using namespace std::chrono_literals;
using core::Instant;

// A fixed instant, handed to the rules as the present, keeps the edges below exact to the
// microsecond whatever the clock says.
const Instant kNow = core::DateTimeHelpers::parse("2027-01-01T00:00:00Z");

TEST(LoadPolicy, FreshnessEdge)
{
    struct Case {
        std::chrono::microseconds age;
        bool fresh;
    };
    // The limit belongs to the fresh side: an age of exactly 5 s still counts, one microsecond
    // more does not. A negative age puts the instant an hour after kNow, and such a future time
    // counts as fresh as well.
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
    // A cache entry without a stored time is stale. One with a time turns stale only past 120 s,
    // so exactly 120 s is not yet stale.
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
    EXPECT_EQ(toString(LoadSource(load_source::Cache{kNow})),
              "LoadSource.cache(cacheStoredAt: 2027-01-01T00:00:00.000Z)");
    EXPECT_EQ(toString(LoadSource(load_source::Cache{})), "LoadSource.cache(cacheStoredAt: null)");
    EXPECT_EQ(toString(LoadSource(load_source::WebsocketDeltaUpdate{})), "LoadSource.websocketDeltaUpdate()");
    EXPECT_EQ(durationText(12s + 500ms), "0:00:12.500000");
    // The sign stands once before the whole text and the hours are not padded: minus 3723 s gives
    // -1:02:03.
    EXPECT_EQ(durationText(-(1h + 2min + 3s)), "-1:02:03.000000");
    // Cut, not rounded: 20.999 s gives 20.
    EXPECT_EQ(wholeSeconds(20s + 999ms), 20);
    EXPECT_EQ(behaviourTypeName(NetworkFirstWebsocketEager{}), "networkFirstWebsocketEager");
}

} // namespace
} // namespace qh::entity

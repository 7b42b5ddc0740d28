// The version state's value semantics and failure texts.

#include "sync/holders/composable_version_state.h"

#include <gtest/gtest.h>

namespace qh::sync {
namespace {

using namespace std::chrono_literals;
using core::Instant;

// A fixed instant, so that the expected texts can be written out exactly.
const Instant kNow = core::DateTimeHelpers::parse("2027-01-01T00:00:00Z");

TEST(VersionState, FailureTexts)
{
    // Milliseconds are printed even when they are zero: an input ending in "00Z" comes back as
    // "00.000Z".
    EXPECT_EQ(CVFailure::retryFailure("no", kNow).toString(),
              "CVFailure.retryFailure(message: no, timestamp: 2027-01-01T00:00:00.000Z)");
    EXPECT_EQ(CVFailure::extractingFailure("x", kNow).title(), "Extracting Error");
}

TEST(VersionState, DataAndEquality)
{
    model::ComposableVersion v;
    v.id = 7;
    using S = ComposableVersionState;
    // A default state carries no version, so callers must be ready for null.
    EXPECT_EQ(S{}.data(), nullptr);
    for (const S& s : {S(S::Extracting{v}),
                       S(S::Retrying{v}),
                       S(S::Updating{0.5, v}),
                       S(S::Synced{.data = v, .loadSource = load_source::Network{}, .loadTime = kNow})}) {
        ASSERT_NE(s.data(), nullptr) << s.toString();
        EXPECT_EQ(s.data()->id, 7);
    }
    // The two states differ by one microsecond of load time only, less than the printed
    // milliseconds show, and still compare unequal.
    const S a = S::Synced{.data = v, .loadSource = load_source::Network{}, .loadTime = kNow};
    const S b = S::Synced{.data = v, .loadSource = load_source::Network{}, .loadTime = kNow + 1us};
    EXPECT_NE(a, b);
    // Retrying carries a version as Cancelling does, but does not count as a running operation.
    EXPECT_TRUE(S(S::Cancelling{v}).isOperationRunning());
    EXPECT_FALSE(S(S::Retrying{v}).isOperationRunning());
    EXPECT_EQ(S(S::NotSynced{}).toString(), "ComposableVersionState.notSynced(error: null)");
}

} // namespace
} // namespace qh::sync

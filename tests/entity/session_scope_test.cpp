// What a sign-out lets go of: the session's generation moves on before any
// family goes, every family goes in its order, and one that fails stops none
// of the others.

#include "core/provider.h"
#include "core/state_holder.h"
#include "entity/account_session.h"
#include "entity/missing_seam.h"
#include "entity/session_scope.h"

#include "support/run_task.h"
#include "support/temp_home.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qh::entity {
namespace {

class Counter : public core::StateHolder<int> {
public:
    Counter() : StateHolder(0) {}
};

const core::FamilyProvider<Counter, std::int64_t> countersProvider{
    "countersProvider", [](core::Ref&, const std::int64_t&) { return std::make_unique<Counter>(); }};

TEST(SessionScope, EndsTheSessionThenLetsGoOfEveryFamilyInOrderEvenPastAFailure)
{
    test::TempHome home;
    core::ProviderContainer container;
    test::useFolders(container, home);
    auto session = container.read(accountSessionProvider);
    // Taken before the sign-out, so that isCurrent can tell afterwards whether the session has
    // moved on.
    const auto generation = session->generation();

    std::vector<std::string> seen;
    SessionScope scope;
    // Records what the session answers while this step runs. If the generation were still current
    // here, the entry would read "first in the old session" and the comparison of `seen` would
    // fail; that is how the order is checked.
    scope.add("first", [&](core::ProviderContainer&) {
        seen.push_back(session->isCurrent(generation) ? "first in the old session" : "first");
    });
    // Leaves its mark before it throws, so the test sees that it ran, and the counters added after
    // it show that the failure did not end the sign-out.
    scope.add("broken", [&](core::ProviderContainer&) {
        seen.push_back("broken");
        throw std::runtime_error("cannot let go");
    });
    scope.addFamily(countersProvider);
    test::useSessionScope(container, std::move(scope));

    // Two keys of one family, so that letting go of just one of them would be noticed.
    auto a = container.read(countersProvider, std::int64_t{1});
    auto b = container.read(countersProvider, std::int64_t{2});
    container.read(sessionScopeProvider)->endSession(container);

    EXPECT_EQ(seen, (std::vector<std::string>{"first", "broken"}));
    EXPECT_FALSE(a->mounted());
    EXPECT_FALSE(b->mounted());
    EXPECT_FALSE(session->isCurrent(generation));
    // The clearing may end after endSession has returned, so it is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return session->clearingDone(); }, std::chrono::seconds(5)));
}

TEST(SessionScope, ASignOutWithoutAnInstalledScopeFailsWithItsName)
{
    core::ProviderContainer container;
    try {
        container.read(sessionScopeProvider);
        // Without this the test would pass in silence if the read did not throw.
        FAIL() << "read an uninstalled scope";
    } catch (const MissingSeam& e) {
        EXPECT_EQ(std::string(e.what()), "the session scope is not installed");
    }
}

} // namespace
} // namespace qh::entity

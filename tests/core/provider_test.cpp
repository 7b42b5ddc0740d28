#include "core/provider.h"

#include "support/run_task.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace qh::core;
using namespace std::chrono_literals;

namespace {

int g_created = 0;

// A holder that numbers its instances, so a test can tell a rebuilt one.
class Counter : public StateHolder<int> {
public:
    explicit Counter(int start = 0) : StateHolder<int>(start), serial(++g_created) {}
    void set(int v) { setState(v); }
    const int serial;
};

struct Plain {
    int serial = ++g_created;
};

const Provider<Counter> keptCounter{"keptCounter", Lifetime::keepAlive,
                                    [](Ref&) { return std::make_unique<Counter>(); }};
const Provider<Counter> autoCounter{"autoCounter", Lifetime::autoDispose,
                                    [](Ref&) { return std::make_unique<Counter>(); }};
const FamilyProvider<Counter, int> counterFamily{
    "counterFamily", [](Ref&, const int& id) { return std::make_unique<Counter>(id * 10); }};
const Provider<Plain> plainProvider{"plainProvider", Lifetime::keepAlive,
                                    [](Ref&) { return std::make_unique<Plain>(); }};

// Mirrors the dependency of a holder that must be rebuilt whenever another
// one changes (a client built from the current sign-in state).
const Provider<Counter> derivedCounter{"derivedCounter", Lifetime::autoDispose, [](Ref& ref) {
                                           auto source = ref.watch(autoCounter);
                                           return std::make_unique<Counter>(source->state() + 1);
                                       }};

extern const Provider<Plain> cycleA;
const Provider<Plain> cycleB{"cycleB", Lifetime::autoDispose, [](Ref& ref) {
                                 ref.read(cycleA);
                                 return std::make_unique<Plain>();
                             }};
const Provider<Plain> cycleA{"cycleA", Lifetime::autoDispose, [](Ref& ref) {
                                 ref.read(cycleB);
                                 return std::make_unique<Plain>();
                             }};

class ProviderTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Disposed holders are deleted through the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

} // namespace

TEST_F(ProviderTest, LifetimesDecideWhenAnInstanceGoes)
{
    ProviderContainer c;
    const int keptSerial = c.read(keptCounter)->serial;
    EXPECT_TRUE(c.exists(keptCounter)) << "kept alive without watchers";
    EXPECT_EQ(c.read(keptCounter)->serial, keptSerial);

    std::shared_ptr<Counter> held = c.read(autoCounter);
    AliveGuard guard = held->guard();
    EXPECT_TRUE(c.exists(autoCounter));
    EXPECT_EQ(c.read(autoCounter).get(), held.get()) << "a second read shares the live instance";
    held.reset();
    EXPECT_FALSE(c.exists(autoCounter)) << "gone with its last pointer";
    EXPECT_FALSE(guard) << "unmounted at once, before deferred deletion";

    const int plainSerial = c.read(plainProvider)->serial;
    EXPECT_EQ(c.read(plainProvider)->serial, plainSerial) << "plain objects are provided the same way";
}

TEST_F(ProviderTest, AutoDisposedWhenTheLastWatcherLetsGo)
{
    ProviderContainer c;
    Watch<Counter> first = c.watch(autoCounter);
    Watch<Counter> second = c.watch(autoCounter);
    ASSERT_EQ(first.get(), second.get());
    const int serial = first->serial;
    AliveGuard guard = first->guard();

    first.reset();
    EXPECT_TRUE(c.exists(autoCounter));
    EXPECT_TRUE(guard);
    second.reset();
    EXPECT_FALSE(c.exists(autoCounter));
    EXPECT_FALSE(guard);
    EXPECT_NE(c.read(autoCounter)->serial, serial) << "the next use builds a new one";
}

TEST_F(ProviderTest, FamilyMembersAreKeyedByIdAndDisposedSeparately)
{
    ProviderContainer c;
    Watch<Counter> one = c.watch(counterFamily, 1);
    Watch<Counter> two = c.watch(counterFamily, 2);
    Watch<Counter> oneAgain = c.watch(counterFamily, 1);
    EXPECT_EQ(one->state(), 10);
    EXPECT_EQ(two->state(), 20);
    EXPECT_EQ(one.get(), oneAgain.get());
    EXPECT_NE(one.get(), two.get());
    EXPECT_EQ(c.liveCount(counterFamily), 2u);

    two.reset();
    EXPECT_FALSE(c.exists(counterFamily, 2));
    EXPECT_TRUE(c.exists(counterFamily, 1));
    one.reset();
    EXPECT_TRUE(c.exists(counterFamily, 1)) << "one watcher of id 1 is left";
    oneAgain.reset();
    EXPECT_EQ(c.liveCount(counterFamily), 0u);
}

TEST_F(ProviderTest, InvalidateReplacesTheInstanceAndTellsWatchers)
{
    struct Case {
        const char* name;
        bool family;
    };
    for (const Case& tc : {Case{"single", false}, Case{"family", true}}) {
        SCOPED_TRACE(tc.name);
        ProviderContainer c;
        std::vector<int> delivered;
        Watch<Counter> w = tc.family ? c.listen(counterFamily, 7, [&](const int& v) { delivered.push_back(v); })
                                     : c.listen(keptCounter, [&](const int& v) { delivered.push_back(v); });
        Counter* old = w.get();
        AliveGuard oldGuard = old->guard();
        w->set(5);

        if (tc.family) {
            c.invalidate(counterFamily, 7);
        } else {
            c.invalidate(keptCounter);
        }
        EXPECT_FALSE(oldGuard) << "the replaced instance is unmounted at once";
        ASSERT_TRUE(w);
        EXPECT_NE(w.get(), old);
        EXPECT_TRUE(w->mounted());
        const int fresh = tc.family ? 70 : 0;
        EXPECT_EQ(delivered, (std::vector<int>{5, fresh})) << "watchers re-read the new current value";

        w->set(fresh + 1);
        EXPECT_EQ(delivered.back(), fresh + 1) << "and follow the new instance";
    }
}

TEST_F(ProviderTest, InvalidateAllReplacesEveryLiveFamilyMember)
{
    ProviderContainer c;
    Watch<Counter> a = c.watch(counterFamily, 1);
    Watch<Counter> b = c.watch(counterFamily, 2);
    const int sa = a->serial;
    const int sb = b->serial;
    c.invalidateAll(counterFamily);
    EXPECT_NE(a->serial, sa);
    EXPECT_NE(b->serial, sb);
    EXPECT_EQ(c.liveCount(counterFamily), 2u);
}

TEST_F(ProviderTest, ListenDeliversTheCurrentValueOnlyWhenAsked)
{
    ProviderContainer c;
    c.read(keptCounter)->set(3);
    std::vector<int> withCurrent;
    std::vector<int> changesOnly;
    auto w1 = c.listen(keptCounter, [&](const int& v) { withCurrent.push_back(v); }, Subscribe::withCurrent);
    auto w2 = c.listen(keptCounter, [&](const int& v) { changesOnly.push_back(v); });
    EXPECT_EQ(withCurrent, std::vector<int>{3}) << "delivered inside listen()";
    EXPECT_TRUE(changesOnly.empty());

    w1->set(3);
    EXPECT_EQ(withCurrent.size(), 1u) << "an equal value is no change";
    w1->set(4);
    EXPECT_EQ(withCurrent, (std::vector<int>{3, 4}));
    EXPECT_EQ(changesOnly, std::vector<int>{4});
}

TEST_F(ProviderTest, WatchedDependencyRebuildsItsDependent)
{
    ProviderContainer c;
    int rebuilds = 0;
    Watch<Counter> derived = c.watch(derivedCounter, [&] { ++rebuilds; });
    EXPECT_EQ(derived->state(), 1);
    EXPECT_TRUE(c.exists(autoCounter)) << "a dependency is kept alive by its dependent";

    c.read(autoCounter)->set(41);
    EXPECT_EQ(rebuilds, 1);
    EXPECT_EQ(derived->state(), 42) << "rebuilt from the new state";

    derived.reset();
    EXPECT_FALSE(c.exists(derivedCounter));
    EXPECT_FALSE(c.exists(autoCounter)) << "released together with the dependent";
}

TEST_F(ProviderTest, LastWatcherLettingGoInsideANotificationIsSafe)
{
    ProviderContainer c;
    Watch<Counter> w;
    w = c.listen(autoCounter, [&](const int&) { w.reset(); });
    AliveGuard guard = w->guard();
    w->set(1); // the holder loses its last watcher while it notifies
    EXPECT_FALSE(w);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(c.exists(autoCounter));
}

TEST_F(ProviderTest, ADisposedHolderIgnoresLateStateChanges)
{
    ProviderContainer c;
    std::shared_ptr<Counter> kept = c.read(keptCounter);
    c.invalidate(keptCounter);
    int notified = 0;
    QObject::connect(kept.get(), &StateHolderBase::changed, [&] { ++notified; });
    kept->set(9);
    EXPECT_EQ(kept->state(), 0);
    EXPECT_EQ(notified, 0);
}

TEST_F(ProviderTest, ACoroutineSeesItsHolderGoAfterAnAwait)
{
    ProviderContainer c;
    auto holder = c.read(autoCounter);
    auto work = [](AliveGuard alive) -> QCoro::Task<bool> {
        co_await QCoro::sleepFor(1ms);
        co_return alive.alive();
    };
    auto task = work(holder->guard());
    holder.reset();
    EXPECT_FALSE(qh::test::runTask(std::move(task)));
}

TEST_F(ProviderTest, CyclesAndOverridesAtCreation)
{
    ProviderContainer c;
    EXPECT_THROW(c.read(cycleA), ProviderCycleError);
    EXPECT_FALSE(c.exists(cycleA));

    ProviderContainer overridden;
    overridden.overrideWith(keptCounter, [](Ref&) { return std::make_unique<Counter>(99); });
    EXPECT_EQ(overridden.read(keptCounter)->state(), 99);
    EXPECT_EQ(c.read(keptCounter)->state(), 0) << "an override belongs to its container";
}

TEST_F(ProviderTest, ContainerTeardownUnmountsWhatOthersStillHold)
{
    std::shared_ptr<Counter> outside;
    AliveGuard kept;
    {
        ProviderContainer c;
        kept = c.read(keptCounter)->guard();
        outside = c.read(autoCounter);
    }
    EXPECT_FALSE(kept);
    EXPECT_FALSE(outside->mounted());
}

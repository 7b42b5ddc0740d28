#pragma once
// The provider container: creates the app's long-lived objects (state holders,
// queues, clients) on first use and decides how long each lives.
//
//   inline const qh::core::Provider<LocalSettingsController> localSettingsProvider{
//       "localSettingsProvider", qh::core::Lifetime::keepAlive,
//       [](qh::core::Ref& ref) { return std::make_unique<LocalSettingsController>(ref); }};
//
// Lifetimes
// - keepAlive: created on first use, lives until invalidated or until the
//   container goes.
// - autoDispose: created on first use, disposed when the last pointer to it
//   (a Watch, a pointer returned by read(), a dependent instance) lets go.
// - A family (FamilyProvider) keys instances by id; the container keeps a
//   weak reference per id, so members are autoDispose unless the family says
//   keepAlive.
//
// Access
// - read(): returns the instance, creating it; keeps nothing alive beyond the
//   returned pointer.
// - watch(): a Watch handle that keeps the instance alive and calls back when
//   its state changes (state holders) or when it was replaced by invalidate();
//   after a replacement the handle already points at the new instance.
// - listen(): the same for state holders, delivering the state value, with or
//   without the current value first (Subscribe::withCurrent).
// - invalidate(): disposes the current instance at once (its guards turn
//   false) and tells its watchers, which move to a fresh instance.
// - Inside a factory, Ref offers the same reads; Ref::watch() makes the new
//   instance depend on another one: it keeps that one alive and is itself
//   invalidated (rebuilt on next use) when that one changes or is replaced.
//
// Threading and timing: UI thread only. Every callback runs synchronously
// inside the call that caused it (setState of the watched holder, invalidate,
// or listen with Subscribe::withCurrent). A disposed QObject instance is
// deleted through the event loop (deleteLater), so a holder whose last watcher
// lets go inside one of its own notifications is never deleted under its feet;
// the container's destructor deletes what it owns directly.
//
// The container outlives every Watch and Ref taken from it.

#include "core/state_holder.h"

#include <QObject>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qh::core {

class ProviderContainer;
class Ref;

enum class Lifetime { keepAlive, autoDispose };

template<typename T>
struct Provider {
    const char* name;
    Lifetime lifetime;
    std::function<std::unique_ptr<T>(Ref&)> create;
};

template<typename T, typename Id>
struct FamilyProvider {
    const char* name;
    std::function<std::unique_ptr<T>(Ref&, const Id&)> create;
    Lifetime lifetime = Lifetime::autoDispose;
};

// Thrown by read() when a provider's factory (directly or through others)
// reads the provider it is creating.
struct ProviderCycleError : std::logic_error {
    using std::logic_error::logic_error;
};

namespace detail {

class SlotEvents : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void replaced();
};

// What one instance holds on other providers; released when it is disposed.
struct Dependencies {
    std::vector<std::shared_ptr<void>> held;
    std::function<void()> invalidateSelf;
    bool closed = false;

    void close()
    {
        closed = true;
        invalidateSelf = nullptr;
        auto released = std::move(held);
        released.clear();
    }
};

template<typename T>
struct Slot {
    std::weak_ptr<T> weak;
    std::shared_ptr<T> strong; // keepAlive instances only
    std::shared_ptr<SlotEvents> events = std::make_shared<SlotEvents>();
    std::shared_ptr<Dependencies> deps;
    std::uint64_t seq = 0;
    bool creating = false;
};

struct StoreBase {
    virtual ~StoreBase() = default;
    // Moves out the strong references, each with its creation number.
    virtual void takeStrong(std::vector<std::pair<std::uint64_t, std::shared_ptr<void>>>& out) = 0;
    virtual void disposeAlive() = 0;
};

void reportRebuildFailure(const char* what);

template<typename T>
concept Disposable = requires(T& t) { t.dispose(); };

template<typename T>
concept Holder = std::derived_from<T, StateHolderBase> && requires { typename T::State; };

template<typename T>
void disposeInstance(T* p)
{
    if constexpr (Disposable<T>) {
        p->dispose();
    }
}

template<typename T>
struct SingleStore final : StoreBase {
    Slot<T> slot;
    void takeStrong(std::vector<std::pair<std::uint64_t, std::shared_ptr<void>>>& out) override
    {
        if (slot.strong) {
            out.emplace_back(slot.seq, std::move(slot.strong));
        }
    }
    void disposeAlive() override
    {
        if (auto p = slot.weak.lock()) {
            disposeInstance(p.get());
        }
    }
};

template<typename T, typename Id>
struct FamilyStore final : StoreBase {
    std::map<Id, Slot<T>> slots;
    void takeStrong(std::vector<std::pair<std::uint64_t, std::shared_ptr<void>>>& out) override
    {
        for (auto& [id, slot] : slots) {
            if (slot.strong) {
                out.emplace_back(slot.seq, std::move(slot.strong));
            }
        }
    }
    void disposeAlive() override
    {
        for (auto& [id, slot] : slots) {
            if (auto p = slot.weak.lock()) {
                disposeInstance(p.get());
            }
        }
    }
};

struct ContainerState {
    std::unordered_map<const void*, std::unique_ptr<StoreBase>> stores;
    std::unordered_map<const void*, std::shared_ptr<void>> overrides;
    std::uint64_t nextSeq = 1;
    bool tearingDown = false;
};

} // namespace detail

// A handle that keeps one provided instance alive and follows it across
// invalidations. Move-only; dropping it lets the instance go.
template<typename T>
class Watch {
public:
    Watch() = default;
    Watch(Watch&&) noexcept = default;
    Watch& operator=(Watch&&) noexcept = default;
    ~Watch() = default;

    // Null only for an empty handle, or after a rebuild whose factory threw.
    T* get() const noexcept { return m_core ? m_core->current.get() : nullptr; }
    T& operator*() const noexcept { return *get(); }
    T* operator->() const noexcept { return get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    std::shared_ptr<T> shared() const { return m_core ? m_core->current : nullptr; }
    void reset() noexcept { m_core.reset(); }

private:
    friend class ProviderContainer;

    using Acquire = std::function<std::pair<std::shared_ptr<T>, std::shared_ptr<detail::SlotEvents>>()>;

    struct Core {
        Acquire acquire;
        std::shared_ptr<T> current;
        std::shared_ptr<detail::SlotEvents> events;
        std::shared_ptr<std::function<void()>> notify;
        QMetaObject::Connection onReplaced;
        QMetaObject::Connection onChanged;

        ~Core()
        {
            QObject::disconnect(onReplaced);
            QObject::disconnect(onChanged);
        }
    };

    static void attach(Core* core);
    static void reacquire(Core* core);

    std::unique_ptr<Core> m_core;
};

// What a factory gets: reads of other providers, and dependencies that live
// as long as the instance being built.
class Ref {
public:
    ProviderContainer& container() const noexcept { return *m_container; }

    template<typename T>
    std::shared_ptr<T> read(const Provider<T>& p) const;
    template<typename T, typename Id>
    std::shared_ptr<T> read(const FamilyProvider<T, Id>& p, const Id& id) const;

    // Keeps the other instance alive while this one lives; this instance is
    // invalidated when that one is replaced or (a state holder) changes.
    template<typename T>
    std::shared_ptr<T> watch(const Provider<T>& p) const;
    template<typename T, typename Id>
    std::shared_ptr<T> watch(const FamilyProvider<T, Id>& p, const Id& id) const;

    // Keeps the other holder alive while this instance lives and delivers its
    // states (following replacements, which deliver the new current value).
    template<typename H>
        requires detail::Holder<H>
    void listen(const Provider<H>& p, std::function<void(const typename H::State&)> callback,
                Subscribe mode = Subscribe::changesOnly) const;

private:
    friend class ProviderContainer;
    Ref(ProviderContainer* c, std::weak_ptr<detail::Dependencies> deps)
        : m_container(c), m_deps(std::move(deps))
    {
    }
    void hold(std::shared_ptr<void> handle) const;
    std::function<void()> invalidator() const;

    ProviderContainer* m_container;
    std::weak_ptr<detail::Dependencies> m_deps;
};

class ProviderContainer {
public:
    ProviderContainer();
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;

    // True while this container lives. Work that goes on after its holder
    // was disposed (a live update's pushes and checks) takes it before it
    // suspends and checks it before it reads a provider again.
    AliveGuard guard() const noexcept { return AliveGuard(m_state); }

    // Replaces a provider's factory in this container (tests, stand-ins).
    // Takes effect for instances created afterwards.
    template<typename T>
    void overrideWith(const Provider<T>& p,
                      std::type_identity_t<std::function<std::unique_ptr<T>(Ref&)>> factory)
    {
        m_state->overrides[&p] = std::make_shared<decltype(factory)>(std::move(factory));
    }
    template<typename T, typename Id>
    void overrideWith(const FamilyProvider<T, Id>& p,
                      std::type_identity_t<std::function<std::unique_ptr<T>(Ref&, const Id&)>> factory)
    {
        m_state->overrides[&p] = std::make_shared<decltype(factory)>(std::move(factory));
    }

    template<typename T>
    std::shared_ptr<T> read(const Provider<T>& p)
    {
        auto& store = singleStore(p);
        return obtain<T>(
            store.slot, p.lifetime, p.name, [&store]() -> detail::Slot<T>* { return &store.slot; },
            [] {}, [this, &p](Ref& r) { return (*factoryFor(p))(r); });
    }

    template<typename T, typename Id>
    std::shared_ptr<T> read(const FamilyProvider<T, Id>& p, const Id& id)
    {
        auto& store = familyStore(p);
        auto& slot = store.slots[id];
        return obtain<T>(
            slot, p.lifetime, p.name,
            [&store, id]() -> detail::Slot<T>* {
                auto it = store.slots.find(id);
                return it == store.slots.end() ? nullptr : &it->second;
            },
            [&store, id] {
                auto it = store.slots.find(id);
                if (it != store.slots.end() && it->second.weak.expired() && !it->second.creating) {
                    store.slots.erase(it);
                }
            },
            [this, &p, &id](Ref& r) { return (*factoryFor(p))(r, id); });
    }

    // Whether an instance exists now (without creating one).
    template<typename T>
    bool exists(const Provider<T>& p) const
    {
        auto it = m_state->stores.find(&p);
        return it != m_state->stores.end() &&
               !static_cast<detail::SingleStore<T>&>(*it->second).slot.weak.expired();
    }
    template<typename T, typename Id>
    bool exists(const FamilyProvider<T, Id>& p, const Id& id) const
    {
        auto it = m_state->stores.find(&p);
        if (it == m_state->stores.end()) {
            return false;
        }
        auto& slots = static_cast<detail::FamilyStore<T, Id>&>(*it->second).slots;
        auto s = slots.find(id);
        return s != slots.end() && !s->second.weak.expired();
    }
    // The number of live members of a family.
    template<typename T, typename Id>
    std::size_t liveCount(const FamilyProvider<T, Id>& p) const
    {
        auto it = m_state->stores.find(&p);
        if (it == m_state->stores.end()) {
            return 0;
        }
        std::size_t n = 0;
        for (auto& [id, slot] : static_cast<detail::FamilyStore<T, Id>&>(*it->second).slots) {
            n += slot.weak.expired() ? 0 : 1;
        }
        return n;
    }

    // Keeps the instance alive; onChange runs after each change of a state
    // holder's state and after each replacement.
    template<typename T>
    Watch<T> watch(const Provider<T>& p, std::function<void()> onChange = {})
    {
        return makeWatch<T>(acquirer(p), std::move(onChange));
    }
    template<typename T, typename Id>
    Watch<T> watch(const FamilyProvider<T, Id>& p, const Id& id, std::function<void()> onChange = {})
    {
        return makeWatch<T>(acquirer(p, id), std::move(onChange));
    }

    template<typename H>
        requires detail::Holder<H>
    Watch<H> listen(const Provider<H>& p, std::function<void(const typename H::State&)> callback,
                    Subscribe mode = Subscribe::changesOnly)
    {
        return makeListen<H>(acquirer(p), std::move(callback), mode);
    }
    template<typename H, typename Id>
        requires detail::Holder<H>
    Watch<H> listen(const FamilyProvider<H, Id>& p, const Id& id,
                    std::function<void(const typename H::State&)> callback,
                    Subscribe mode = Subscribe::changesOnly)
    {
        return makeListen<H>(acquirer(p, id), std::move(callback), mode);
    }

    template<typename T>
    void invalidate(const Provider<T>& p)
    {
        auto it = m_state->stores.find(&p);
        if (it != m_state->stores.end()) {
            invalidateSlot(static_cast<detail::SingleStore<T>&>(*it->second).slot);
        }
    }
    template<typename T, typename Id>
    void invalidate(const FamilyProvider<T, Id>& p, const Id& id)
    {
        auto it = m_state->stores.find(&p);
        if (it == m_state->stores.end()) {
            return;
        }
        auto& slots = static_cast<detail::FamilyStore<T, Id>&>(*it->second).slots;
        if (auto s = slots.find(id); s != slots.end()) {
            invalidateSlot(s->second);
        }
    }
    // Invalidates every live member of a family.
    template<typename T, typename Id>
    void invalidateAll(const FamilyProvider<T, Id>& p)
    {
        auto it = m_state->stores.find(&p);
        if (it == m_state->stores.end()) {
            return;
        }
        auto& slots = static_cast<detail::FamilyStore<T, Id>&>(*it->second).slots;
        std::vector<Id> ids;
        for (auto& [id, slot] : slots) {
            if (!slot.weak.expired()) {
                ids.push_back(id);
            }
        }
        for (const auto& id : ids) {
            invalidate(p, id);
        }
    }

private:
    friend class Ref;

    template<typename T>
    detail::SingleStore<T>& singleStore(const Provider<T>& p)
    {
        auto& base = m_state->stores[&p];
        if (!base) {
            base = std::make_unique<detail::SingleStore<T>>();
        }
        return static_cast<detail::SingleStore<T>&>(*base);
    }
    template<typename T, typename Id>
    detail::FamilyStore<T, Id>& familyStore(const FamilyProvider<T, Id>& p)
    {
        auto& base = m_state->stores[&p];
        if (!base) {
            base = std::make_unique<detail::FamilyStore<T, Id>>();
        }
        return static_cast<detail::FamilyStore<T, Id>&>(*base);
    }

    template<typename P>
    auto factoryFor(const P& p)
    {
        using F = decltype(p.create);
        if (auto it = m_state->overrides.find(&p); it != m_state->overrides.end()) {
            return std::static_pointer_cast<const F>(it->second);
        }
        // The provider is a global that outlives every container.
        return std::shared_ptr<const F>(std::shared_ptr<const F>{}, &p.create);
    }

    template<typename T, typename Locate, typename EraseIfEmpty, typename Create>
    std::shared_ptr<T> obtain(detail::Slot<T>& slot, Lifetime lifetime, const char* name, Locate locate,
                              EraseIfEmpty eraseIfEmpty, Create create)
    {
        if (auto existing = slot.weak.lock()) {
            return existing;
        }
        if (slot.creating) {
            throw ProviderCycleError(std::string("provider ") + name + " depends on itself");
        }
        slot.creating = true;
        auto deps = std::make_shared<detail::Dependencies>();
        Ref ref(this, deps);
        std::unique_ptr<T> made;
        try {
            made = create(ref);
        } catch (...) {
            slot.creating = false;
            deps->close();
            eraseIfEmpty();
            throw;
        }
        slot.creating = false;
        if (!made) {
            deps->close();
            eraseIfEmpty();
            throw std::logic_error(std::string("provider ") + name + " created nothing");
        }
        std::weak_ptr<detail::ContainerState> state = m_state;
        std::shared_ptr<T> instance(made.release(), [state, deps, eraseIfEmpty](T* p) {
            deps->close();
            detail::disposeInstance(p);
            auto s = state.lock();
            const bool tearingDown = s && s->tearingDown;
            if (s && !tearingDown) {
                eraseIfEmpty();
            }
            if constexpr (std::is_base_of_v<QObject, T>) {
                if (!tearingDown) {
                    p->deleteLater();
                    return;
                }
            }
            delete p;
        });
        slot.weak = instance;
        if (lifetime == Lifetime::keepAlive) {
            slot.strong = instance;
        }
        slot.deps = deps;
        slot.seq = m_state->nextSeq++;
        std::weak_ptr<T> self = instance;
        deps->invalidateSelf = [this, state, locate, self] {
            auto s = state.lock();
            if (!s || s->tearingDown) {
                return;
            }
            detail::Slot<T>* current = locate();
            if (current != nullptr && !self.expired() && current->weak.lock() == self.lock()) {
                invalidateSlot(*current);
            }
        };
        return instance;
    }

    template<typename T>
    void invalidateSlot(detail::Slot<T>& slot)
    {
        auto old = slot.weak.lock();
        slot.strong.reset();
        slot.weak.reset();
        auto deps = std::move(slot.deps);
        auto events = slot.events;
        if (deps) {
            deps->close();
        }
        if (old) {
            detail::disposeInstance(old.get());
        }
        // `slot` may be erased by what the watchers do; only locals from here.
        Q_EMIT events->replaced();
    }

    template<typename T>
    typename Watch<T>::Acquire acquirer(const Provider<T>& p)
    {
        return [this, &p] {
            auto instance = read(p);
            return std::pair{instance, singleStore(p).slot.events};
        };
    }
    template<typename T, typename Id>
    typename Watch<T>::Acquire acquirer(const FamilyProvider<T, Id>& p, const Id& id)
    {
        return [this, &p, id] {
            auto instance = read(p, id);
            return std::pair{instance, familyStore(p).slots[id].events};
        };
    }

    template<typename T>
    Watch<T> makeWatch(typename Watch<T>::Acquire acquire, std::function<void()> onChange)
    {
        Watch<T> w;
        w.m_core = std::make_unique<typename Watch<T>::Core>();
        auto* core = w.m_core.get();
        core->acquire = std::move(acquire);
        std::tie(core->current, core->events) = core->acquire();
        core->notify = std::make_shared<std::function<void()>>(
            onChange ? std::move(onChange) : std::function<void()>([] {}));
        Watch<T>::attach(core);
        return w;
    }

    template<typename H>
    Watch<H> makeListen(typename Watch<H>::Acquire acquire,
                        std::function<void(const typename H::State&)> callback, Subscribe mode)
    {
        Watch<H> w;
        w.m_core = std::make_unique<typename Watch<H>::Core>();
        auto* core = w.m_core.get();
        core->acquire = std::move(acquire);
        std::tie(core->current, core->events) = core->acquire();
        core->notify = std::make_shared<std::function<void()>>([core, cb = std::move(callback)] {
            if (core->current) {
                cb(core->current->state());
            }
        });
        Watch<H>::attach(core);
        if (mode == Subscribe::withCurrent) {
            auto notify = core->notify;
            (*notify)();
        }
        return w;
    }

    std::shared_ptr<detail::ContainerState> m_state;
};

template<typename T>
void Watch<T>::attach(Core* core)
{
    core->onReplaced =
        QObject::connect(core->events.get(), &detail::SlotEvents::replaced, [core] { reacquire(core); });
    if constexpr (std::is_base_of_v<StateHolderBase, T>) {
        if (core->current) {
            core->onChanged = QObject::connect(core->current.get(), &StateHolderBase::changed,
                                               [notify = core->notify] {
                                                   auto keep = notify;
                                                   (*keep)();
                                               });
        }
    }
}

template<typename T>
void Watch<T>::reacquire(Core* core)
{
    QObject::disconnect(core->onReplaced);
    QObject::disconnect(core->onChanged);
    try {
        std::tie(core->current, core->events) = core->acquire();
    } catch (const std::exception& e) {
        core->current.reset();
        detail::reportRebuildFailure(e.what());
        // Stay subscribed to the slot, so a later invalidate() tries again.
        attach(core);
        return;
    }
    attach(core);
    auto notify = core->notify;
    (*notify)();
}

template<typename T>
std::shared_ptr<T> Ref::read(const Provider<T>& p) const
{
    return m_container->read(p);
}

template<typename T, typename Id>
std::shared_ptr<T> Ref::read(const FamilyProvider<T, Id>& p, const Id& id) const
{
    return m_container->read(p, id);
}

template<typename T>
std::shared_ptr<T> Ref::watch(const Provider<T>& p) const
{
    auto w = m_container->watch(p, invalidator());
    auto instance = w.shared();
    hold(std::make_shared<Watch<T>>(std::move(w)));
    return instance;
}

template<typename T, typename Id>
std::shared_ptr<T> Ref::watch(const FamilyProvider<T, Id>& p, const Id& id) const
{
    auto w = m_container->watch(p, id, invalidator());
    auto instance = w.shared();
    hold(std::make_shared<Watch<T>>(std::move(w)));
    return instance;
}

template<typename H>
    requires detail::Holder<H>
void Ref::listen(const Provider<H>& p, std::function<void(const typename H::State&)> callback,
                 Subscribe mode) const
{
    hold(std::make_shared<Watch<H>>(m_container->listen(p, std::move(callback), mode)));
}

} // namespace qh::core

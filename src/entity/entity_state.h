#pragma once
// The state of one entity as its holder keeps it: notSynced (with the last
// failure, if any), synced (the entity's own case, holding `data`), and the
// extra cases an entity declares (a version's building, updating, ...).
//
// A case that holds the entity names it `data`; data() finds it in any case.

#include "entity/failure.h"
#include "entity/variant.h"

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qh::entity {

struct NotSynced {
    // Empty: nothing loaded yet; set: the last fetch failed.
    std::optional<Failure> error;
    bool operator==(const NotSynced&) const = default;
};

template <class SyncedCase, class... Extra>
class EntityState : public Variant<NotSynced, SyncedCase, Extra...> {
    using Base = Variant<NotSynced, SyncedCase, Extra...>;

public:
    using NotSynced = entity::NotSynced;
    using Synced = SyncedCase;
    using Data = std::remove_cvref_t<decltype(std::declval<SyncedCase>().data)>;

    EntityState() : Base(NotSynced{}) {}
    template <class C>
    requires std::is_constructible_v<typename Base::Value, C&&> &&(!std::is_base_of_v<Base, std::remove_cvref_t<C>>)
        EntityState(C&& c) // NOLINT(google-explicit-constructor): a case is a value of its union
        : Base(std::forward<C>(c))
    {}

    bool isSynced() const { return this->template is<Synced>(); }
    const Synced* synced() const { return this->template as<Synced>(); }

    // The entity the state is about; none for notSynced.
    const Data* data() const
    {
        return this->when([](const NotSynced&) -> const Data* { return nullptr; },
                          [](const auto& c) -> const Data* { return &c.data; });
    }

    // The failure of a notSynced state; null for the other cases.
    const std::optional<Failure>* error() const
    {
        const auto* n = this->template as<NotSynced>();
        return n != nullptr ? &n->error : nullptr;
    }

    // "<prefix>.notSynced(error: (<message>, <time>))" or "... error: null)".
    static std::string notSyncedText(const std::string& prefix, const NotSynced& n)
    {
        return prefix + ".notSynced(error: " + (n.error ? n.error->toString() : std::string("null")) + ")";
    }

    bool operator==(const EntityState&) const = default;
};

} // namespace qh::entity

#pragma once
// The state of one composable as its holder keeps it.

#include "core/date_time.h"
#include "model/composable.h"
#include "model/composable_peek.h"
#include "sync/composable_version_state.h"
#include "sync/load_policy.h"

#include <optional>
#include <string>
#include <variant>

namespace qh::sync {

namespace c_state {
struct NotSynced {
    std::optional<SyncError> error;
    bool operator==(const NotSynced&) const = default;
};
struct Synced {
    model::Composable data;
    LoadSource loadSource;
    Instant loadTime{};
    bool operator==(const Synced&) const = default;
};
} // namespace c_state

class ComposableState {
public:
    using NotSynced = c_state::NotSynced;
    using Synced = c_state::Synced;
    using Value = std::variant<NotSynced, Synced>;

    ComposableState() = default;
    template<class C>
        requires std::is_constructible_v<Value, C&&>
    ComposableState(C&& c) // NOLINT(google-explicit-constructor): a variant is a value of its union
        : m_value(std::forward<C>(c))
    {
    }

    const Value& value() const { return m_value; }
    template<class C>
    bool is() const
    {
        return std::holds_alternative<C>(m_value);
    }
    template<class C>
    const C* getIf() const
    {
        return std::get_if<C>(&m_value);
    }
    const model::Composable* data() const;

    // The feed row with the held composable's live fields laid over it; the
    // row itself when nothing is held.
    model::ComposablePeek livePeek(const model::ComposablePeek& peek) const;

    // "ComposableState.notSynced(error: ...)", "ComposableState.synced(data: ..., ...)"
    std::string toString() const;
    bool operator==(const ComposableState&) const = default;

private:
    Value m_value;
};

} // namespace qh::sync

#pragma once
// The one shape of a state with cases: a std::variant of small case structs
// behind one set of accessors, so every holder state, the auth state and the
// profile state are matched the same way.
//
//   state.is<Synced>()              the case is held
//   state.as<Synced>()              pointer to the case, or null
//   state.when(f1, f2, ...)         exhaustive match (one handler per case or an overload set)
//   state.maybeWhen(fallback, f...) the handlers given, fallback() for the others
//   state.maybeMap<R>(f...)         the handlers given, empty for the others

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace qh::entity {

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

template <class... Cases>
class Variant {
public:
    using Value = std::variant<Cases...>;

    Variant() = default;
    template <class C>
    requires std::is_constructible_v<Value, C&&> &&(!std::is_base_of_v<Variant, std::remove_cvref_t<C>>)
        Variant(C&& c) // NOLINT(google-explicit-constructor): a case is a value of its union
        : m_value(std::forward<C>(c))
    {}

    const Value& value() const { return m_value; }
    std::size_t index() const { return m_value.index(); }

    template <class C>
    bool is() const
    {
        return std::holds_alternative<C>(m_value);
    }
    template <class C>
    const C* as() const
    {
        return std::get_if<C>(&m_value);
    }

    template <class... Fs>
    decltype(auto) when(Fs&&... handlers) const
    {
        return std::visit(Overloaded<std::decay_t<Fs>...>{std::forward<Fs>(handlers)...}, m_value);
    }

    template <class Fallback, class... Fs>
    auto maybeWhen(Fallback&& fallback, Fs&&... handlers) const -> std::invoke_result_t<Fallback&>
    {
        using R = std::invoke_result_t<Fallback&>;
        using Set = Overloaded<std::decay_t<Fs>...>;
        Set set{std::forward<Fs>(handlers)...};
        return std::visit(
            [&](const auto& v) -> R {
                if constexpr (std::is_invocable_v<const Set&, decltype(v)>) {
                    return set(v);
                } else {
                    return fallback();
                }
            },
            m_value);
    }

    // Every handler returns R (not void).
    template <class R, class... Fs>
    std::optional<R> maybeMap(Fs&&... handlers) const
    {
        using Set = Overloaded<std::decay_t<Fs>...>;
        Set set{std::forward<Fs>(handlers)...};
        return std::visit(
            [&set](const auto& v) -> std::optional<R> {
                if constexpr (std::is_invocable_v<const Set&, decltype(v)>) {
                    return set(v);
                } else {
                    return std::nullopt;
                }
            },
            m_value);
    }

    bool operator==(const Variant&) const = default;

private:
    Value m_value;
};

} // namespace qh::entity

#pragma once
// The shape of every union that travels with a string discriminator: one of a
// closed set of cases plus the discriminator text it was read with. The text is
// written back as it came (so an unrecognised value survives the cache) and
// takes no part in equality (unless DiscriminatorsCompared says so) or in the
// text form.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qh::model {

// Builds one visitor from several lambdas, for matches over a union's cases.
template<class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template<class... F>
Overloaded(F...) -> Overloaded<F...>;

// While one is alive on a thread, equality of the unions there also compares
// their discriminator texts: for a caller that asks whether two records encode
// the same, where an unknown text changed for another is a change.
class DiscriminatorsCompared {
public:
    DiscriminatorsCompared() : m_outer(t_active) { t_active = true; }
    ~DiscriminatorsCompared() { t_active = m_outer; }
    DiscriminatorsCompared(const DiscriminatorsCompared&) = delete;
    DiscriminatorsCompared& operator=(const DiscriminatorsCompared&) = delete;

    static bool active() { return t_active; }

private:
    static inline thread_local bool t_active = false;
    bool m_outer;
};

// Self provides `static std::string_view defaultWire(std::size_t caseIndex)`:
// the text a case holds when it is built in code.
template<class Self, class... Cases>
struct TaggedUnion {
    using Value = std::variant<Cases...>;

    Value value;
    std::string discriminator;

    TaggedUnion()
        : value()
        , discriminator(Self::defaultWire(0))
    {
    }

    template<class C>
        requires(std::is_same_v<std::remove_cvref_t<C>, Cases> || ...)
    TaggedUnion(C&& c) // NOLINT(google-explicit-constructor): a case is a value of its union
        : value(std::forward<C>(c))
        , discriminator(Self::defaultWire(value.index()))
    {
    }

    TaggedUnion(Value v, std::string text)
        : value(std::move(v))
        , discriminator(std::move(text))
    {
    }

    template<class C>
    bool is() const
    {
        return std::holds_alternative<C>(value);
    }

    template<class C>
    const C* get() const
    {
        return std::get_if<C>(&value);
    }

    // Exhaustive match: one handler per case (or a generic fallback lambda).
    template<class... F>
    decltype(auto) match(F&&... handlers) const
    {
        return std::visit(Overloaded{std::forward<F>(handlers)...}, value);
    }

    friend bool operator==(const TaggedUnion& a, const TaggedUnion& b)
    {
        return a.value == b.value && (!DiscriminatorsCompared::active() || a.discriminator == b.discriminator);
    }
};

} // namespace qh::model

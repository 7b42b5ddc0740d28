#pragma once
// The pieces every generated schema type is made of: the errors of building and
// reading, the enumeration traits behind `name` and `valueOf`, list builders,
// and the type-erased serializer that a registry keyed by type name holds.
//
// This header stays light on purpose (no JSON parser): the generated header
// includes it and is included by every layer that builds GraphQL variables.

#include <nlohmann/json_fwd.hpp>

#include <any>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace qh::schema {

// ---------------------------------------------------------------------------
// Errors

// A builder was built while a required field was unset.
class NullFieldError : public std::runtime_error {
public:
    NullFieldError(std::string typeName, std::string fieldName);
    const std::string& typeName() const { return m_typeName; }
    const std::string& fieldName() const { return m_fieldName; }

private:
    std::string m_typeName;
    std::string m_fieldName;
};

// A list builder or nested input builder failed while its outer builder was
// built; carries the inner failure's text.
class NestedFieldError : public std::runtime_error {
public:
    NestedFieldError(std::string typeName, std::string fieldName, std::string innerText);
    const std::string& typeName() const { return m_typeName; }
    const std::string& fieldName() const { return m_fieldName; }
    const std::string& innerText() const { return m_innerText; }

private:
    std::string m_typeName;
    std::string m_fieldName;
    std::string m_innerText;
};

// Reading a value of `typeName` from JSON failed. `inner()` is the failure that
// caused it, which may itself be the DeserializationError of a nested value;
// `rootCause()` follows that chain to the first failure of another kind.
class DeserializationError : public std::runtime_error {
public:
    DeserializationError(std::string typeName, std::exception_ptr inner);
    const std::string& typeName() const { return m_typeName; }
    std::exception_ptr inner() const { return m_inner; }
    std::exception_ptr rootCause() const;

private:
    std::string m_typeName;
    std::exception_ptr m_inner;
};

// ---------------------------------------------------------------------------
// Enumerations

// Specialised by the generated code for every enumeration: `typeName` and the
// wire value of every constant, indexed by the constant's underlying value.
template <class E>
struct EnumInfo;

template <class E>
concept SchemaEnum = std::is_enum_v<E> && requires {
    EnumInfo<E>::typeName;
    EnumInfo<E>::names;
};

// The wire value of a constant: exactly the schema's spelling.
template <SchemaEnum E>
constexpr std::string_view name(E value)
{
    return EnumInfo<E>::names[static_cast<std::size_t>(value)];
}

[[noreturn]] void throwNoSuchConstant(std::string_view text);

// The constant whose wire value equals `text` (whole, case-sensitive); any
// other text throws core::ArgumentError whose message is the text itself.
template <SchemaEnum E>
E valueOf(std::string_view text)
{
    const auto& names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text)
            return static_cast<E>(i);
    }
    throwNoSuchConstant(text);
}

// ---------------------------------------------------------------------------
// Kinds of schema type, set by the generated code.

template <class T>
inline constexpr bool isInputObject = false;
template <class T>
inline constexpr bool isScalar = false;

// ---------------------------------------------------------------------------
// The owning pointer of a builder's state. std::unique_ptr would do, but its
// instantiation for each of the ~90 builders costs more than a second in every
// file that includes the generated header; this one instantiates nothing until
// the builder's own source file uses it.

template <class T>
class ImplPtr {
public:
    explicit ImplPtr(T* p) : m_p(p) { }
    ~ImplPtr() { delete m_p; }
    ImplPtr(const ImplPtr&) = delete;
    ImplPtr& operator=(const ImplPtr&) = delete;

    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    void swap(ImplPtr& other) noexcept
    {
        T* p = m_p;
        m_p = other.m_p;
        other.m_p = p;
    }

private:
    T* m_p;
};

// The immutable data of a record, shared by its copies: a reference-counted
// pointer like std::shared_ptr<const T>, but nothing of it is instantiated in a
// file that only includes the generated header (the records' copy operations
// are defined in the generated sources).

template <class T>
class SharedData {
public:
    SharedData() = default;
    SharedData(const SharedData& other) noexcept : m_box(other.m_box)
    {
        if (m_box)
            m_box->refs.fetch_add(1, std::memory_order_relaxed);
    }
    SharedData(SharedData&& other) noexcept : m_box(other.m_box) { other.m_box = nullptr; }
    SharedData& operator=(SharedData other) noexcept
    {
        Box* box = m_box;
        m_box = other.m_box;
        other.m_box = box;
        return *this;
    }
    ~SharedData()
    {
        if (m_box && m_box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete m_box;
    }

    // A new value, writable through `mutableValue` until it is shared.
    static SharedData make()
    {
        SharedData data;
        data.m_box = new Box;
        return data;
    }
    T* mutableValue() { return &m_box->value; }

    const T* get() const { return &m_box->value; }
    const T* operator->() const { return &m_box->value; }
    const T& operator*() const { return m_box->value; }
    bool sameAs(const SharedData& other) const { return m_box == other.m_box; }

private:
    struct Box {
        std::atomic<std::size_t> refs { 1 };
        T value {};
    };
    Box* m_box = nullptr;
};

// ---------------------------------------------------------------------------
// List builders

// The builder of a list field: a mutable list that the outer builder turns
// into the record's immutable list when it is built.
template <class E>
class ListBuilder {
public:
    using value_type = E;

    ListBuilder() = default;
    explicit ListBuilder(std::vector<E> items) : m_items(std::move(items)) { }

    ListBuilder& add(E item)
    {
        m_items.push_back(std::move(item));
        return *this;
    }
    ListBuilder& addAll(std::initializer_list<E> items)
    {
        m_items.insert(m_items.end(), items.begin(), items.end());
        return *this;
    }
    void replace(std::vector<E> items) { m_items = std::move(items); }
    void clear() { m_items.clear(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const E& operator[](std::size_t i) const { return m_items[i]; }
    E& operator[](std::size_t i) { return m_items[i]; }

    std::vector<E> build() const { return m_items; }

private:
    std::vector<E> m_items;
};

// A list of input objects holds their builders, so that an element that cannot
// be built fails the outer build with a nested-field error naming the list.
template <class R>
    requires isInputObject<R>
class ListBuilder<R> {
public:
    using value_type = R;
    using ElementBuilder = typename R::Builder;

    ListBuilder() = default;
    explicit ListBuilder(const std::vector<R>& items) { replace(items); }

    ListBuilder& add(const R& item)
    {
        m_items.push_back(item.toBuilder());
        return *this;
    }
    ListBuilder& add(ElementBuilder item)
    {
        m_items.push_back(std::move(item));
        return *this;
    }
    void replace(const std::vector<R>& items)
    {
        m_items.clear();
        for (const auto& item : items)
            m_items.push_back(item.toBuilder());
    }
    void clear() { m_items.clear(); }
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    ElementBuilder& operator[](std::size_t i) { return m_items[i]; }

    std::vector<R> build()
    {
        std::vector<R> built;
        built.reserve(m_items.size());
        for (auto& item : m_items)
            built.push_back(item.build());
        return built;
    }

private:
    std::vector<ElementBuilder> m_items;
};

// ---------------------------------------------------------------------------
// Serializers

enum class SchemaKind : std::uint8_t {
    Enumeration,
    InputObject,
    Scalar,
};

// Enumerations and scalars are one bare JSON value; input objects a JSON object.
enum class WireShape : std::uint8_t {
    Primitive,
    Structured,
};

// One schema type's serializer, type-erased for a registry. `write` takes a
// std::any holding the type's value; `read` returns one, or throws
// DeserializationError. The wire name is the type's own name ("GUploadSlotIn").
struct SchemaSerializer {
    std::string_view wireName;
    SchemaKind kind;
    WireShape shape;
    std::type_index type;
    nlohmann::ordered_json (*write)(const std::any& value);
    std::any (*read)(const nlohmann::ordered_json& json);
};

// The serializer of one schema type; one instance per type, made on first use.
template <class T>
const SchemaSerializer& serializer();

// Every schema type's serializer, in schema order: scalars, then each domain's
// enumerations and input objects as declared.
std::span<const SchemaSerializer* const> allSerializers();
const SchemaSerializer* findSerializer(std::string_view wireName);
const SchemaSerializer* findSerializer(std::type_index type);

} // namespace qh::schema

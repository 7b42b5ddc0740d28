#pragma once
// A small parser for the GraphQL the app writes itself: executable documents
// (operations with variables, fields with variable arguments, fragment
// spreads, inline fragments, fragment definitions) and the type definitions
// of the result types (type, interface, union). Anything else is a syntax
// error with its line and column.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qh::backend::graphql::ops::syntax {

class SyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `T`, `T!`, `[T]`, `[T!]!` ...
struct TypeRef {
    std::string name;                  // set for a named type
    std::shared_ptr<const TypeRef> of; // set for a list
    bool nonNull = false;

    bool isList() const { return of != nullptr; }
    std::string text() const;
};

struct Selection;

struct SelectionSet {
    std::vector<Selection> items;
};

struct Selection {
    enum class Kind { field, spread, inlineFragment };
    Kind kind = Kind::field;
    std::string name;                                     // field or spread name
    std::vector<std::pair<std::string, std::string>> arguments; // argument -> variable
    std::string typeCondition;                            // inline fragment
    std::shared_ptr<const SelectionSet> selectionSet;     // field (may be null) or inline fragment
};

struct VariableDefinition {
    std::string name;
    TypeRef type;
};

struct OperationDefinition {
    std::string kind; // "query" or "mutation"
    std::string name;
    std::vector<VariableDefinition> variables;
    SelectionSet selectionSet;
};

struct FragmentDefinition {
    std::string name;
    std::string typeCondition;
    SelectionSet selectionSet;
};

struct Document {
    std::vector<OperationDefinition> operations;
    std::vector<FragmentDefinition> fragments;
};

Document parseDocument(std::string_view text);

struct FieldDefinition {
    std::string name;
    TypeRef type;
};

struct TypeDefinition {
    enum class Kind { object, interface, unionType };
    Kind kind = Kind::object;
    std::string name;
    std::vector<std::string> interfaces; // object types
    std::vector<FieldDefinition> fields; // object and interface types
    std::vector<std::string> members;    // unions
};

std::vector<TypeDefinition> parseTypeDefinitions(std::string_view text);

} // namespace qh::backend::graphql::ops::syntax

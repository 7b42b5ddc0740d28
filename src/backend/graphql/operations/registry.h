#pragma once
// The process-wide registry of the records of every GraphQL operation and
// fragment of the app: built once, on first use, from the constant documents
// and the result types, and never changed afterwards.
//
// A record is kept as its JSON form: an object whose first key is
// "__typename", then the required fields in selection order, then the
// optional fields that are set; no key holds null and members the record does
// not name are dropped. A union or interface field holds the variant that its
// "__typename" names, or the "__base" variant (only "__typename") for any
// other type name.

#include "backend/graphql/operation.h"
#include "backend/graphql/operations/gql_syntax.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qh::backend::graphql::ops {

struct RecordShape;

struct FieldShape {
    enum class Leaf { text, integer, number, boolean, enumeration, scalar, record };
    std::string name;
    syntax::TypeRef type;
    Leaf leaf = Leaf::text;
    std::string namedType;                     // the schema type at the bottom of the lists
    std::shared_ptr<const RecordShape> record; // Leaf::record
};

struct RecordShape {
    std::string recordName; // "GGetJobsFeedData_getJobsFeed"
    std::string typeName;   // the default "__typename"
    std::vector<FieldShape> fields;
    // A union or interface field: the variants by "__typename", in selection order.
    bool isAbstract = false;
    std::vector<std::pair<std::string, std::shared_ptr<const RecordShape>>> variants;
    std::shared_ptr<const RecordShape> base;

    const RecordShape& variantFor(std::string_view typeName) const;
};

struct OperationShape {
    std::string name;
    OperationKind kind;
    std::vector<syntax::VariableDefinition> variables;
    std::shared_ptr<const RecordShape> data;
};

class Registry {
public:
    static const Registry& instance();

    const OperationShape& operation(std::string_view name) const;
    // The data record of a fragment ("G<Fragment>Data").
    const RecordShape& fragment(std::string_view name) const;
    // Any record by its name ("GTakePeekData_status__asFailedTakeStatus");
    // null when there is none.
    const RecordShape* findRecord(std::string_view recordName) const;
    const std::map<std::string, const RecordShape*, std::less<>>& records() const { return m_records; }

    // Reads `json` as the record: throws RecordReadError naming the record
    // and the field at the first fault.
    static core::Json read(const RecordShape& shape, const core::Json& json);
    core::Json readOperationData(std::string_view operation, const core::Json& json) const;
    core::Json readFragmentData(std::string_view fragment, const core::Json& json) const;

    // The variables object of an operation: each declared variable in order;
    // an unset or null nullable variable is left out. Throws
    // std::invalid_argument for an unknown, missing or mistyped variable.
    core::Json variables(std::string_view operation, const core::Json& values) const;

    // Built from the app's documents; public for the tests of bad documents.
    Registry(const std::vector<std::pair<std::string, std::string>>& operationDocuments,
        const std::vector<std::pair<std::string, std::string>>& fragmentDocuments, std::string_view resultTypes);

private:
    std::map<std::string, OperationShape, std::less<>> m_operations;
    std::map<std::string, std::shared_ptr<const RecordShape>, std::less<>> m_fragments;
    std::map<std::string, const RecordShape*, std::less<>> m_records;
};

// The result types of the service that the documents select from, as GraphQL
// type definitions (the root types Query and Mutation included).
std::string_view resultTypeDefinitions();

// A request of any operation with its variables checked by the registry and
// its data read by the operation's record.
OperationRequest makeRequest(std::string_view operation, const core::Json& variables = core::Json::object());

// The JSON form of a request record: "vars", "operation" {"document",
// "operationName"} and "executeOnListen" always, then "requestId" and
// "fetchPolicy" when set.
core::Json requestToJson(const OperationRequest& request);
OperationRequest requestFromJson(const core::Json& json);
std::string fetchPolicyName(FetchPolicy policy);

} // namespace qh::backend::graphql::ops

/*
 * Compiles GraphQL documents against the result types into trees of record shapes, then uses those
 * shapes to check and normalise result JSON and to check outgoing variables. The Registry
 * constructor drives a temporary Compiler: fragments are gathered first, then fragments and
 * operations are built recursively, and shapes are indexed by name along the way. Registry::read
 * later walks a shape and the JSON side by side; readValue unwraps lists, and readLeaf handles
 * single values and goes back to read for nested records. makeRequest joins both halves: it checks
 * the variables at once and leaves a callback that reads the reply.
 */
#include "backend/graphql/operations/registry.h"

#include "backend/graphql/operations/documents.h"
#include "backend/graphql/operations/record_reader.h"
#include "schema/schema_support.h"

#include <any>
#include <cmath>
#include <set>
#include <stdexcept>

namespace qh::backend::graphql::ops {

using syntax::Selection;
using syntax::SelectionSet;
using syntax::TypeDefinition;
using syntax::TypeRef;

// Falls back to the base shape when no variant has that name. Call it only on an abstract shape:
// buildAbstract is what sets base, and on an object shape the pointer is null.
const RecordShape& RecordShape::variantFor(std::string_view name) const
{
    for (const auto& [typeName, shape] : variants) {
        if (typeName == name) {
            return *shape;
        }
    }
    return *base;
}

namespace {

// Faults in the documents or type definitions are std::logic_error, which keeps them apart from
// the RecordReadError thrown for bad result data. Callers rely on it not returning, for example
// when they dereference an iterator right after the check.
[[noreturn]] void buildFault(const std::string& what)
{
    throw std::logic_error("GraphQL documents: " + what);
}

// Strips the list levels recursively: [[Job!]!] gives the TypeRef of Job.
const TypeRef& innermost(const TypeRef& t)
{
    return t.isList() ? innermost(*t.of) : t;
}

// Turns documents into record shapes against the result types.
class Compiler {
public:
    // Holds a reference to the caller's record index and fills it during build, so that map must
    // outlive the compiler.
    Compiler(std::string_view resultTypes, std::map<std::string, const RecordShape*, std::less<>>& records)
        : m_records(records)
    {
        for (auto& t : syntax::parseTypeDefinitions(resultTypes)) {
            // The name is copied first because the definition is moved into the map in the next
            // statement, while the key and the error message still need it.
            std::string name = t.name;
            if (!m_types.emplace(name, std::move(t)).second) {
                buildFault("type " + name + " is defined twice");
            }
        }
    }

    void addFragments(const syntax::Document& doc)
    {
        if (!doc.operations.empty()) {
            buildFault("a fragment document holds an operation");
        }
        for (const auto& f : doc.fragments) {
            // The first definition of a name wins. An operation document that repeats an already
            // gathered fragment therefore changes nothing for later builds.
            auto it = m_fragments.find(f.name);
            if (it == m_fragments.end()) {
                m_fragments.emplace(f.name, f);
            }
        }
    }

    const syntax::FragmentDefinition& fragmentNamed(const std::string& name) const
    {
        auto it = m_fragments.find(name);
        if (it == m_fragments.end()) {
            buildFault("fragment " + name + " is spread but not defined");
        }
        return it->second;
    }

    const TypeDefinition& type(const std::string& name) const
    {
        auto it = m_types.find(name);
        if (it == m_types.end()) {
            buildFault("no result type " + name);
        }
        return it->second;
    }

    bool isResultType(const std::string& name) const { return m_types.contains(name); }

    // Whether an object of concrete type `concrete` matches the type condition `condition`.
    bool matches(const std::string& concrete, const std::string& condition) const
    {
        // Equal names match before any lookup. Otherwise the condition decides: a union matches
        // its listed members, an interface matches types that declare it, and another object type
        // matches nothing.
        if (concrete == condition) {
            return true;
        }
        const TypeDefinition& c = type(condition);
        if (c.kind == TypeDefinition::Kind::unionType) {
            return std::find(c.members.begin(), c.members.end(), concrete) != c.members.end();
        }
        if (c.kind == TypeDefinition::Kind::interface) {
            const auto& ifaces = type(concrete).interfaces;
            return std::find(ifaces.begin(), ifaces.end(), condition) != ifaces.end();
        }
        return false;
    }

    // Builds the shape of one record from all selection sets that apply to it, recursing into
    // nested records. Names grow with the path: operation TakePeek starts at GTakePeekData, its
    // field status adds _status, and a variant adds __asFailedTakeStatus. The sets are only read
    // during the call, because the shape copies the names and types it needs.
    std::shared_ptr<const RecordShape> build(
        const std::string& recordName, const std::string& typeName, const std::vector<const SelectionSet*>& sets)
    {
        const TypeDefinition& t = type(typeName);
        auto shape = std::make_shared<RecordShape>();
        shape->recordName = recordName;
        shape->typeName = typeName;
        if (t.kind != TypeDefinition::Kind::object) {
            buildAbstract(*shape, t, sets);
        } else {
            buildObject(*shape, t, sets);
        }
        // Registration comes after the children are built, so nested records enter the index
        // before their parent. A later shape with the same record name replaces the earlier index
        // entry.
        registerShape(shape);
        return shape;
    }

private:
    void registerShape(const std::shared_ptr<const RecordShape>& shape)
    {
        m_keep.push_back(shape);
        m_records[shape->recordName] = shape.get();
    }

    // Flattens spreads and inline fragments that apply to the concrete type.
    void collectFields(const TypeDefinition& t, const SelectionSet& set,
        std::vector<std::pair<std::string, std::vector<const SelectionSet*>>>& fields, std::set<std::string>& visiting)
    {
        for (const Selection& s : set.items) {
            switch (s.kind) {
            case Selection::Kind::field: {
                // The type name is not kept as a field because Registry::read writes it into each
                // object record by itself.
                if (s.name == "__typename") {
                    break;
                }
                // Repeated selections of one field merge into a single entry that gathers all
                // their sub-selections: job { id } and later job { title } give one field job with
                // both id and title. The vector keeps the order of first appearance, which a map
                // would lose.
                auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == s.name; });
                if (it == fields.end()) {
                    fields.emplace_back(s.name, std::vector<const SelectionSet*>{});
                    // The iterator is taken again because emplace_back may have reallocated the
                    // vector.
                    it = fields.end() - 1;
                }
                if (s.selectionSet) {
                    it->second.push_back(s.selectionSet.get());
                }
                break;
            }
            case Selection::Kind::spread: {
                const auto& f = fragmentNamed(s.name);
                if (!matches(t.name, f.typeCondition)) {
                    buildFault("fragment " + f.name + " on " + f.typeCondition + " is spread inside " + t.name);
                }
                // The set holds the fragments being walked at the moment. A name is removed once
                // its walk ends, so spreading a fragment twice side by side is allowed, while
                // meeting it again inside itself is a fault.
                if (!visiting.insert(f.name).second) {
                    buildFault("fragment " + f.name + " spreads itself");
                }
                collectFields(t, f.selectionSet, fields, visiting);
                visiting.erase(f.name);
                break;
            }
            case Selection::Kind::inlineFragment:
                // Unlike a spread, an inline fragment for another type is skipped quietly. This is
                // needed because buildAbstract hands whole common sets to each variant, including
                // the inline fragments meant for its siblings.
                if (matches(t.name, s.typeCondition)) {
                    collectFields(t, *s.selectionSet, fields, visiting);
                }
                break;
            }
        }
    }

    void buildObject(RecordShape& shape, const TypeDefinition& t, const std::vector<const SelectionSet*>& sets)
    {
        std::vector<std::pair<std::string, std::vector<const SelectionSet*>>> fields;
        std::set<std::string> visiting;
        for (const SelectionSet* set : sets) {
            collectFields(t, *set, fields, visiting);
        }
        // The schema decides what each field is: a name among the result types becomes a nested
        // record and must have a selection; any other name is a leaf and must have none.
        for (auto& [name, subSets] : fields) {
            auto def = std::find_if(t.fields.begin(), t.fields.end(), [&](const auto& f) { return f.name == name; });
            if (def == t.fields.end()) {
                buildFault("type " + t.name + " has no field " + name + " (" + shape.recordName + ")");
            }
            FieldShape field;
            field.name = name;
            field.type = def->type;
            field.namedType = innermost(def->type).name;
            const std::string& n = field.namedType;
            if (isResultType(n)) {
                if (subSets.empty()) {
                    buildFault(shape.recordName + "." + name + " of type " + n + " needs a selection");
                }
                field.leaf = FieldShape::Leaf::record;
                field.record = build(shape.recordName + "_" + name, n, subSets);
            } else {
                if (!subSets.empty()) {
                    buildFault(shape.recordName + "." + name + " is a leaf but has a selection");
                }
                field.leaf = leafOf(n, shape.recordName + "." + name);
            }
            shape.fields.push_back(std::move(field));
        }
    }

    // Maps a named type to the check readLeaf will run. Built-in scalars are recognised by name;
    // other names need a serializer under "G" plus the name. Input objects are refused, since they
    // cannot appear in a result. readLeaf depends on this check and looks the serializer up again
    // without testing for null.
    FieldShape::Leaf leafOf(const std::string& n, const std::string& where) const
    {
        if (n == "String" || n == "ID") {
            return FieldShape::Leaf::text;
        }
        if (n == "Int") {
            return FieldShape::Leaf::integer;
        }
        if (n == "Float") {
            return FieldShape::Leaf::number;
        }
        if (n == "Boolean") {
            return FieldShape::Leaf::boolean;
        }
        const schema::SchemaSerializer* s = schema::findSerializer("G" + n);
        if (s == nullptr || s->kind == schema::SchemaKind::InputObject) {
            buildFault(where + ": no result type or enumeration " + n);
        }
        return s->kind == schema::SchemaKind::Enumeration ? FieldShape::Leaf::enumeration : FieldShape::Leaf::scalar;
    }

    // Sorts the selections on a union or interface into sets per member type and sets with direct
    // fields, which are common to the variants. A fragment on the abstract type itself is unfolded
    // in place, and one on a type outside it is a fault. A union has no fields of its own, so it
    // accepts only __typename directly.
    void collectVariants(const TypeDefinition& abstract, const SelectionSet& set,
        std::vector<std::pair<std::string, std::vector<const SelectionSet*>>>& variants, std::vector<const SelectionSet*>& common)
    {
        auto add = [&](const std::string& member, const SelectionSet* s) {
            auto it = std::find_if(variants.begin(), variants.end(), [&](const auto& v) { return v.first == member; });
            if (it == variants.end()) {
                variants.emplace_back(member, std::vector<const SelectionSet*>{});
                it = variants.end() - 1;
            }
            it->second.push_back(s);
        };
        bool hasDirect = false;
        for (const Selection& s : set.items) {
            const std::string& condition
                = s.kind == Selection::Kind::spread ? fragmentNamed(s.name).typeCondition : s.typeCondition;
            const SelectionSet* inner = s.kind == Selection::Kind::spread ? &fragmentNamed(s.name).selectionSet : s.selectionSet.get();
            if (s.kind == Selection::Kind::field) {
                if (s.name != "__typename" && abstract.kind == TypeDefinition::Kind::unionType) {
                    buildFault("union " + abstract.name + " has no field " + s.name);
                }
                hasDirect = true;
            } else if (condition == abstract.name) {
                collectVariants(abstract, *inner, variants, common);
            } else if (matches(condition, abstract.name)) {
                add(condition, inner);
            } else {
                buildFault(condition + " is no member of " + abstract.name);
            }
        }
        // The whole set is shared, not just its direct fields, so collectFields picks out the
        // parts that fit each variant.
        if (hasDirect) {
            common.push_back(&set);
        }
    }

    void buildAbstract(RecordShape& shape, const TypeDefinition& t, const std::vector<const SelectionSet*>& sets)
    {
        shape.isAbstract = true;
        std::vector<std::pair<std::string, std::vector<const SelectionSet*>>> variants;
        std::vector<const SelectionSet*> common;
        for (const SelectionSet* set : sets) {
            collectVariants(t, *set, variants, common);
        }
        // A variant's own sets come before the common ones, and this fixes its field order. For {
        // id ... on A { x } } the sets of A are { x } and then the full selection, so the fields
        // are x, then id; the second x merges into the first.
        for (auto& [member, memberSets] : variants) {
            std::vector<const SelectionSet*> all = memberSets;
            all.insert(all.end(), common.begin(), common.end());
            shape.variants.emplace_back(member, build(shape.recordName + "__as" + member, member, all));
        }
        // The base shape has no fields, so reading with it keeps only __typename, even when the
        // selection names common fields. Its default type name is the abstract type's own.
        auto base = std::make_shared<RecordShape>();
        base->recordName = shape.recordName + "__base";
        base->typeName = t.name;
        shape.base = base;
        registerShape(base);
    }

    std::map<std::string, TypeDefinition, std::less<>> m_types;
    // Builds hold raw pointers into these selection sets. A std::map keeps its elements in place,
    // so adding fragments of later documents does not move them.
    std::map<std::string, syntax::FragmentDefinition, std::less<>> m_fragments;
    std::map<std::string, const RecordShape*, std::less<>>& m_records;
    // Keeps shapes alive while compiling, because the index stores raw pointers. It goes away with
    // the compiler; from then on a record lives only as long as m_fragments or m_operations of the
    // Registry can reach it.
    std::vector<std::shared_ptr<const RecordShape>> m_keep;
};

core::Json readValue(const FieldShape& field, const TypeRef& type, const core::Json& value, const RecordReader& r);

core::Json readLeaf(const FieldShape& field, const core::Json& value, const RecordReader& r)
{
    switch (field.leaf) {
    case FieldShape::Leaf::text:
        if (!value.is_string()) {
            r.fail(field.name, "expected a string");
        }
        return value;
    case FieldShape::Leaf::integer:
        if (value.is_number_integer()) {
            return value;
        }
        if (value.is_number_float()) {
            // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3. The limits lie just
            // inside the 64-bit range of about 9.22e18, so the cast below is defined; NaN and
            // infinity are refused first, since they have no integer value.
            const double d = std::trunc(value.get<double>());
            if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) {
                r.fail(field.name, "integer out of range");
            }
            return static_cast<std::int64_t>(d);
        }
        // fail does not return, so control cannot run on into the next case.
        r.fail(field.name, "expected a number");
    case FieldShape::Leaf::number:
        if (!value.is_number()) {
            r.fail(field.name, "expected a number");
        }
        // The value is stored as a double even when the JSON held an integer, so 5 becomes 5.0.
        return value.get<double>();
    case FieldShape::Leaf::boolean:
        if (!value.is_boolean()) {
            r.fail(field.name, "expected a boolean");
        }
        return value;
    case FieldShape::Leaf::enumeration:
    case FieldShape::Leaf::scalar:
        // The serializer serves only as a check: its result is dropped and the original JSON is
        // kept. Its exception is turned into a RecordReadError, so the caller learns the record
        // and field.
        try {
            (void)schema::findSerializer("G" + field.namedType)->read(value);
        } catch (const std::exception& e) {
            r.fail(field.name, std::string("not a ") + field.namedType + ": " + e.what());
        }
        return value;
    case FieldShape::Leaf::record:
        break;
    }
    return Registry::read(*field.record, value);
}

// Peels one list level of the type per call, while field stays the same so that errors name the
// field at any depth. For [[Int]] the value [[1], null] goes through two list levels, and readLeaf
// sees just the 1.
core::Json readValue(const FieldShape& field, const TypeRef& type, const core::Json& value, const RecordReader& r)
{
    if (type.isList()) {
        if (!value.is_array()) {
            r.fail(field.name, "expected a list");
        }
        core::Json out = core::Json::array();
        for (const auto& item : value) {
            if (item.is_null()) {
                // Null items of a nullable item type stay in the list as null, which preserves
                // positions and length.
                if (type.of->nonNull) {
                    r.fail(field.name, "null item in a list of non-null items");
                }
                out.push_back(nullptr);
            } else {
                out.push_back(readValue(field, *type.of, item, r));
            }
        }
        return out;
    }
    return readLeaf(field, value, r);
}

} // namespace

core::Json Registry::read(const RecordShape& shape, const core::Json& json)
{
    RecordReader r(json, shape.recordName);
    if (shape.isAbstract) {
        const std::string typeName = r.typeName("");
        // The same JSON is read again with the chosen variant, so errors carry the variant's
        // record name.
        return read(shape.variantFor(typeName), json);
    }
    core::Json out = core::Json::object();
    out["__typename"] = r.typeName(shape.typeName);
    // Nullable fields are held back and written after the loop. With a nullable a selected before
    // a required b, the result is written as __typename, b, a.
    core::Json optional = core::Json::object();
    for (const FieldShape& field : shape.fields) {
        auto it = json.find(field.name);
        // Absent and null are treated alike: a nullable field is left out of the record in both
        // cases.
        const bool absent = it == json.end() || it->is_null();
        if (absent) {
            if (!field.type.nonNull) {
                continue;
            }
            // A missing list reads as empty; a missing object is read from
            // its own absent fields, so it fails only through one of them.
            if (field.type.isList()) {
                out[field.name] = core::Json::array();
            } else if (field.leaf == FieldShape::Leaf::record && !field.record->isAbstract) {
                out[field.name] = read(*field.record, core::Json::object());
            } else {
                r.fail(field.name, "required field is missing or null");
            }
            continue;
        }
        core::Json value = readValue(field, field.type, *it, r);
        if (field.type.nonNull) {
            out[field.name] = std::move(value);
        } else {
            optional[field.name] = std::move(value);
        }
    }
    for (auto& [key, value] : optional.items()) {
        out[key] = std::move(value);
    }
    return out;
}

Registry::Registry(const std::vector<std::pair<std::string, std::string>>& operationDocuments,
    const std::vector<std::pair<std::string, std::string>>& fragmentDocuments, std::string_view resultTypes)
{
    // The compiler lives only for this constructor and writes its index straight into m_records.
    Compiler compiler(resultTypes, m_records);
    std::vector<syntax::Document> fragmentDocs;
    // All fragments are gathered before the first build, since a fragment may spread one from a
    // later document.
    for (const auto& [name, text] : fragmentDocuments) {
        fragmentDocs.push_back(syntax::parseDocument(text));
        compiler.addFragments(fragmentDocs.back());
    }
    for (const auto& [name, text] : fragmentDocuments) {
        // A fragment document must define a fragment with the name it is listed under, or
        // fragmentNamed reports a fault.
        const auto& f = compiler.fragmentNamed(name);
        m_fragments[name] = compiler.build("G" + name + "Data", f.typeCondition, {&f.selectionSet});
    }
    for (const auto& [name, text] : operationDocuments) {
        syntax::Document doc = syntax::parseDocument(text);
        if (doc.operations.size() != 1 || doc.operations[0].name != name) {
            buildFault("the document of " + name + " must hold exactly that operation");
        }
        // Fragments defined beside the operation join the shared set and stay available to the
        // operations after it. The operation list is passed empty because addFragments refuses
        // documents that hold one.
        compiler.addFragments(syntax::Document{{}, doc.fragments});
        auto& def = doc.operations[0];
        OperationShape op;
        op.name = name;
        op.kind = def.kind == "query" ? OperationKind::query : OperationKind::mutation;
        op.variables = def.variables;
        const std::string root = def.kind == "query" ? "Query" : "Mutation";
        auto holder = std::make_shared<syntax::SelectionSet>(def.selectionSet);
        op.data = compiler.build("G" + name + "Data", root, {holder.get()});
        m_operations.emplace(name, std::move(op));
    }
}

const Registry& Registry::instance()
{
    // Initialisation of a local static runs once, even with concurrent first calls. A fault in the
    // documents leaves through the first call as an exception, and the next call then tries again.
    static const Registry registry = [] {
        std::vector<std::pair<std::string, std::string>> operations;
        for (const auto& op : allOperations()) {
            operations.emplace_back(std::string(op.name), operationDocument(op.name));
        }
        std::vector<std::pair<std::string, std::string>> fragments;
        for (const auto& f : allFragments()) {
            fragments.emplace_back(std::string(f.name), fragmentDocument(f.name));
        }
        return Registry(operations, fragments, resultTypeDefinitions());
    }();
    return registry;
}

const OperationShape& Registry::operation(std::string_view name) const
{
    auto it = m_operations.find(name);
    if (it == m_operations.end()) {
        throw std::out_of_range("no GraphQL operation named " + std::string(name));
    }
    return it->second;
}

const RecordShape& Registry::fragment(std::string_view name) const
{
    auto it = m_fragments.find(name);
    if (it == m_fragments.end()) {
        throw std::out_of_range("no GraphQL fragment named " + std::string(name));
    }
    return *it->second;
}

// The pointer belongs to the registry and is valid only while the registry lives.
const RecordShape* Registry::findRecord(std::string_view recordName) const
{
    auto it = m_records.find(recordName);
    return it == m_records.end() ? nullptr : it->second;
}

core::Json Registry::readOperationData(std::string_view name, const core::Json& json) const
{
    return read(*operation(name).data, json);
}

core::Json Registry::readFragmentData(std::string_view name, const core::Json& json) const
{
    return read(fragment(name), json);
}

namespace {

// Checks one value against its declared type, going through lists item by item with the same where
// text. It is stricter than reading: an Int must be a JSON integer, so 3.0 is refused here
// although readLeaf would turn it into 3. Input objects are accepted through their serializer.
void checkVariable(const std::string& where, const TypeRef& type, const core::Json& value)
{
    if (value.is_null()) {
        if (type.nonNull) {
            throw std::invalid_argument(where + " must not be null");
        }
        return;
    }
    if (type.isList()) {
        if (!value.is_array()) {
            throw std::invalid_argument(where + " must be a list");
        }
        for (const auto& item : value) {
            checkVariable(where, *type.of, item);
        }
        return;
    }
    const std::string& n = type.name;
    bool ok = true;
    if (n == "String" || n == "ID") {
        ok = value.is_string();
    } else if (n == "Int") {
        ok = value.is_number_integer();
    } else if (n == "Float") {
        ok = value.is_number();
    } else if (n == "Boolean") {
        ok = value.is_boolean();
    } else {
        const schema::SchemaSerializer* s = schema::findSerializer("G" + n);
        if (s == nullptr) {
            throw std::invalid_argument(where + ": unknown type " + n);
        }
        try {
            (void)s->read(value);
        } catch (const std::exception& e) {
            throw std::invalid_argument(where + " is not a " + n + ": " + e.what());
        }
    }
    if (!ok) {
        throw std::invalid_argument(where + " is not a " + n);
    }
}

} // namespace

core::Json Registry::variables(std::string_view name, const core::Json& values) const
{
    const OperationShape& op = operation(name);
    if (!values.is_object()) {
        throw std::invalid_argument("the variables of " + op.name + " must be an object");
    }
    // Unknown names are refused before anything else, even when their value is null, so a misspelt
    // optional variable does not vanish silently.
    for (const auto& [key, value] : values.items()) {
        if (std::none_of(op.variables.begin(), op.variables.end(), [&](const auto& v) { return v.name == key; })) {
            throw std::invalid_argument(op.name + " has no variable " + key);
        }
    }
    core::Json out = core::Json::object();
    for (const auto& v : op.variables) {
        auto it = values.find(v.name);
        // A null at the top level is settled here, so the null test in checkVariable matters for
        // list items.
        if (it == values.end() || it->is_null()) {
            if (v.type.nonNull) {
                throw std::invalid_argument(op.name + " needs the variable " + v.name);
            }
            continue;
        }
        checkVariable(op.name + "." + v.name, v.type, *it);
        out[v.name] = *it;
    }
    return out;
}

// Throws std::out_of_range for an unknown operation and std::invalid_argument for bad variables,
// so no request is returned with variables that failed the check.
OperationRequest makeRequest(std::string_view operation, const core::Json& variables)
{
    const Registry& registry = Registry::instance();
    const OperationShape& op = registry.operation(operation);
    OperationRequest request;
    request.kind = op.kind;
    request.document = operationDocument(operation);
    request.operationName = op.name;
    request.variables = registry.variables(operation, variables);
    auto shape = op.data;
    // The callback shares ownership of the shape and drops the record that read returns; its
    // effect is to throw when the data does not fit.
    request.parseData = [shape](const core::Json& data) { (void)Registry::read(*shape, data); };
    return request;
}

std::string fetchPolicyName(FetchPolicy policy)
{
    switch (policy) {
    case FetchPolicy::cacheFirst:
        return "CacheFirst";
    case FetchPolicy::cacheAndNetwork:
        return "CacheAndNetwork";
    case FetchPolicy::networkOnly:
        return "NetworkOnly";
    case FetchPolicy::noCache:
        return "NoCache";
    }
    // Reached only with a value outside the four enumerators.
    return "CacheFirst";
}

// The parseData callback has no JSON form and is left out; requestFromJson gets it back by going
// through makeRequest.
core::Json requestToJson(const OperationRequest& request)
{
    core::Json operation = {{"document", request.document}};
    if (!request.operationName.empty()) {
        operation["operationName"] = request.operationName;
    }
    core::Json j = {{"vars", request.variables}, {"operation", operation}, {"executeOnListen", request.executeOnListen}};
    if (request.requestId) {
        j["requestId"] = *request.requestId;
    }
    if (request.fetchPolicy) {
        j["fetchPolicy"] = fetchPolicyName(*request.fetchPolicy);
    }
    return j;
}

OperationRequest requestFromJson(const core::Json& json)
{
    RecordReader r(json, "OperationRequest");
    const core::Json& operation = r.requireObject("operation");
    RecordReader o(operation, "Operation");
    const std::string document = o.requireString("document");
    // The stored text must still parse and hold an operation, though the rebuilt request takes its
    // document from the registry's operation name.
    const syntax::Document parsed = syntax::parseDocument(document);
    const std::optional<std::string> name = o.optionalString("operationName");
    if (!name || parsed.operations.empty()) {
        r.fail("operation", "an operation of the app has a name");
    }
    // The stored variables are checked against the current declarations, so a variable that the
    // operation no longer declares makes the restore fail.
    OperationRequest request = makeRequest(*name, r.requireObject("vars"));
    if (request.document != document) {
        // A stored request of an older document is read with the current one.
        request.document = operationDocument(*name);
    }
    request.executeOnListen = r.requireBool("executeOnListen");
    request.requestId = r.optionalString("requestId");
    if (auto policy = r.optionalString("fetchPolicy")) {
        // Comparing through fetchPolicyName keeps reading and writing on one set of names. A new
        // policy must be added to this list too, or its stored name is refused.
        for (FetchPolicy p : {FetchPolicy::cacheFirst, FetchPolicy::cacheAndNetwork, FetchPolicy::networkOnly, FetchPolicy::noCache}) {
            if (fetchPolicyName(p) == *policy) {
                request.fetchPolicy = p;
            }
        }
        if (!request.fetchPolicy) {
            r.fail("fetchPolicy", "unknown fetch policy " + *policy);
        }
    }
    return request;
}

} // namespace qh::backend::graphql::ops

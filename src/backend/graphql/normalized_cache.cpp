/*
 * Splits GraphQL answers into shared records and joins them again on reading. On a write,
 * normalize walks the answer depth first, collects each identified object in a pending map and
 * leaves a "__ref" object in its place; writeQuery then stores the records and the root entry
 * together. On a read, denormalize starts at the root entry and follows those references through
 * the store. Both directions depend on rootKey giving the same text for the same request and on
 * identify giving one key per object.
 */
#include "backend/graphql/normalized_cache.h"

#include "backend/graphql/box_store.h"

#include <algorithm>

namespace qh::backend::graphql {

namespace {

constexpr const char* kRef = "__ref";

// The size check keeps an object that has other fields beside "__ref" from being taken for a
// reference.
bool isRef(const core::Json& v)
{
    return v.is_object() && v.size() == 1 && v.contains(kRef) && v[kRef].is_string();
}

// The number 42 and the text "42" give the same key. Fractions, booleans, null and nested values
// give none.
std::optional<std::string> keyText(const core::Json& v)
{
    if (v.is_string()) {
        return v.get<std::string>();
    }
    if (v.is_number_integer()) {
        return v.dump();
    }
    return std::nullopt;
}

} // namespace

NormalizedCache::Policies NormalizedCache::servicePolicies()
{
    return {
        {"Composable", {"uid", "nested_updated_at"}},
        {"ComposableVersion", {"uid", "updated_at"}},
        {"Take", {"uid", "nested_updated_at"}},
        {"Creator", {"uid", std::nullopt}},
        {"Render", {"uid", std::nullopt}},
        {"ComposablePeek", {"uid", std::nullopt}},
    };
}

NormalizedCache::NormalizedCache(BoxStore& store, Policies policies) : m_store(store), m_policies(std::move(policies))
{
}

std::string NormalizedCache::rootKey(const OperationRequest& request)
{
    // Variables in a fixed key order, so equal variables give one entry.
    const nlohmann::json canonical = nlohmann::json::parse(request.variables.dump());
    // A query GetTake with the variables {"uid":"t1"} is stored under Query:GetTake{"uid":"t1"}.
    // The document is not part of the key, so documents with the same name and variables share one
    // entry.
    return std::string(request.kind == OperationKind::mutation ? "Mutation:" : "Query:") + request.operationName
           + canonical.dump();
}

std::optional<std::string> NormalizedCache::identify(const core::Json& object) const
{
    if (!object.is_object() || !object.contains("__typename") || !object["__typename"].is_string()) {
        return std::nullopt;
    }
    const std::string& type = object["__typename"].get_ref<const std::string&>();
    if (auto it = m_policies.find(type); it != m_policies.end()) {
        if (auto key = object.contains(it->second.keyField) ? keyText(object[it->second.keyField]) : std::nullopt) {
            return type + ':' + *key;
        }
        // A type with a policy does not fall back to "id": without a usable key field the object
        // stays inside its parent.
        return std::nullopt;
    }
    for (const char* field : {"id", "_id"}) {
        if (auto key = object.contains(field) ? keyText(object[field]) : std::nullopt) {
            return type + ':' + *key;
        }
    }
    return std::nullopt;
}

core::Json NormalizedCache::mergeField(const core::Json* cached, const core::Json& incoming, const core::Json& variables)
{
    // With {"uid":"t1"} the incoming value wins. With {"limit":10} a cached "A" is kept over an
    // incoming "B", but "B" is taken when nothing or null is cached. Variables that are no object
    // count as none.
    const bool addressed = !variables.is_object() || variables.empty() || variables.contains("uid");
    if (addressed || cached == nullptr || cached->is_null()) {
        return incoming;
    }
    return *cached;
}

core::Json NormalizedCache::normalize(const core::Json& value, const core::Json& variables,
                                      std::map<std::string, core::Json>& pending) const
{
    if (value.is_array()) {
        core::Json out = core::Json::array();
        for (const auto& item : value) {
            out.push_back(normalize(item, variables, pending));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    core::Json fields = core::Json::object();
    for (const auto& [k, v] : value.items()) {
        fields[k] = normalize(v, variables, pending);
    }
    const std::optional<std::string> id = identify(value);
    if (!id) {
        return fields;
    }
    core::Json record;
    // Pending comes before the store, so an object that occurs twice in one answer gathers the
    // fields of both places. The lookup follows the children's normalisation, so a nested copy of
    // the same object is already included. Starting from the existing record also keeps stored
    // fields that this answer did not ask for.
    if (auto it = pending.find(*id); it != pending.end()) {
        record = it->second;
    } else if (auto stored = m_store.get(*id)) {
        record = std::move(*stored);
    } else {
        record = core::Json::object();
    }
    const auto policy = m_policies.find(value["__typename"].get_ref<const std::string&>());
    for (auto& [k, v] : fields.items()) {
        if (policy != m_policies.end() && policy->second.keptField == k) {
            const core::Json* cached = record.contains(k) ? &record[k] : nullptr;
            record[k] = mergeField(cached, v, variables);
        } else {
            record[k] = std::move(v);
        }
    }
    pending.insert_or_assign(*id, std::move(record));
    return core::Json{{kRef, *id}};
}

void NormalizedCache::writeQuery(const OperationRequest& request, const core::Json& data)
{
    // Records gather here and reach the store only after the whole answer is normalised, so an
    // exception on the way leaves the store unchanged.
    std::map<std::string, core::Json> pending;
    core::Json root = normalize(data, request.variables, pending);
    if (!root.is_object()) {
        throw std::invalid_argument("the data of a GraphQL answer must be an object");
    }
    // The root of an answer is never itself a record of a type.
    if (isRef(root)) {
        // The root entry receives a copy of the record's fields in place of the reference; the
        // record itself stays in pending and is stored as well.
        root = pending.at(root[kRef].get<std::string>());
    }
    std::vector<std::pair<std::string, core::Json>> entries(pending.begin(), pending.end());
    entries.emplace_back(rootKey(request), std::move(root));
    m_store.putAll(entries);
}

std::optional<core::Json> NormalizedCache::denormalize(const core::Json& value, std::vector<std::string>& path) const
{
    if (value.is_array()) {
        core::Json out = core::Json::array();
        for (const auto& item : value) {
            auto resolved = denormalize(item, path);
            if (!resolved) {
                return std::nullopt;
            }
            out.push_back(std::move(*resolved));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    if (isRef(value)) {
        const std::string& id = value[kRef].get_ref<const std::string&>();
        auto record = m_store.get(id);
        if (!record) {
            // One lost record makes the whole read fail, up through every level, so a caller gets
            // complete data or nothing.
            return std::nullopt;
        }
        if (std::find(path.begin(), path.end(), id) != path.end()) {
            // Records that refer back to each other: the inner copy keeps its
            // own fields and drops its references, so reading ends.
            core::Json flat = core::Json::object();
            for (const auto& [k, v] : record->items()) {
                if (!isRef(v) && !v.is_array()) {
                    flat[k] = v;
                }
            }
            return flat;
        }
        // The path holds just the records being expanded at this moment. Since the id is removed
        // again afterwards, two takes that refer to one creator each get it in full; only a record
        // nested within itself is cut short.
        path.push_back(id);
        auto out = denormalize(*record, path);
        path.pop_back();
        return out;
    }
    core::Json out = core::Json::object();
    for (const auto& [k, v] : value.items()) {
        auto resolved = denormalize(v, path);
        if (!resolved) {
            return std::nullopt;
        }
        out[k] = std::move(*resolved);
    }
    return out;
}

std::optional<core::Json> NormalizedCache::readQuery(const OperationRequest& request) const
{
    auto root = m_store.get(rootKey(request));
    if (!root) {
        return std::nullopt;
    }
    std::vector<std::string> path;
    return denormalize(*root, path);
}

void NormalizedCache::clear()
{
    // Root entries and records live in the same store and go together, so no root is left pointing
    // at removed records.
    m_store.clear();
}

} // namespace qh::backend::graphql

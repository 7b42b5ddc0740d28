#pragma once
// The normalised GraphQL cache over a box store. An answer is split into
// records: an object whose type has a policy below is one record per value of
// its key field, any other object with a "__typename" and an "id" (or "_id")
// is one record per type and id, and everything else stays inside its parent.
// The query's own root entry is keyed by the operation and its variables.
// Reading puts the records back together.

#include "backend/graphql/operation.h"
#include "core/json.h"

#include <map>
#include <optional>
#include <string>

namespace qh::backend::graphql {

class BoxStore;

struct TypePolicy {
    std::string keyField;
    // A field whose cached value is kept when a feed page brings it again
    // (see NormalizedCache::mergeField).
    std::optional<std::string> keptField;
};

class NormalizedCache {
public:
    using Policies = std::map<std::string, TypePolicy, std::less<>>;

    // The six types of the service that are one record per uid.
    static Policies servicePolicies();

    // The store must outlive the cache.
    explicit NormalizedCache(BoxStore& store, Policies policies = servicePolicies());

    // The denormalised data of a request, or nothing when the cache cannot
    // answer it (never written, cleared, or a record it refers to is gone).
    std::optional<core::Json> readQuery(const OperationRequest& request) const;
    // Normalises the data of an answer into the store, in one write.
    void writeQuery(const OperationRequest& request, const core::Json& data);

    BoxStore& store() const { return m_store; }
    void clear();

    // The key of a request's root entry.
    static std::string rootKey(const OperationRequest& request);
    // The key of the record an object is, or nothing when it stays inside its parent.
    std::optional<std::string> identify(const core::Json& object) const;
    // The merge rule of a kept field: an operation addressed to one record by
    // its "uid", or one without variables, brings the value to store; any
    // other (a feed page) keeps a value already cached.
    static core::Json mergeField(const core::Json* cached, const core::Json& incoming, const core::Json& variables);

private:
    core::Json normalize(const core::Json& value, const core::Json& variables,
                         std::map<std::string, core::Json>& pending) const;
    std::optional<core::Json> denormalize(const core::Json& value, std::vector<std::string>& path) const;

    BoxStore& m_store;
    Policies m_policies;
};

} // namespace qh::backend::graphql

#pragma once
// The response record of an operation as its JSON form, read strictly by the
// registry: what the feeds and repositories hand on (feed rows are built from
// it by the records' fromGql converters).

#include "backend/graphql/operations/registry.h"

namespace qh::backend::graphql::ops {

template <class Op>
struct RecordData {
    core::Json json;

    // Throws RecordReadError at the first field that does not fit.
    static RecordData fromJson(const core::Json& data) { return {Registry::instance().readOperationData(Op::name, data)}; }
    const core::Json& toJson() const { return json; }
    bool operator==(const RecordData&) const = default;
};

} // namespace qh::backend::graphql::ops

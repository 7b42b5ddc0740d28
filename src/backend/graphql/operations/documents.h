#pragma once
// The constant GraphQL documents of the app: every operation with the
// definitions of the fragments it uses (directly or through other fragments,
// each once), and every fragment on its own.

#include "backend/graphql/operation.h"

#include <string>
#include <string_view>
#include <vector>

namespace qh::backend::graphql::ops {

struct OperationInfo {
    std::string_view name;
    OperationKind kind;
    // The operation definition alone, without its fragments.
    std::string_view definition;
};

struct FragmentInfo {
    std::string_view name;
    // The fragment definition alone.
    std::string_view definition;
};

const std::vector<OperationInfo>& allOperations();
const std::vector<FragmentInfo>& allFragments();

// Throws std::out_of_range for a name the app does not know.
const OperationInfo& operationInfo(std::string_view name);
const FragmentInfo& fragmentInfo(std::string_view name);

// The full document of an operation: its definition followed by every
// fragment it needs, in the order they are first spread.
const std::string& operationDocument(std::string_view name);
// The full document of a fragment: the fragment followed by those it spreads.
const std::string& fragmentDocument(std::string_view name);

// The names of the fragments a definition spreads directly, in order, each once.
std::vector<std::string> spreadNames(std::string_view definition);

} // namespace qh::backend::graphql::ops

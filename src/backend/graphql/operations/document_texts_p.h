#pragma once
// The texts of the documents, kept in one source file per domain.

#include "backend/graphql/operations/documents.h"

#include <vector>

namespace qh::backend::graphql::ops::detail {

std::vector<OperationInfo> operationTable();
std::vector<FragmentInfo> fragmentTable();

} // namespace qh::backend::graphql::ops::detail

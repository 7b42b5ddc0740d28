#pragma once
// Deletes takes or renders on the service in one call (the take repository's
// batch delete, for take or render uids).

#include "core/provider.h"
#include "schema/schema.h"

#include <QCoroTask>

#include <set>
#include <string>
#include <vector>

namespace qh::core {
class Logger;
}

namespace qh::media {

inline constexpr const char* kUnknownBatchDeleteError = "An unknown error occured during batch delete.";

// Answers the uids the service reports deleted. An answer with errors or
// without data is logged (severe, its link failure and its GraphQL errors)
// and fails with std::runtime_error whose message is the service's text, or
// kUnknownBatchDeleteError when it has none. `logger` is the caller's: the
// answer is logged on it.
QCoro::Task<std::set<std::string>> batchDelete(core::ProviderContainer& container, schema::GUidType uidType,
                                               std::vector<std::string> uids, const core::Logger& logger);

} // namespace qh::media

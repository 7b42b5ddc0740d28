/*
 * Sends one delete for a list of uids, awaits the first response on the repository's stream and
 * reduces its JSON to a set. Only an error-free response whose batchDeleteTake is an object counts
 * as success; everything else is logged and thrown. A caller that gets a set, even an empty one,
 * therefore knows that the service answered.
 */
#include "media/batch_delete.h"

#include "backend/graphql/operation.h"
#include "backend/repositories/repositories.h"
#include "backend/repositories/repository_base.h"
#include "backend/rest/backend_error_message.h"
#include "core/logger.h"
#include "core/redact.h"

#include <stdexcept>

namespace qh::media {

QCoro::Task<std::set<std::string>> batchDelete(core::ProviderContainer& container, schema::GUidType uidType,
                                               std::vector<std::string> uids, const core::Logger& logger)
{
    auto repository = container.read(backend::repositories::takeRepositoryProvider);
    auto stream = repository->batchDelete(uidType, uids);
    const backend::graphql::OperationResponse response = co_await backend::repositories::firstResponse(stream);
    // Stays null for link or GraphQL errors, for missing data and for a batchDeleteTake that is
    // JSON null, so the one branch below handles them all.
    const core::Json* answer = nullptr;
    if (!response.hasErrors() && response.data && response.data->contains("batchDeleteTake")
        && (*response.data)["batchDeleteTake"].is_object()) {
        answer = &(*response.data)["batchDeleteTake"];
    }
    if (answer == nullptr) {
        logger.severe(response.linkError ? core::redactSecrets(response.linkError->message) : std::string("null"));
        std::string errors;
        if (response.graphqlErrors) {
            for (const auto& e : *response.graphqlErrors) {
                errors += (errors.empty() ? "" : ", ") + e.message;
            }
        }
        logger.severe("[" + core::redactSecrets(errors) + "]");
        throw std::runtime_error(
            backend::getErrorMessage(backend::graphql::errorMessages(response), kUnknownBatchDeleteError));
    }
    logger.info("batch delete success " + core::redactSecrets(answer->dump()));
    std::set<std::string> deleted;
    // A missing or non-array takes_deleted gives an empty set, not an error, and entries that are
    // not strings are skipped.
    if (const auto list = answer->find("takes_deleted"); list != answer->end() && list->is_array()) {
        for (const auto& uid : *list) {
            if (uid.is_string()) {
                deleted.insert(uid.get<std::string>());
            }
        }
    }
    co_return deleted;
}

} // namespace qh::media

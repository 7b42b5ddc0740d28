/*
 * Sends the create-upload-slot operation through the current client and registers the provider
 * that builds the repository.
 */
#include "backend/repositories/repositories.h"

#include "core/logger.h"

namespace qh::backend::repositories {

QH_LOGGER("upload_slot_repo");

std::shared_ptr<graphql::ResponseStream> UploadSlotRepositoryImpl::createUploadSlot(const graphql::ops::GCreateUploadSlotVars& vars)
{
    // Only vars is given, so the rest of the request, its time limit included, stays at the type's
    // defaults.
    return send(m_client, graphql::ops::GCreateUploadSlotReq{.vars = vars});
}

const core::Provider<UploadSlotRepository> uploadSlotRepositoryProvider{
    "uploadSlotRepositoryProvider", core::Lifetime::keepAlive, [](core::Ref& ref) -> std::unique_ptr<UploadSlotRepository> {
        logger.fine("building uploadSlotRepository instance");
        return std::make_unique<UploadSlotRepositoryImpl>(clientSourceOf(ref.container()));
    }};

} // namespace qh::backend::repositories

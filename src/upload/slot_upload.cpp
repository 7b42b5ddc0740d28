/*
 * Carries one file through checksum, slot request and transfer, turning each expected failure into
 * an outcome value instead of an exception. The steps depend on each other: the slot is requested
 * with the checksum, and the transfer uses the address and form fields from the slot's answer. The
 * abort is looked at again after each wait, because it can be pulled while the coroutine is
 * suspended.
 */
#include "upload/slot_upload.h"

#include "backend/graphql/operations/app_ops.h"
#include "backend/repositories/repositories.h"
#include "backend/rest/backend_error_message.h"
#include "core/errors.h"
#include "core/files/checksums.h"
#include "core/json.h"
#include "core/logger.h"
#include "core/provider.h"
#include "core/redact.h"
#include "sync/downloads/file_transfer_service.h"
#include "sync/downloads/upload_file.h"

#include <QStringDecoder>

#include <utility>

QH_LOGGER("slot_upload");

namespace qh::upload {

namespace {

constexpr const char* kSlotUnknownError = "An unknown error occured when creating upload slot.";

// A request without an abort object simply cannot be cancelled.
bool aborted(const SlotUploadRequest& request)
{
    return request.abort && request.abort->aborted();
}

} // namespace

QCoro::Task<SlotUploadOutcome> uploadThroughSlot(core::ProviderContainer& container, SlotUploadRequest request)
{
    std::string checksum;
    try {
        checksum = co_await core::getBase64Checksum(request.file);
    } catch (const std::exception& e) {
        co_return UploadNotStarted{e.what()};
    }
    if (aborted(request)) {
        co_return UploadCancelled{};
    }

    auto slots = container.read(backend::repositories::uploadSlotRepositoryProvider);
    const schema::GUploadSlotIn input =
        schema::GUploadSlotInBuilder().checksum(checksum).file_class(request.fileClass).build();
    auto stream = slots->createUploadSlot(backend::graphql::ops::GCreateUploadSlotVars{input});
    const backend::graphql::OperationResponse answer = co_await backend::repositories::firstResult(stream);
    if (aborted(request)) {
        co_return UploadCancelled{};
    }
    // An answer that carries errors is refused even if it also has data.
    if (answer.hasErrors() || !answer.data) {
        if (answer.graphqlErrors) {
            for (const auto& error : *answer.graphqlErrors) {
                logger.severe("upload slot error: " + core::redactSecrets(error.message));
            }
        }
        if (answer.linkError) {
            logger.severe("upload slot link error: " + core::redactSecrets(answer.linkError->message));
        }
        co_return SlotRefused{backend::getErrorMessage(backend::graphql::errorMessages(answer), kSlotUnknownError)};
    }

    std::string slotUid;
    sync::UploadParams params;
    try {
        const core::Json& slot = answer.data->at("createUploadSlot");
        const core::Json& upload = slot.at("upload_params");
        slotUid = slot.at("uid").get<std::string>();
        // A missing key and a value of the wrong type both throw a Json exception, so either ends
        // as a refused slot. The fields stay as text here; the transfer reports unusable ones
        // through UploadFieldsError.
        params = sync::UploadParams{upload.at("url").get<std::string>(), upload.at("fields").get<std::string>()};
    } catch (const core::Json::exception&) {
        logger.severe("upload slot answer without uid or upload_params");
        co_return SlotRefused{kSlotUnknownError};
    }
    logger.info("uploading slot " + slotUid + " created");
    // Runs before the transfer, so the caller knows the slot's uid even when the outcome carries
    // none.
    if (request.slotCreated) {
        request.slotCreated(slotUid);
    }

    auto transfers = container.read(sync::fileTransferServiceProvider);
    try {
        co_await sync::uploadFile(*transfers, std::move(params), request.file, request.progress, request.abort);
    } catch (const sync::UploadAborted&) {
        co_return UploadCancelled{};
    } catch (const sync::UploadStatusError& e) {
        co_return UploadRefused{slotUid, e.statusCode, e.body};
    } catch (const sync::UploadFieldsError& e) {
        co_return UploadNotStarted{e.what()};
    } catch (const sync::UploadNotConnected& e) {
        co_return UploadNotStarted{e.what()};
    } catch (const sync::UploadError& e) {
        co_return TransferFailed{e.what()};
    }
    // An abort pulled as the transfer finished still counts as cancelled, although the storage has
    // taken the file.
    if (aborted(request)) {
        co_return UploadCancelled{};
    }
    co_return SlotUploaded{slotUid};
}

std::string readResponseAsString(const QByteArray& body)
{
    // Stateless makes a sequence cut off at the end of the body an error instead of keeping it for
    // a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Storing the result in a QString performs the decoding, so it has to come before hasError().
    const QString text = decoder.decode(body);
    if (decoder.hasError()) {
        throw core::FormatError("the answer is not valid UTF-8");
    }
    return text.toStdString();
}

std::string exceptionText(const std::string& message)
{
    return "Exception: " + message;
}

} // namespace qh::upload

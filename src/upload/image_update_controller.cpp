/*
 * Turns a dropped picture into an updated asset version, publishing a state at each stage.
 * thumbnailDrop checks the name and starts the colour work; updateThumbnail then runs
 * uploadThumbnail and updateComposable in turn, passing the slot uid from one to the other. Three
 * things guard the asynchronous parts: m_drop numbers the drops, the guard token tells a resumed
 * coroutine whether the holder still lives, and m_abort stops a running transfer.
 */
#include "upload/image_update_controller.h"

#include "backend/graphql/operations/app_ops.h"
#include "backend/repositories/repositories.h"
#include "backend/rest/backend_error_message.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "core/text.h"
#include "sync/downloads/upload_file.h"
#include "upload/palette.h"
#include "upload/slot_upload.h"

#include <stdexcept>

QH_LOGGER("image_update_controller");

namespace qh::upload {

namespace {

// Goes to getErrorMessage with the answer's errors and so ends up in the exception and the log.
// The state gets kUpdateFailedText instead, whatever the cause was.
constexpr const char* kUpdateUnknownError = "An unknown error occured when updating asset.";
constexpr const char* kUpdateFailedText = "An unknown error occured during asset update.";

std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Judges the name alone and exactly: "photo.png" passes, "photo.PNG" does not.
bool isPng(const std::string& path)
{
    const std::string name = fileNameOf(path);
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && name.substr(dot) == ".png";
}

} // namespace

const core::FamilyProvider<ImageUpdateController, ImageUpdateType> imageUpdateProvider{
    "imageUpdateProvider", [](core::Ref& ref, const ImageUpdateType& type) {
        return std::make_unique<ImageUpdateController>(ref.container(), type);
    }};

ImageUpdateController::ImageUpdateController(core::ProviderContainer& container, ImageUpdateType type, QObject* parent)
    : core::StateHolder<ImageUpdateState>(ImageUpdateWaiting{}, parent), m_container(container), m_type(type)
{}

ImageUpdateController::~ImageUpdateController()
{
    // onDispose does not reset m_abort, so abort can run twice on the same object and has to
    // tolerate that.
    if (m_abort) {
        m_abort->abort();
    }
}

void ImageUpdateController::onDispose()
{
    // Makes the number of any colour work still running out of date, so its result is discarded.
    ++m_drop;
    if (m_abort) {
        m_abort->abort();
    }
}

core::Instant ImageUpdateController::now() const
{
    return m_container.read(core::clockProvider)->now();
}

void ImageUpdateController::thumbnailDrop(const std::string& path)
{
    if (state().is<ImageUpdateWaiting>()) {
        // The number is taken before the name is checked, so a refused drop also outdates earlier
        // work. With a.png as drop 1 and b.txt as drop 2, the colour of a.png comes back with 1
        // against 2 and does not overwrite the error.
        const std::uint64_t drop = ++m_drop;
        if (isPng(path)) {
            // Returns before the colour is known. The state stays waiting meanwhile, along with
            // any error it already shows.
            core::spawn(workOutColor(path, drop), "thumbnail colour", logger);
            return;
        }
        logger.severe("invalid file " + fileNameOf(path));
        setState(ImageUpdateWaiting{ImageUploadError::invalidFile(now())});
        return;
    }
    if (const auto* loaded = state().as<ImageUpdateFileLoaded>()) {
        ++m_drop;
        if (isPng(path)) {
            // The colour is worked out on the way out of waiting alone. A replacement is taken at
            // once, and the former picture's colour is cleared because it does not belong to the
            // new file.
            setState(ImageUpdateFileLoaded{path, std::nullopt, std::nullopt});
            return;
        }
        logger.severe("invalid file " + fileNameOf(path));
        // Keeps the file already loaded and adds the error. The new value copies path and colour
        // before setState replaces the one that loaded points into.
        setState(
            ImageUpdateFileLoaded{loaded->imageFilePath, loaded->backgroundHex, ImageUploadError::invalidFile(now())});
        return;
    }
    throw core::UnhandledStateError(state().toString());
}

// Path is taken by value because the coroutine outlives the call that started it, and a reference
// could dangle after the first suspension.
QCoro::Task<void> ImageUpdateController::workOutColor(std::string path, std::uint64_t drop)
{
    auto alive = guard();
    auto clock = m_container.read(core::clockProvider);
    const std::optional<std::uint32_t> color = co_await palette::backgroundColorOfFile(
        std::move(clock), path, kDecodeLimit);
    // alive has to be tested first: m_drop and state() belong to the holder, which may be gone
    // after the wait. The state is checked as well, since a result may be applied in waiting
    // alone.
    if (!alive || m_drop != drop || !state().is<ImageUpdateWaiting>()) {
        co_return;
    }
    if (!color) {
        // A ".png" that is no picture (or one too slow to decode) cannot be
        // the thumbnail: it is refused like a file of another kind.
        logger.severe("invalid file " + fileNameOf(path));
        setState(ImageUpdateWaiting{ImageUploadError::invalidFile(now())});
        co_return;
    }
    setState(ImageUpdateFileLoaded{path, core::text::colorToHex(*color), std::nullopt});
}

QCoro::Task<void> ImageUpdateController::updateThumbnail(model::ComposableVersion oldComposableVersion)
{
    logger.info("updateThumbnail");
    const auto* loaded = state().as<ImageUpdateFileLoaded>();
    if (!loaded) {
        throw core::UnhandledStateError(state().toString());
    }
    // Copied out before the upload starts, because uploadThumbnail replaces the state at once and
    // loaded would then point at a value that is gone.
    const std::optional<std::string> hex = loaded->backgroundHex;
    const std::string path = loaded->imageFilePath;
    auto alive = guard();
    const std::string slotUid = co_await uploadThumbnail(hex, path);
    // Throws instead of returning, so the awaiting caller does not take a closed page for a
    // finished update.
    if (!alive) {
        throw std::runtime_error("Upload was cancelled");
    }
    co_await updateComposable(hex, path, std::move(oldComposableVersion), slotUid);
}

QCoro::Task<std::string> ImageUpdateController::uploadThumbnail(std::optional<std::string> backgroundHex,
                                                                std::string path)
{
    logger.info("_uploadThumbnail");
    auto alive = guard();
    setState(ImageUpdateUploading{path, backgroundHex, 0});
    // Stops a transfer left from an earlier run before its handle is replaced; afterwards nothing
    // here could reach it.
    if (m_abort) {
        m_abort->abort();
    }
    m_abort = std::make_shared<sync::UploadAbort>();

    SlotUploadRequest request;
    request.file = path;
    request.fileClass = schema::GFileClass::asset_thumbnail;
    request.abort = m_abort;
    // Captures copies, since the request is moved away with the callback. The alive test keeps a
    // late report from touching a holder that is gone.
    request.progress = [this, alive, path, backgroundHex](double p) {
        if (alive) {
            setState(ImageUpdateUploading{path, backgroundHex, p});
        }
    };
    const SlotUploadOutcome outcome = co_await uploadThroughSlot(m_container, std::move(request));
    if (!alive || std::holds_alternative<UploadCancelled>(outcome)) {
        logger.info("Upload was cancelled");
        throw std::runtime_error("Upload was cancelled");
    }
    // Goes back to fileLoaded with the same path and colour, so updateThumbnail can be called
    // again without a new drop.
    auto failed = [&](const std::string& message) {
        setState(ImageUpdateFileLoaded{path, backgroundHex, ImageUploadError::uploadFailure(message, now())});
    };
    if (const auto* done = std::get_if<SlotUploaded>(&outcome)) {
        logger.finer("thumbnail uploaded");
        co_return done->slotUid;
    }
    if (const auto* refused = std::get_if<SlotRefused>(&outcome)) {
        failed(refused->message);
        throw std::runtime_error(refused->message);
    }
    if (const auto* status = std::get_if<UploadRefused>(&outcome)) {
        // For status 403 the state shows "Failed to upload thumbnail (403)". The response body is
        // added to the exception alone, after redaction.
        const std::string message = "Failed to upload thumbnail (" + std::to_string(status->status) + ")";
        failed(message);
        std::string body;
        // If reading the body throws, that error's text takes its place, so the status is still
        // reported.
        try {
            body = readResponseAsString(status->body);
        } catch (const std::exception& e) {
            body = e.what();
        }
        throw std::runtime_error(message + " " + core::redactSecrets(body));
    }
    // Two alternatives are left at this point. A further kind of outcome would need its own branch
    // above, or std::get would throw here.
    const std::string message = std::holds_alternative<UploadNotStarted>(outcome)
                                    ? std::get<UploadNotStarted>(outcome).message
                                    : std::get<TransferFailed>(outcome).message;
    logger.severe(core::redactSecrets(message));
    failed(message);
    throw std::runtime_error(message);
}

QCoro::Task<void> ImageUpdateController::updateComposable(std::optional<std::string> backgroundHex, std::string path,
                                                          model::ComposableVersion old, std::string slotUid)
{
    auto alive = guard();
    core::ProviderContainer& container = m_container;
    setState(ImageUpdateUpdating{path, backgroundHex, old});
    std::exception_ptr failure;
    try {
        schema::GComposableVersionUpdateInputBuilder input;
        schema::GComposableTypeUpdateInputBuilder& type = input.composable_type_in();
        type.composable_type_key(schema::GComposableTypeKey::AssetComposableType);
        type.previous_content_version(old.contentVersion);
        type.thumbnail_upload_slot_uid(slotUid);
        type.background_hex(backgroundHex);
        const backend::graphql::ops::GUpdateComposableVersionVars vars{old.uid, input.build()};
        auto repository = container.read(backend::repositories::composableRepositoryProvider);
        auto stream = repository->updateComposableVersion(vars);
        const backend::graphql::OperationResponse answer = co_await backend::repositories::firstResult(stream);
        // A holder that is gone ends the call without an exception, unlike in uploadThumbnail, so
        // a normal return does not prove that the updated state was set.
        if (!alive) {
            co_return;
        }
        // Data that arrives together with errors counts as a failure.
        if (!answer.hasErrors() && answer.data) {
            logger.info("composable " + old.uid + " updated");
            setState(ImageUpdateUpdated{path, backgroundHex, old});
            co_return;
        }
        if (answer.graphqlErrors) {
            for (const auto& error : *answer.graphqlErrors) {
                logger.severe("update composable version error: " + core::redactSecrets(error.message));
            }
        }
        if (answer.linkError) {
            logger.severe("update composable version link error: " + core::redactSecrets(answer.linkError->message));
        }
        // Caught just below, so a refused update and an exception from the repository share one
        // path to the failed state.
        throw std::runtime_error(
            backend::getErrorMessage(backend::graphql::errorMessages(answer), kUpdateUnknownError));
    } catch (const std::exception& e) {
        logger.severe(core::redactSecrets(std::string(e.what())));
        failure = std::current_exception();
    }
    if (alive) {
        setState(
            ImageUpdateFailed{path, backgroundHex, old, ImageUploadError::updateFailure(kUpdateFailedText, now())});
    }
    // Reached after a failure alone, as the other paths return inside the try. The failed state is
    // set first, so it is in place when the caller sees the exception.
    std::rethrow_exception(failure);
}

std::string ImageUpdateController::readResponseAsString(const QByteArray& body)
{
    // The qualifier picks the free function; without it the method would call itself.
    return upload::readResponseAsString(body);
}

} // namespace qh::upload

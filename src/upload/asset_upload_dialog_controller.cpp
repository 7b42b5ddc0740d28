/*
 * Runs the form for a new asset: two independent uploads, the source file and the thumbnail, and
 * then one GraphQL call that creates the asset from their slot uids. Each of the two has its own
 * Run; the coroutines capture its id and write only while it still matches, so replacing one file
 * doesn't disturb the other. Name, description and colour are stored as given and checked in
 * createComposable, which needs the finished uploads in the state. Every change goes through
 * update, which edits a copy of the form and sets it whole.
 */
#include "upload/asset_upload_dialog_controller.h"

#include "backend/graphql/operations/app_ops.h"
#include "backend/repositories/repositories.h"
#include "backend/rest/backend_error_message.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/redact.h"
#include "core/spawn.h"
#include "sync/downloads/upload_file.h"
#include "upload/asset_kinds.h"
#include "upload/slot_upload.h"

#include <regex>
#include <stdexcept>

QH_LOGGER("asset_upload_dialog_controller");

namespace qh::upload {

namespace {

constexpr const char* kCreateUnknownError = "An unknown error occured when creating asset.";

std::string statusText(int status)
{
    return "(" + std::to_string(status) + ")";
}

} // namespace

const core::Provider<AssetUploadDialogController> assetUploadDialogProvider{
    "assetUploadDialogProvider", core::Lifetime::autoDispose, [](core::Ref& ref) {
        return std::make_unique<AssetUploadDialogController>(ref.container());
    }};

AssetUploadDialogController::AssetUploadDialogController(core::ProviderContainer& container, QObject* parent)
    : core::StateHolder<AssetUploadDialogFormState>(AssetUploadDialogFormState{}, parent), m_container(container)
{}

AssetUploadDialogController::~AssetUploadDialogController()
{
    stop(m_src);
    stop(m_thumbnail);
}

void AssetUploadDialogController::onDispose()
{
    stop(m_src);
    stop(m_thumbnail);
}

// The id counts on from the old one, so a coroutine of an earlier run doesn't match it again. The
// returned copy gives the caller the id to pass on.
AssetUploadDialogController::Run AssetUploadDialogController::replace(Run& current)
{
    if (current.abort) {
        current.abort->abort();
    }
    current = Run{current.id + 1, std::make_shared<sync::UploadAbort>()};
    return current;
}

// Also raises the id, so a result already on its way is dropped even though no new run takes over.
// The null abort makes a second stop, as in onDispose and then the destructor, harmless.
void AssetUploadDialogController::stop(Run& current)
{
    if (current.abort) {
        current.abort->abort();
    }
    current = Run{current.id + 1, nullptr};
}

void AssetUploadDialogController::updateAssetState(AssetSrcUploadState next)
{
    logger.info("updating asset src state");
    logger.info(next.toString());
    const auto* loaded = next.as<AssetSrcLoaded>();
    // Checked before replace, so a wrong state throws without disturbing an upload in progress.
    if (!loaded) {
        throw core::ArgumentError("a new source file comes as assetSrcLoaded, not " + next.toString());
    }
    const Run run = replace(m_src);
    const std::string path = loaded->srcFilePath;
    const AssetSrcUploadFileType type = loaded->srcFileType;
    update([&](AssetUploadDialogFormState& s) {
        s.assetSrcUploadState = AssetSrcUploading{"", path, type, std::nullopt, 0};
    });
    core::spawn(uploadAssetSrc(path, type, run.id), "asset src upload", logger);
}

// Maps the outcome to a state: a finished upload becomes AssetSrcUploadComplete, a failure goes
// back to AssetSrcLoaded with the message and the time, and a cancelled or outdated run writes
// nothing.
QCoro::Task<void> AssetUploadDialogController::uploadAssetSrc(std::string path, AssetSrcUploadFileType type,
                                                              std::uint64_t run)
{
    auto alive = guard();
    auto current = [this, alive, run] { return alive && m_src.id == run; };
    auto setSrc = [this, current](AssetSrcUploadState next) {
        if (current()) {
            update([&](AssetUploadDialogFormState& s) { s.assetSrcUploadState = std::move(next); });
        }
    };
    auto now = [this] { return m_container.read(core::clockProvider)->now(); };
    // slotCreated fills the string and progress reads it; the shared pointer keeps it valid for as
    // long as either callback is held. A progress report before the slot exists carries an empty
    // uid.
    auto slotUid = std::make_shared<std::string>();

    SlotUploadRequest request;
    request.file = path;
    request.fileClass = fileClassOf(type);
    // Read before the first co_await, so this is still the abort of this run; a QCoro::Task runs
    // at once up to there.
    request.abort = m_src.abort;
    request.slotCreated = [slotUid](const std::string& uid) { *slotUid = uid; };
    request.progress = [setSrc, slotUid, path, type](double p) {
        setSrc(AssetSrcUploading{*slotUid, path, type, std::nullopt, p});
    };
    const SlotUploadOutcome outcome = co_await uploadThroughSlot(m_container, std::move(request));
    if (std::holds_alternative<UploadCancelled>(outcome) || !current()) {
        logger.info("Upload was cancelled");
        co_return;
    }
    if (const auto* done = std::get_if<SlotUploaded>(&outcome)) {
        setSrc(AssetSrcUploadComplete{done->slotUid, path, type, std::nullopt});
    } else if (const auto* refused = std::get_if<SlotRefused>(&outcome)) {
        setSrc(AssetSrcLoaded{path, type, AssetSrcUploadError{refused->message, now()}});
        throw std::runtime_error(refused->message);
    } else if (const auto* status = std::get_if<UploadRefused>(&outcome)) {
        const std::string message = "Failed to upload src file " + statusText(status->status);
        logger.severe(message);
        setSrc(AssetSrcLoaded{path, type, AssetSrcUploadError{message, now()}});
    } else if (const auto* notStarted = std::get_if<UploadNotStarted>(&outcome)) {
        // Nothing left: the file is unreadable or no connection opened. The
        // form shows the file with the reason so the user can try again.
        logger.severe(core::redactSecrets(notStarted->message));
        setSrc(AssetSrcLoaded{path, type, AssetSrcUploadError{notStarted->message, now()}});
        throw std::runtime_error(notStarted->message);
    } else if (const auto* failed = std::get_if<TransferFailed>(&outcome)) {
        // A broken connection is a failure of this file like the others: the
        // zone says why, and the next file starts a new upload.
        logger.severe(core::redactSecrets(failed->message));
        setSrc(AssetSrcLoaded{path, type, AssetSrcUploadError{failed->message, now()}});
        throw std::runtime_error(failed->message);
    }
}

// Works in any state; only the log line depends on it. Stopping first keeps a late progress report
// from overwriting the waiting state.
void AssetUploadDialogController::cancelAssetUpload()
{
    if (state().assetSrcUploadState.is<AssetSrcUploading>()) {
        logger.info("Cancel asset upload");
    }
    stop(m_src);
    update([](AssetUploadDialogFormState& s) { s.assetSrcUploadState = WaitingForAssetSrcFile{}; });
}

// Turns the exceptions of uploadImage into ImageFileLoaded with a text. A run that was replaced
// also ends here, with the cancel exception, and the id check keeps that text off the newer
// picture.
QCoro::Task<void> AssetUploadDialogController::updateThumbnail(std::string path)
{
    const Run run = replace(m_thumbnail);
    update([](AssetUploadDialogFormState& s) { s.thumbnailUploadState = ImageLoading{}; });
    auto alive = guard();
    std::string failure;
    try {
        co_await uploadImage(path, run.id);
        co_return;
    } catch (const std::exception& e) {
        failure = exceptionText(e.what());
    }
    if (alive && m_thumbnail.id == run.id) {
        update([&](AssetUploadDialogFormState& s) {
            s.thumbnailUploadState = ImageFileLoaded{path, failure, std::nullopt};
        });
    }
}

// Sets only the progress and success states itself; failures leave as exceptions for
// updateThumbnail to show. Cancellation has to throw too, as there is no slot uid to return.
QCoro::Task<std::string> AssetUploadDialogController::uploadImage(std::string path, std::uint64_t run)
{
    auto alive = guard();
    auto current = [this, alive, run] { return alive && m_thumbnail.id == run; };
    auto setThumbnail = [this, current](ImageUploadState next) {
        if (current()) {
            update([&](AssetUploadDialogFormState& s) { s.thumbnailUploadState = std::move(next); });
        }
    };
    SlotUploadRequest request;
    request.file = path;
    request.fileClass = schema::GFileClass::asset_thumbnail;
    request.abort = m_thumbnail.abort;
    request.progress = [setThumbnail, path](double p) { setThumbnail(ImageUploading{path, p}); };
    const SlotUploadOutcome outcome = co_await uploadThroughSlot(m_container, std::move(request));
    if (std::holds_alternative<UploadCancelled>(outcome) || !current()) {
        logger.info("Upload was cancelled");
        throw std::runtime_error("Upload was cancelled");
    }
    if (const auto* done = std::get_if<SlotUploaded>(&outcome)) {
        logger.info("Successfully uploaded thumbnail (204)");
        setThumbnail(ImageUploadComplete{path, done->slotUid});
        co_return done->slotUid;
    }
    if (const auto* refused = std::get_if<SlotRefused>(&outcome)) {
        throw std::runtime_error(refused->message);
    }
    if (const auto* status = std::get_if<UploadRefused>(&outcome)) {
        std::string body;
        try {
            body = readResponseAsString(status->body);
        } catch (const std::exception& e) {
            body = e.what();
        }
        logger.severe("Failed to upload thumbnail " + statusText(status->status) + " " + core::redactSecrets(body));
        throw std::runtime_error("Failed to upload thumbnail " + statusText(status->status));
    }
    if (const auto* notStarted = std::get_if<UploadNotStarted>(&outcome)) {
        throw std::runtime_error(notStarted->message);
    }
    // TransferFailed is what the checks above leave. If the variant held something else, std::get
    // would throw std::bad_variant_access, which updateThumbnail catches like the other failures.
    throw std::runtime_error(std::get<TransferFailed>(outcome).message);
}

// Leaving ImageUploadComplete is what takes the picture out of the asset: createComposable gets
// the slot uid from that state alone.
void AssetUploadDialogController::resetThumbnail()
{
    // The removed picture's upload must not come back as the thumbnail.
    stop(m_thumbnail);
    update([](AssetUploadDialogFormState& s) { s.thumbnailUploadState = ImageWaiting{}; });
}

// Leaves the picture and its upload alone, so switching off and on again keeps them. The switch
// decides in createComposable whether picture and colour are required, and in requestComposable
// whether they are sent.
void AssetUploadDialogController::setThumbnailEnabled(bool enabled)
{
    update([&](AssetUploadDialogFormState& s) { s.thumbnailEnabled = enabled; });
}

void AssetUploadDialogController::updateBackgroundHex(std::optional<std::string> hex)
{
    update([&](AssetUploadDialogFormState& s) { s.backgroundHex = std::move(hex); });
}

void AssetUploadDialogController::updateName(std::optional<std::string> name)
{
    update([&](AssetUploadDialogFormState& s) { s.name = std::move(name); });
}

void AssetUploadDialogController::updateDescription(std::optional<std::string> description)
{
    update([&](AssetUploadDialogFormState& s) { s.description = std::move(description); });
}

// The order of the checks decides which message is seen when several things are missing:
// thumbnail, colour, source, name, description. A failed check changes no state. As this is a
// coroutine, the exception reaches the caller when the task is awaited.
QCoro::Task<void> AssetUploadDialogController::createComposable()
{
    // A copy, because thumbnail and src point into it and have to outlast the update below, which
    // replaces the state.
    const AssetUploadDialogFormState form = state();
    const auto* thumbnail = form.thumbnailUploadState.as<ImageUploadComplete>();
    if (form.thumbnailEnabled && !thumbnail) {
        throw std::runtime_error("Thumbnail not uploaded");
    }
    // Three or six hex digits after the #: #fff and #A1b2C3 pass, #ffff and fff don't. Static, so
    // the pattern is compiled once.
    static const std::regex hexRule("^#([A-Fa-f0-9]{6}|[A-Fa-f0-9]{3})$");
    if (form.thumbnailEnabled && !(form.backgroundHex && std::regex_match(*form.backgroundHex, hexRule))) {
        throw std::runtime_error("Invalid background hexcode");
    }
    const auto* src = form.assetSrcUploadState.as<AssetSrcUploadComplete>();
    if (!src) {
        throw std::runtime_error("Asset src not uploaded");
    }
    if (!form.name) {
        throw std::runtime_error("Need name to create");
    }
    if (!form.description) {
        throw std::runtime_error("Need description to create");
    }
    CreatingComposable creating;
    creating.srcUploadSlotUid = src->srcUploadSlotUid;
    // Kept even when the thumbnail is switched off; requestComposable then leaves it out of the
    // request.
    creating.thumbnailUploadSlotUid = thumbnail ? std::optional<std::string>(thumbnail->uploadSlotUid) : std::nullopt;
    creating.name = *form.name;
    creating.description = *form.description;
    creating.backgroundHex = form.backgroundHex;
    creating.srcFileType = src->srcFileType;
    update([&](AssetUploadDialogFormState& s) { s.composableCreationState = creating; });
    co_await requestComposable(creating, form.thumbnailEnabled);
}

// An answer ends in CreatedComposable either way: success sets composableUid, failure sets error
// and then throws the same message. A holder disposed during the wait gets no further state.
QCoro::Task<void> AssetUploadDialogController::requestComposable(CreatingComposable request, bool thumbnailEnabled)
{
    auto alive = guard();
    update([&](AssetUploadDialogFormState& s) { s.composableCreationState = request; });

    schema::GComposableInputBuilder input;
    input.name(request.name);
    input.composable_type_in().composable_type_key(schema::GComposableTypeKey::AssetComposableType);
    // A reference into input, so what is set on asset ends up in the request; all of it must
    // happen before input.build().
    schema::GComposableAssetTypeInputBuilder& asset = input.composable_type_in().asset_type();
    asset.asset_type_key(assetTypeKeyOf(request.srcFileType));
    setSourceSlot(asset, request.srcFileType, request.srcUploadSlotUid);
    if (thumbnailEnabled) {
        asset.thumbnail_upload_slot_uid(request.thumbnailUploadSlotUid);
        asset.background_hex(request.backgroundHex);
    }
    asset.description(request.description);
    const backend::graphql::ops::GCreateComposableVars vars{input.build()};

    auto repository = m_container.read(backend::repositories::composableRepositoryProvider);
    auto stream = repository->createComposable(vars);
    const backend::graphql::OperationResponse answer = co_await backend::repositories::firstResult(stream);
    if (!alive) {
        co_return;
    }
    // Filled by position, so the order must match the fields of CreatedComposable. The last three
    // start empty; composableUid or error is set below, depending on the answer.
    CreatedComposable created{request.srcUploadSlotUid,
                              request.srcFileType,
                              request.thumbnailUploadSlotUid,
                              request.name,
                              request.description,
                              request.backgroundHex,
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
    // Each level is checked before it is read. {"createComposable":{"uid":"abc"}} gives abc; a
    // null createComposable, a missing uid or a numeric one gives none, and a reply with errors
    // counts as failed even if it has data.
    std::optional<std::string> uid;
    if (!answer.hasErrors() && answer.data) {
        const core::Json& data = *answer.data;
        if (data.contains("createComposable") && data["createComposable"].is_object()
            && data["createComposable"].value("uid", core::Json()).is_string()) {
            uid = data["createComposable"]["uid"].get<std::string>();
        }
    }
    if (uid) {
        logger.info("composable " + *uid + " created");
        created.composableUid = uid;
        update([&](AssetUploadDialogFormState& s) { s.composableCreationState = created; });
        co_return;
    }
    if (answer.graphqlErrors) {
        for (const auto& error : *answer.graphqlErrors) {
            logger.severe("create composable error: " + core::redactSecrets(error.message));
        }
    }
    if (answer.linkError) {
        logger.severe("create composable link error: " + core::redactSecrets(answer.linkError->message));
    }
    const std::string message = backend::getErrorMessage(backend::graphql::errorMessages(answer), kCreateUnknownError);
    created.error = CreatingComposableError{message, m_container.read(core::clockProvider)->now()};
    update([&](AssetUploadDialogFormState& s) { s.composableCreationState = created; });
    throw std::runtime_error(message);
}

// Stops both uploads first so that neither writes into the fresh form. Name, description, both
// files and the creation state fall back to their defaults, all in one setState.
void AssetUploadDialogController::resetState()
{
    stop(m_src);
    stop(m_thumbnail);
    update([](AssetUploadDialogFormState& s) {
        AssetUploadDialogFormState fresh;
        fresh.backgroundHex = s.backgroundHex;
        fresh.thumbnailEnabled = s.thumbnailEnabled;
        s = std::move(fresh);
    });
}

std::string AssetUploadDialogController::readResponseAsString(const QByteArray& body)
{
    return upload::readResponseAsString(body);
}

} // namespace qh::upload

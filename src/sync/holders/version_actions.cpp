/*
 * Runs the requests a user can make on a version: retry, cancel, conversion to a Blender scene,
 * and splats. The first three take the synced state as a snapshot, show a passing state through
 * the port, ask the service and cache its answer. If that fails, the snapshot goes back on the
 * holder with a failure attached, and the error is thrown to the caller. Nothing is shared between
 * actions except the building marker; a guard taken at the start tells after an await whether the
 * container may still be read. The splat requests leave the holder's state alone and turn a
 * GraphQL answer into a model or an error.
 */
#include "sync/holders/version_actions.h"

#include "backend/graphql/operations/app_ops.h"
#include "backend/repositories/repositories.h"
#include "backend/repositories/repository_base.h"
#include "backend/rest/api_exception.h"
#include "backend/rest/backend_error_message.h"
#include "backend/rest/service_clients.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/logger.h"
#include "core/redact.h"
#include "sync/holders/local_building_marker.h"

#include <chrono>
#include <exception>
#include <stdexcept>

// The same logger name as the controller's, so the lines of an action and of its holder appear
// together.
QH_LOGGER("composable_version_state_controller");

namespace qh::sync {

namespace {

using Synced = ComposableVersionState::Synced;

std::string cv(std::int64_t id)
{
    // Gives 42 as "cv-42". The prefix repeats kTextPrefix of the version's traits, and the two
    // must match for one version to be found under one name in the log.
    return "cv-" + std::to_string(id);
}

// A REST failure by the backend's user text, any other by its message.
std::string errorText(const std::exception& e)
{
    if (const auto* api = dynamic_cast<const backend::ApiException*>(&e)) {
        return api->toString();
    }
    return e.what();
}

core::Instant nowOf(core::ProviderContainer& container)
{
    return container.read(core::clockProvider)->now();
}

// An action whose answer came after the provider container went (the app
// quits): it ends with the answer's error and changes nothing.
struct ActionAbandoned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The synced state an action starts from; any other state fails the action
// before it does anything.
Synced requireSynced(const VersionHolderPort& holder)
{
    // state() returns a copy, and the result is copied out of that, so the snapshot an action
    // keeps is not affected by the states it sets later.
    const ComposableVersionState state = holder.state();
    const auto* synced = state.as<Synced>();
    if (!synced) {
        throw core::UnhandledStateError(state.toString());
    }
    return *synced;
}

// `start` with `downloaded` judged again for `version`; the old value when
// the check itself fails.
QCoro::Task<bool> downloadedOf(VersionHolderPort& holder, model::ComposableVersion version, bool fallback)
{
    try {
        const Synced judged = co_await holder.judged(std::move(version), load_source::Network{});
        co_return judged.downloaded;
    } catch (const std::exception& e) {
        // Logged and not passed on: this runs while another error is being handled, and a failed
        // file check must not take that error's place.
        logger.warning(std::string("cannot judge the files of a version: ") + e.what());
    }
    co_return fallback;
}

core::Json createRequest(const model::ComposableVersion& version, std::optional<std::int64_t> sourceVersionId)
{
    core::Json sceneType = core::Json::object();
    sceneType["scene_type_key"] = "BlenderComposableSceneType";
    // Without a source version the key is still sent, with an explicit null.
    sceneType["composable_version_id"] = sourceVersionId ? core::Json(*sourceVersionId) : core::Json(nullptr);
    core::Json typeIn = core::Json::object();
    typeIn["composable_type_key"] = "SceneComposableType";
    typeIn["scene_type"] = std::move(sceneType);
    core::Json body = core::Json::object();
    // The new version is requested under the uid and composable of the version being converted.
    body["uid"] = version.uid;
    body["composable_id"] = version.composableId;
    body["name"] = "Blend Original";
    body["platform_type"] = "DesktopAppPlatformType";
    body["auto_generate_proxy"] = false;
    body["composable_type_in"] = std::move(typeIn);
    return body;
}

// The version a conversion builds on, by the version's scene type.
std::optional<std::int64_t> sourceVersionOf(const model::ComposableVersion& version)
{
    const auto* scene = version.composableType.get<model::ComposableTypeScene>();
    if (!scene) {
        throw core::UnhandledStateError(version.composableType.toString());
    }
    if (scene->sceneType.get<model::SceneTypeStandard>()) {
        // A standard scene is its own source: version 7 gives 7. A Blender scene 9 that was made
        // from 5 gives 5, so converting it again builds on the same source and not on 9. Other
        // types throw, which the conversion reports as a building failure.
        return version.id;
    }
    if (const auto* blender = scene->sceneType.get<model::SceneTypeBlender>()) {
        return blender->fromComposableVersionId;
    }
    throw core::UnhandledStateError(scene->sceneType.toString());
}

struct SplatTexts {
    const char* start;
    const char* done;
    const char* failure;
};

// Waits for the first answer of the stream and returns the splat found under `root`. The stream is
// held by shared pointer, so it lives until that answer has come.
QCoro::Task<model::Splat> runSplat(std::shared_ptr<backend::graphql::ResponseStream> stream, const char* root,
                                   SplatTexts texts)
{
    const backend::graphql::OperationResponse answer = co_await backend::repositories::firstResult(stream);
    logger.info(texts.done);
    // The data is tested for presence before it is looked into. An answer with errors fails even
    // if it also carries a splat, and so does one whose root field is null.
    if (!answer.hasErrors() && answer.data && answer.data->contains(root) && (*answer.data)[root].is_object()) {
        const core::Json& splat = (*answer.data)[root];
        // A missing status is passed on as a null pointer, and a missing uid becomes an empty
        // string, so neither makes the request fail here.
        const core::Json* status = splat.contains("status") ? &splat["status"] : nullptr;
        co_return model::Splat{splat.value("uid", std::string()), model::SplatStatus::fromGql(status), std::nullopt};
    }
    if (answer.graphqlErrors) {
        for (const auto& error : *answer.graphqlErrors) {
            logger.severe(core::redactSecrets(error.message));
        }
    }
    if (answer.linkError) {
        logger.severe(core::redactSecrets(answer.linkError->message));
    }
    // The messages have been logged by now, and the caller gets a short text: "Failed to generate
    // splat: 403" when the backend's code is 403, or "Failed to generate splat." when no code is
    // found.
    if (const auto backendError = backend::getBackendError(backend::graphql::errorMessages(answer))) {
        throw std::runtime_error(std::string(texts.failure) + ": " + std::to_string(backendError->code));
    }
    throw std::runtime_error(std::string(texts.failure) + ".");
}

} // namespace

QCoro::Task<model::ComposableVersion> VersionActions::retryComposableVersion(core::ProviderContainer& container,
                                                                             std::shared_ptr<VersionHolderPort> holder,
                                                                             model::ComposableVersion shown)
{
    // Throws before anything is shown or sent, so an action on a version that is not synced leaves
    // no trace.
    const Synced start = requireSynced(*holder);
    const std::int64_t id = holder->versionId();
    // The container may go during any await (the app quits): nothing of it
    // is read afterwards.
    const core::AliveGuard life = container.guard();
    logger.info("retrying composable version " + cv(id));
    // On success this state stays: the action does not set a synced one itself. A later live
    // update ends it, for a full update when it is newer than the version shown here.
    holder->setStateIfMounted(ComposableVersionState::Retrying{shown});
    std::string text;
    try {
        auto api = container.read(backend::composableApiClientProvider);
        model::ComposableVersion answered = co_await api->retryComposableVersionV2(id);
        co_await holder->writeToCache(answered, std::nullopt);
        if (!life) {
            // The service has accepted the retry, so the answer is returned even though the app is
            // closing; the delay would need the container's clock.
            co_return answered;
        }
        co_await container.read(core::clockProvider)->delay(std::chrono::seconds(1));
        co_return answered;
    } catch (const std::exception& e) {
        // Just the text is kept here, because C++ does not allow co_await inside a catch handler
        // and the recovery below has to await the file check.
        text = errorText(e);
    }
    if (!life) {
        throw ActionAbandoned(text);
    }
    logger.severe("error retrying " + cv(id) + ": " + core::redactSecrets(text));
    // With no holder left to show the failure, the file check is skipped and the error is simply
    // thrown.
    if (holder->mounted()) {
        Synced failed = start;
        failed.downloaded = co_await downloadedOf(*holder, start.data, start.downloaded);
        if (!life) {
            // The file check was another await, so the guard is asked again before the clock is
            // read from the container.
            throw ActionAbandoned(text);
        }
        failed.failure = CVFailure::retryFailure("An error occurred during the retry request: " + text,
                                                 nowOf(container));
        holder->setStateIfMounted(failed);
    }
    // The caller gets the text as a plain runtime_error; the type of the first error is not kept.
    throw std::runtime_error(text);
}

QCoro::Task<model::ComposableVersion> VersionActions::cancelComposableVersion(core::ProviderContainer& container,
                                                                              std::shared_ptr<VersionHolderPort> holder,
                                                                              model::ComposableVersion shown)
{
    const Synced start = requireSynced(*holder);
    const std::int64_t id = holder->versionId();
    const core::AliveGuard life = container.guard();
    logger.info("cancelling composable version " + cv(id));
    holder->setStateIfMounted(ComposableVersionState::Cancelling{shown});
    std::string text;
    try {
        auto api = container.read(backend::composableApiClientProvider);
        model::ComposableVersion answered = co_await api->cancelComposableVersionV2(id);
        co_await holder->writeToCache(answered, std::nullopt);
        if (!life) {
            co_return answered;
        }
        Synced next = start;
        // Only the download mark is judged anew, for the version the service answered with. The
        // extraction mark and the load time stay those of the snapshot.
        next.downloaded = (co_await holder->judged(answered, load_source::Network{})).downloaded;
        next.data = answered;
        next.loadSource = load_source::Network{};
        holder->setStateIfMounted(next);
        co_return answered;
    } catch (const std::exception& e) {
        text = errorText(e);
    }
    if (!life) {
        throw ActionAbandoned(text);
    }
    logger.severe("error cancelling " + cv(id) + ": " + core::redactSecrets(text));
    // Built from the snapshot, not from the holder's present state, which is still Cancelling;
    // this is what takes that state off the screen.
    Synced failed = start;
    failed.downloaded = co_await downloadedOf(*holder, start.data, start.downloaded);
    if (!life) {
        throw ActionAbandoned(text);
    }
    failed.failure = CVFailure::cancelFailure("An error occurred during the cancellation request: " + text,
                                              nowOf(container));
    holder->setStateIfMounted(failed);
    throw std::runtime_error(text);
}

QCoro::Task<model::ComposableVersion> VersionActions::convertStandardScene(core::ProviderContainer& container,
                                                                           std::shared_ptr<VersionHolderPort> holder)
{
    const Synced start = requireSynced(*holder);
    const std::int64_t composableId = start.data.composableId;
    const core::AliveGuard life = container.guard();
    // Set before the try block, so the end of a success and the end of a failure must each clear
    // it. They do not when the container has gone, since the marker lives in it.
    LocalBuildingMarker::set(container, composableId, holder->versionId());
    std::exception_ptr failure;
    std::string text;
    try {
        logger.finer("convertStandardScene " + start.data.composableType.toString());
        // Comes before the Building state, so a scene type that cannot be converted never shows as
        // building.
        const std::optional<std::int64_t> source = sourceVersionOf(start.data);
        logger.finer("convertStandardScene " + (source ? std::to_string(*source) : std::string("null")));
        holder->setStateIfMounted(ComposableVersionState::Building{start.data});

        auto api = container.read(backend::composableApiClientProvider);
        model::ComposableVersion created = co_await api->createComposableVersionV2(createRequest(start.data, source));
        // Unlike a retry or a cancel, this passes the new version's updatedAt along with the cache
        // write.
        co_await holder->writeToCache(created, created.updatedAt);
        if (!life) {
            co_return created;
        }
        core::Json diff = core::Json::object();
        diff["updating_composable_version_id"] = created.id;
        // Tells the composable's holder which version is now being made: for a created version 12
        // the delta is {"updating_composable_version_id": 12}.
        holder->handComposableDelta(composableId, std::move(diff));
        co_await container.read(core::clockProvider)->delay(std::chrono::milliseconds(20));
        if (!life) {
            co_return created;
        }

        const Synced judged = co_await holder->judged(created, load_source::Network{});
        if (!life) {
            co_return created;
        }
        // A new state and not a copy of the snapshot, so a failure shown earlier is not carried
        // over. This holder still stands for the old version, so its data stays, while the file
        // marks are those judged for the created one.
        Synced next;
        next.data = start.data;
        next.loadSource = load_source::Network{};
        next.loadTime = nowOf(container);
        next.downloaded = judged.downloaded;
        next.extracted = judged.extracted;
        holder->setStateIfMounted(next);
        // Cleared after the state is set, so the marker still stands while the holder leaves
        // Building.
        LocalBuildingMarker::clear(container, composableId);
        co_return created;
    } catch (const std::exception& e) {
        // Kept as a pointer so the very same exception, type included, can be thrown again after
        // the awaits below.
        failure = std::current_exception();
        text = errorText(e);
    }
    if (!life) {
        // The holder and the marker are left as they are, because the container needed to finish
        // the recovery is gone.
        std::rethrow_exception(failure);
    }
    logger.severe("error converting " + cv(holder->versionId()) + ": " + core::redactSecrets(text));
    Synced failed = start;
    failed.downloaded = co_await downloadedOf(*holder, start.data, start.downloaded);
    if (!life) {
        std::rethrow_exception(failure);
    }
    failed.failure = CVFailure::buildingFailure(text, nowOf(container));
    holder->setStateIfMounted(failed);
    LocalBuildingMarker::clear(container, composableId);
    std::rethrow_exception(failure);
}

QCoro::Task<model::Splat> VersionActions::generateSplat(core::ProviderContainer& container, std::int64_t versionId,
                                                        std::string composableUid)
{
    // The version id is used for the log alone; the request names the composable by its uid.
    logger.info("generating splat for " + std::to_string(versionId));
    auto repository = container.read(backend::repositories::composableRepositoryProvider);
    const schema::GGenerateSplatInput input = schema::GGenerateSplatInputBuilder().composable_uid(composableUid).build();
    auto stream = repository->generateSplatFromComposableVersion(backend::graphql::ops::GGenerateSplatVars{input});
    // The second argument must be the field name under which the answer carries the splat, or a
    // good answer would be taken for a failure.
    co_return co_await runSplat(
        stream, "generateSplat", {"generating splat for", "generating splat completed", "Failed to generate splat"});
}

QCoro::Task<model::Splat> VersionActions::regenerateSplat(core::ProviderContainer& container, std::int64_t versionId,
                                                          std::string composableUid, bool rerender)
{
    logger.info("regenerating splat for " + std::to_string(versionId));
    auto repository = container.read(backend::repositories::composableRepositoryProvider);
    // Differs from a first generation by the rerender choice, which is passed to the service
    // unchanged.
    const schema::GRegenerateSplatInput input =
        schema::GRegenerateSplatInputBuilder().composable_uid(composableUid).rerender(rerender).build();
    auto stream = repository->regenerateSplatFromComposableVersion(backend::graphql::ops::GRegenerateSplatVars{input});
    co_return co_await runSplat(
        stream,
        "regenerateSplat",
        {"regenerating splat for", "regenerating splat completed", "Failed to regenerate splat"});
}

} // namespace qh::sync
